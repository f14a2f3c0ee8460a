/*
 * Turns the dates a user writes into calendar days and writes them into the date arguments of tool
 * calls. find_date_mentions collects ISO dates and word expressions, sorts them by position,
 * merges a weekday into an explicit date near it, and lets resolve turn the rest into day numbers
 * based on the reference day. resolve_relative_dates then pairs those days with the arguments by
 * order, so text order and argument order both matter. When the counts do not fit, the arguments
 * stay as they are.
 */
#include "engine/toolcheck/relative_dates.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "engine/toolcheck/calendar.hpp"
#include "engine/toolcheck/grounding.hpp"
#include "engine/toolcheck/request_text.hpp"

namespace tessary::engine {
namespace {

// Order matters: month_number and weekday_number work out their results from positions in these
// two lists. Only full names match, not "mar" or "fri".
constexpr std::array<std::string_view, 12> kMonths{"january",   "february", "march",    "april",
                                                   "may",       "june",     "july",     "august",
                                                   "september", "october",  "november", "december"};
constexpr std::array<std::string_view, 7> kWeekdays{"monday", "tuesday",  "wednesday", "thursday",
                                                    "friday", "saturday", "sunday"};

[[nodiscard]] bool is_year_word(const std::vector<std::string>& lowered, size_t i) {
    return i < lowered.size() && lowered[i].size() == 4 && all_ascii_digits(lowered[i]);
}

[[nodiscard]] int32_t year_of(const std::vector<std::string>& lowered, size_t i) {
    if (!is_year_word(lowered, i)) {
        return 0;
    }
    int32_t year = 0;
    for (const char c : lowered[i]) {
        year = year * 10 + (c - '0');
    }
    return year;
}

// The reading of word i as a date expression, if any.
[[nodiscard]] std::optional<DateMention> read_word(const std::vector<WordSpan>& words,
                                                   const std::vector<std::string>& lowered, size_t i) {
    DateMention mention;
    mention.position = words[i].start;
    mention.word_index = i;
    const bool has_next = i + 1 < words.size();
    // The month needs a day right after it, so the "may" in "may I" is no date. A year counts only
    // as the word after the day: "March 20, 2025" gives 3, 20 and 2025.
    if (const int32_t month = month_number(lowered[i]); month != 0 && has_next) {
        if (const int32_t day = day_of_month_number(lowered[i + 1]); day != 0) {
            mention.kind = MentionKind::month_day;
            mention.month = month;
            mention.day = day;
            mention.year = year_of(lowered, i + 2);
            return mention;
        }
    }
    // The day-first form, with or without "of": in "20th of March 2025" month_word is i + 2 and
    // the year is read at i + 3.
    if (const int32_t day = day_of_month_number(lowered[i]); day != 0 && has_next) {
        size_t month_word = i + 1;
        if (lowered[i + 1] == "of" && i + 2 < words.size()) {
            month_word = i + 2;
        }
        if (const int32_t month = month_number(lowered[month_word]); month != 0) {
            mention.kind = MentionKind::month_day;
            mention.month = month;
            mention.day = day;
            mention.year = year_of(lowered, month_word + 1);
            return mention;
        }
    }
    if (const int32_t weekday = weekday_number(lowered[i]); weekday >= 0) {
        mention.kind = MentionKind::weekday;
        mention.weekday = weekday;
        if (i > 0) {
            mention.modifier = lowered[i - 1] == "next"                                 ? 1
                               : lowered[i - 1] == "this" || lowered[i - 1] == "coming" ? 2
                                                                                        : 0;
        }
        return mention;
    }
    if (lowered[i] == "today" || lowered[i] == "tonight" || lowered[i] == "tomorrow") {
        mention.kind = MentionKind::relative_day;
        mention.day_offset = lowered[i] == "tomorrow" ? 1 : 0;
        if (lowered[i] == "tomorrow" && i >= 2 && lowered[i - 2] == "day" && lowered[i - 1] == "after") {
            mention.day_offset = 2;
        }
        return mention;
    }
    return std::nullopt;
}

[[nodiscard]] bool is_explicit(const DateMention& mention) {
    return mention.kind == MentionKind::iso_date || mention.kind == MentionKind::month_day;
}

[[nodiscard]] std::optional<int64_t> resolve(const DateMention& mention, int64_t reference_day) {
    const int32_t today = weekday_of(reference_day);
    switch (mention.kind) {
    case MentionKind::weekday: {
        // "next" means the week after the current one, with Monday as its first day: on a
        // Wednesday (2), "next Friday" (4) is -2 + 7 + 4 = 9 days ahead.
        if (mention.modifier == 1) {
            return reference_day - today + 7 + mention.weekday;
        }
        // Otherwise the nearest such day after today. Adding 7 before the second % 7 makes a
        // negative difference positive: Monday seen from Wednesday is -2, so 5 days ahead. Today's
        // own weekday gives 0 and is moved a full week on.
        const int32_t ahead = ((mention.weekday - today) % 7 + 7) % 7;
        return reference_day + (ahead == 0 ? 7 : ahead);
    }
    case MentionKind::relative_day: return reference_day + mention.day_offset;
    case MentionKind::month_day: {
        int32_t year = mention.year;
        if (year == 0) {
            year = civil_from_days(reference_day).year;
            if (!is_valid_date(year, mention.month, mention.day)) {
                return std::nullopt;
            }
            // A date without a year is taken as the next one to come; the reference day itself
            // still counts as this year.
            if (days_from_civil(year, mention.month, mention.day) < reference_day) {
                ++year;
            }
        }
        // Checked again because the step to the next year can make 29 February invalid; a written
        // year is checked here for the first time.
        if (!is_valid_date(year, mention.month, mention.day)) {
            return std::nullopt;
        }
        return days_from_civil(year, mention.month, mention.day);
    }
    case MentionKind::iso_date:
        if (!is_valid_date(mention.year, mention.month, mention.day)) {
            return std::nullopt;
        }
        return days_from_civil(mention.year, mention.month, mention.day);
    }
    return std::nullopt;
}

}  // namespace

int32_t month_number(std::string_view lowered_word) {
    const auto* found = std::ranges::find(kMonths, lowered_word);
    return found == kMonths.end() ? 0 : static_cast<int32_t>(found - kMonths.begin()) + 1;
}

int32_t weekday_number(std::string_view lowered_word) {
    const auto* found = std::ranges::find(kWeekdays, lowered_word);
    return found == kWeekdays.end() ? -1 : static_cast<int32_t>(found - kWeekdays.begin());
}

int32_t day_of_month_number(std::string_view word) {
    size_t digits = 0;
    // Counting stops at three, enough to turn away "100" and years such as "2025", so "March 2025"
    // does not yield a day.
    while (digits < word.size() && digits < 3 && is_ascii_digit(word[digits])) {
        ++digits;
    }
    if (digits == 0 || digits > 2) {
        return 0;
    }
    const std::string suffix = ascii_lower(word.substr(digits));
    if (!suffix.empty() && suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") {
        return 0;
    }
    const int32_t day = digits == 1 ? word[0] - '0' : (word[0] - '0') * 10 + (word[1] - '0');
    return day >= 1 && day <= 31 ? day : 0;
}

std::vector<int64_t> find_date_mentions(std::string_view user_text, int64_t reference_day) {
    const std::vector<WordSpan> words = split_words(user_text);
    std::vector<std::string> lowered;
    for (const WordSpan& word : words) {
        lowered.push_back(ascii_lower(word.text));
    }
    std::vector<DateMention> mentions;
    size_t from = 0;
    while (const std::optional<FoundIsoDate> found = find_iso_date(user_text, from)) {
        DateMention mention;
        mention.position = found->position;
        // The index of the first word that starts at or after the date puts ISO dates on the word
        // scale the merge below uses; it equals words.size() when there is no such word.
        mention.word_index = static_cast<uint64_t>(
            std::ranges::find_if(words, [&](const WordSpan& word) { return word.start >= found->position; }) -
            words.begin());
        mention.year = found->date.year;
        mention.month = found->date.month;
        mention.day = found->date.day;
        mentions.push_back(mention);
        from = found->position + 10;
    }
    for (size_t i = 0; i < words.size(); ++i) {
        if (std::optional<DateMention> mention = read_word(words, lowered, i)) {
            mentions.push_back(*mention);
        }
    }
    // ISO dates were collected first, so sorting is needed to bring back text order, which the
    // merge and the pairing with arguments rely on.
    std::ranges::stable_sort(mentions, {}, &DateMention::position);

    // An explicit date wins over a weekday next to it: "Friday, March 20" and "March 20, a Friday" are one day.
    std::vector<DateMention> kept;
    for (const DateMention& mention : mentions) {
        // The window of three words covers "2025-03-20, Friday", which splits into 2025, 03, 20
        // and Friday: the date has index 0, the weekday 3.
        if (!kept.empty() && kept.back().word_index + 3 >= mention.word_index) {
            if (kept.back().kind == MentionKind::weekday && is_explicit(mention)) {
                kept.back() = mention;
                continue;
            }
            if (is_explicit(kept.back()) && mention.kind == MentionKind::weekday) {
                continue;
            }
        }
        kept.push_back(mention);
    }
    std::vector<int64_t> days;
    for (const DateMention& mention : kept) {
        if (const std::optional<int64_t> day = resolve(mention, reference_day)) {
            days.push_back(*day);
        }
    }
    return days;
}

void resolve_relative_dates(JsonValue& calls, const ValidationRequest& request, int64_t reference_day) {
    std::vector<int64_t> dates = find_date_mentions(request.user_text, reference_day);
    if (dates.empty()) {
        return;
    }
    std::vector<JsonValue*> targets;
    for (JsonValue& call : calls.items) {
        JsonValue* arguments = call.kind == JsonKind::object ? call.find("arguments") : nullptr;
        if (arguments == nullptr || arguments->kind != JsonKind::object) {
            continue;
        }
        for (JsonMember& member : arguments->members) {
            if (member.value.kind == JsonKind::string && is_iso_date_shape(member.value.text) &&
                is_date_time_key(member)) {
                targets.push_back(&member.value);
            }
        }
    }
    if (targets.empty()) {
        return;
    }
    // The same day named twice, as in "tomorrow, yes tomorrow", counts as one date when there are
    // fewer arguments than mentions.
    if (targets.size() < dates.size() && std::ranges::all_of(dates, [&](int64_t d) { return d == dates[0]; })) {
        dates.resize(1);
    }
    // One date goes to every target; several need exactly one target each and are paired in order.
    // Two different dates and three targets leave all arguments alone.
    if (dates.size() != 1 && dates.size() != targets.size()) {
        return;
    }
    for (size_t i = 0; i < targets.size(); ++i) {
        const int64_t date = dates.size() == 1 ? dates[0] : dates[i];
        // Only the first ten bytes change, so "2025-03-18T19:00" keeps "T19:00". substr throws on
        // a shorter text, so the shape test above has to come first.
        targets[i]->text = format_iso_date(date) + targets[i]->text.substr(10);
    }
}

}  // namespace tessary::engine
