/*
 * Puts a project outline and the user's request into one chat message, and reads the same outline
 * text back into maps from id to words. The ChatOutlineNames constructor does the parsing in one
 * go: it tries each non-empty line against four patterns, then lengthens the sentence quotes until
 * they differ or a limit is reached. After that quote() is a plain lookup in the finished map, so
 * nothing is parsed again.
 */
#include "TessaryApp/core/chat/chat_outline_names.hpp"

#include "TessaryApp/core/chat/chat_pattern.hpp"
#include "platform/json/json_value.hpp"

#include <algorithm>
#include <cctype>

namespace tessary::chat {
namespace {

constexpr size_t kFirstBudget = 6;
// Each pass adds at most one word to a quote, so 6 first words and 12 passes give 18 at most;
// sentences alike for longer keep the same quote.
constexpr int kPasses = 12;

// The ellipsis marks words left out: with a budget of 6, eight words give six and "…", while six
// words end without it.
std::string quote_of(const std::vector<std::string>& words, size_t budget) {
    std::string quote;
    const size_t count = std::min(words.size(), budget);
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) quote += ' ';
        quote += words[i];
    }
    if (budget < words.size()) quote += "\u2026";
    return quote;
}

}  // namespace

std::string projectMessage(std::string_view outline, std::string_view request) {
    static const ChatPattern closing(R"(</project>)", ChatPattern::caseInsensitive);
    return "<project>\n" + closing.replaceAll(outline, "</ project>") + "\n</project>\n\n" + std::string(request);
}

ChatOutlineNames::ChatOutlineNames(std::string_view outline) {
    static const ChatPattern sentence(R"(^\s+(s\d+[a-z]?) \[[^\]]*\] (.*)$)");
    static const ChatPattern clip(R"(^(c\d+) ("(?:[^"\\]|\\.)*"))");
    static const ChatPattern text(R"(^(t\d+) text ("(?:[^"\\]|\\.)*"))");
    static const ChatPattern overlay(R"(^(o\d+) overlay ("(?:[^"\\]|\\.)*"))");
    std::vector<std::string> order;  // sentence ids in outline order
    size_t start = 0;
    while (start <= outline.size()) {
        const size_t newline = outline.find('\n', start);
        const std::string_view line =
            outline.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
        // Stepping past the end after the last line ends the loop, even for text without a final
        // newline.
        start = newline == std::string_view::npos ? outline.size() + 1 : newline + 1;
        if (line.empty()) continue;
        if (auto groups = sentence.first(line)) {
            const std::string& id = *(*groups)[1];
            // A repeated id keeps its first place in the order but takes the later line's words.
            if (!sentenceWords.contains(id)) order.push_back(id);
            sentenceWords[id] = words((*groups)[2].value_or(""));
        } else if (auto groups = clip.first(line)) {
            clips[*(*groups)[1]] = unquoted(*(*groups)[2]);
        } else if (auto groups = text.first(line)) {
            texts[*(*groups)[1]] = unquoted(*(*groups)[2]);
        } else if (auto groups = overlay.first(line)) {
            overlays[*(*groups)[1]] = unquoted(*(*groups)[2]);
        }
    }
    std::map<std::string, size_t> budgets;
    for (const std::string& id : order) budgets[id] = kFirstBudget;
    for (int pass = 0; pass < kPasses; ++pass) {
        std::map<std::string, int> shared;
        for (const std::string& id : order) ++shared[quote_of(sentenceWords[id], budgets[id])];
        bool raised = false;
        for (const std::string& id : order) {
            // Sentences in a clash grow together, unless their words have run out: two that differ
            // only at word 7 share a quote at 6 and part at 7.
            if (shared[quote_of(sentenceWords[id], budgets[id])] > 1 && budgets[id] < sentenceWords[id].size()) {
                ++budgets[id];
                raised = true;
            }
        }
        if (!raised) break;
    }
    for (const std::string& id : order) sentences[id] = quote_of(sentenceWords[id], budgets[id]);
}

std::optional<std::string> ChatOutlineNames::quote(std::string_view sentenceId) const {
    const std::string id = lower(sentenceId);
    auto found = sentences.find(id);
    if (found == sentences.end()) found = sentences.find(id + "a");
    if (found == sentences.end()) return std::nullopt;
    return "\u201c" + found->second + "\u201d";
}

std::vector<std::string> ChatOutlineNames::words(std::string_view sentenceText) {
    static const ChatPattern pauses(R"(\(\d+(\.\d+)?s\))");
    std::string text = pauses.replaceAll(sentenceText, " ");
    for (std::string_view mark : {"~~", "{", "}", "|"}) text = replaced(std::move(text), mark, " ");
    return split_white_space(text);
}

std::string ChatOutlineNames::unquoted(std::string_view quoted) {
    auto value = platform::parse_json(quoted);
    if (value && value->is_string()) return value->as_string();
    return std::string(quoted);
}

}  // namespace tessary::chat
