/*
 * Splits text at white space and normalises the pieces with view::word_key, so that words can be
 * compared whatever their case or punctuation; beside that it collects call ids and compares
 * position bands. No state is kept here: the caller owns the word cache, the token list and the
 * byte position, and passes them in again to carry on from an earlier call.
 */
#include "editcore/agent/diff/helpers.hpp"

#include <variant>

#include "editcore/agent/edits/words.hpp"
#include "editcore/agent/view/render.hpp"
#include "editcore/agent/view/walkers.hpp"
#include "editcore/core/text/unicode.hpp"

namespace tessary::agent::diff {

// The call's name is not looked at, so cut("s1") yields an id just as say("s1") does.
IdSet call_ids(const std::vector<parse::Value>& values) {
    IdSet ids;
    for (const auto& value : values) {
        const auto* call = std::get_if<parse::Call>(&value.data);
        if (!call || call->args.empty()) continue;
        if (const auto* first = std::get_if<std::string>(&call->args.front().data)) ids.insert(*first);
    }
    return ids;
}

// The cache is keyed by the index alone, so each sentence needs a cache of its own.
std::vector<std::string> element_tokens(WordCache& cache, const view::ViewSentence& sentence, std::size_t index) {
    if (auto found = cache.find(index); found != cache.end()) return found->second;
    std::vector<std::string> words;
    if (const auto* word = std::get_if<view::WordUnit>(&sentence.units.at(index)))
        words = view::whitespace_words(words::element_text(*word));
    cache.emplace(index, words);
    return words;
}

void tokenize(std::string_view text, bool marker, std::vector<Token>& tokens) {
    for (auto& piece : view::whitespace_words(text)) {
        std::string word = view::word_key(piece);
        if (!marker && word.empty()) {
            // The search runs back past tokens with an empty word, which an earlier call with the
            // marker may have left, and can reach words added by earlier calls.
            for (auto it = tokens.rbegin(); it != tokens.rend(); ++it)
                if (!it->word.empty()) {
                    it->raw += piece;
                    break;
                }
            continue;
        }
        tokens.push_back({std::move(piece), std::move(word), marker});
    }
}

}  // namespace tessary::agent::diff

namespace tessary::agent::selects {

std::optional<std::string> next_significant_word(std::string_view text, std::size_t& position,
                                                 const std::set<std::string, std::less<>>& skip) {
    while (position < text.size()) {
        const std::string_view rest = text.substr(position);
        const auto pieces = view::whitespace_words(rest);
        if (pieces.empty()) {
            position = text.size();
            return std::nullopt;
        }
        // Only white space can come before the first piece, so the first match is the piece itself
        // and `at` is the width of that space.
        const std::size_t at = rest.find(pieces.front());
        position += at + pieces.front().size();
        std::string word = view::word_key(pieces.front());
        if (!word.empty() && !skip.contains(word)) return word;
    }
    return std::nullopt;
}

}  // namespace tessary::agent::selects

namespace tessary::agent::view {

// Bands are compared, not distances: 0.3 to 0.36 is a change, 0.61 to 0.9 is not.
bool position_band_changed(std::optional<double> new_position, double current) {
    return new_position && position_word(*new_position) != position_word(current);
}

}  // namespace tessary::agent::view
