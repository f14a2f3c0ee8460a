/*
 * Measures how long each sentence still speaks, as input for the choice of cuts, and writes
 * lengths as text. One pass over the clips adds up the places of a sentence under its key, so a
 * sentence split between clips counts once.
 */
#include "editcore/agent/length/sentence_lengths.hpp"

#include <algorithm>
#include <map>
#include <variant>

#include "editcore/agent/detail/number_text.hpp"

namespace tessary::agent::length {

std::vector<SpokenSentence> sentence_lengths(const std::vector<view::ViewClip>& clips) {
    std::vector<SpokenSentence> out;
    std::map<view::SentenceKey, std::size_t> index;
    for (const auto& clip : clips)
        for (const auto& sentence : clip.sentences) {
            // A place with only pauses left is skipped whole, so its pauses add nothing to the
            // sentence's seconds.
            if (std::ranges::none_of(sentence.units, [](const view::ViewUnit& unit) {
                    return std::holds_alternative<view::WordUnit>(unit);
                }))
                continue;
            double seconds = 0;
            for (const auto& unit : sentence.units) {
                if (const auto* word = std::get_if<view::WordUnit>(&unit))
                    seconds += view::end_of(clip, *word) - view::start_of(clip, *word);
                if (const auto* pause = std::get_if<view::PauseUnit>(&unit))
                    seconds += view::seconds_of(pause->source.end) - view::seconds_of(pause->source.start);
            }
            auto words = view::spoken_word_keys(sentence.units);
            const auto key = view::key_of(sentence);
            // out.size() is the position the entry gets if the key is new; otherwise found points
            // to the earlier entry, which grows instead.
            auto [found, inserted] = index.emplace(key, out.size());
            if (!inserted) {
                auto& entry = out[found->second];
                entry.words.insert(entry.words.end(), words.begin(), words.end());
                entry.seconds += seconds;
                continue;
            }
            // Stops at one character, so an alias of letters alone never becomes empty.
            std::string label = sentence.alias;
            while (label.size() > 1 && label.back() >= 'a' && label.back() <= 'z') label.pop_back();
            out.push_back({key, std::move(label), std::move(words), seconds});
        }
    return out;
}

std::string format_seconds(double seconds) {
    return agent::detail::trim_fraction_zeros(agent::detail::fixed(seconds, 2));
}

}  // namespace tessary::agent::length
