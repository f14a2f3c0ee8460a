/*
 * Completes or reformats phone-number arguments from the numbers the user typed.
 * find_phone_candidates scans the request for digit runs with phone punctuation.
 * repair_phone_argument first checks that the key and value look like a phone number, then looks
 * for a candidate with more digits that contains the value's digits, and last for one with the
 * same digits written differently. If no step applies, the value comes back unchanged.
 */
#include "engine/toolcheck/phone.hpp"

#include <algorithm>
#include <array>

#include "engine/toolcheck/request_text.hpp"

namespace tessary::engine {
namespace {

constexpr std::array<std::string_view, 5> kPhoneKeyWords{"phone", "mobile", "tel", "number", "fax"};
constexpr std::string_view kCandidateTrim = " .,;:";

// The zero byte belongs to both sets: a text may carry one inside.
[[nodiscard]] bool is_request_phone_byte(char c) {
    return is_ascii_digit(c) || c == ' ' || c == '(' || c == ')' || c == '-' || c == '.' || c == '\0';
}
// An argument may also contain an apostrophe, which ends a number in the request scan.
[[nodiscard]] bool is_argument_phone_byte(char c) { return is_request_phone_byte(c) || c == '\''; }

[[nodiscard]] std::string digits_of(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (is_ascii_digit(c)) {
            digits.push_back(c);
        }
    }
    return digits;
}

}  // namespace

std::vector<std::string> find_phone_candidates(const ValidationRequest& request) {
    const std::string_view text = request.user_text;
    std::vector<std::string> candidates;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '(' && c != '+' && !is_ascii_digit(c)) {
            ++i;
            continue;
        }
        // A number may open with "+", "(" or "+(", and a digit must follow directly.
        size_t j = i + (c == '+' ? 1 : 0);
        if (j < text.size() && text[j] == '(') {
            ++j;
        }
        if (j >= text.size() || !is_ascii_digit(text[j])) {
            // Resumes after the opening marks just tried, at least one byte further, so the scan
            // cannot stall.
            i = std::max(i + 1, j);
            continue;
        }
        size_t end = j;
        while (end < text.size() && is_request_phone_byte(text[end])) {
            ++end;
        }
        // The run may have taken in blanks or a full stop after the number; these are given back
        // so that the candidate ends in a digit.
        while (end > j && !is_ascii_digit(text[end - 1])) {
            --end;
        }
        const std::string_view candidate = text.substr(i, end - i);
        // "123456" has six digits but only six bytes and is refused, while "123-456" passes.
        if (digits_of(candidate).size() >= 6 && candidate.size() >= 7) {
            candidates.emplace_back(candidate);
        }
        i = end;
    }
    return candidates;
}

std::string repair_phone_argument(const JsonMember& member, std::string_view value, const ValidationRequest& request) {
    const std::string trimmed = trim_chars(value, " \t");
    if (trimmed.empty()) {
        return std::string(value);
    }
    const std::string key = ascii_lower(member.key);
    // A listed word may stand anywhere in the lowered key, so "home_phone" and "FaxLine" both
    // count.
    if (std::ranges::none_of(kPhoneKeyWords, [&](std::string_view word) { return contains(key, word); })) {
        return std::string(value);
    }
    const std::string digits = digits_of(value);
    if (digits.empty()) {
        return std::string(value);
    }
    // Only one opening mark is skipped, so a value that starts with "+(" is returned unchanged.
    size_t body = trimmed[0] == '+' || trimmed[0] == '(' ? 1 : 0;
    if (body >= trimmed.size() || !is_ascii_digit(trimmed[body]) ||
        !std::all_of(trimmed.begin() + static_cast<std::ptrdiff_t>(body), trimmed.end(), is_argument_phone_byte)) {
        return std::string(value);
    }
    const std::vector<std::string> candidates = find_phone_candidates(request);
    std::string best(value);
    size_t best_digits = digits.size();
    bool replaced = false;
    for (const std::string& candidate : candidates) {
        const std::string candidate_digits = digits_of(candidate);
        // The value's digits must appear as one unbroken run in a longer number: "555-1234" is
        // completed to "212-555-1234", because 2125551234 contains 5551234.
        if (candidate_digits.size() <= digits.size() || !contains(candidate_digits, digits)) {
            continue;
        }
        std::string cut = trim_chars(candidate, kCandidateTrim);
        const size_t cut_digits = digits_of(cut).size();
        // The first qualifying number always replaces the value; a later one needs strictly more digits.
        if (!replaced || cut_digits > best_digits) {
            best = std::move(cut);
            best_digits = cut_digits;
            replaced = true;
        }
    }
    if (best != value) {
        return best;
    }
    // Reached when no longer number replaced the value. The same digits in the user's spelling win
    // here: "2125551234" becomes "212-555-1234".
    for (const std::string& candidate : candidates) {
        if (digits_of(candidate) == digits) {
            std::string cut = trim_chars(candidate, kCandidateTrim);
            if (cut != value) {
                return cut;
            }
        }
    }
    return std::string(value);
}

}  // namespace tessary::engine
