#pragma once

#include <string>
#include <vector>

#include "editcore/agent/view/project_view.hpp"
#include "editcore/agent/view/walkers.hpp"

// What length fitting weighs: the sentences that still speak, and how it writes lengths.
namespace tessary::agent::length {

// One sentence that still has a word, all its places together.
struct SpokenSentence {
    view::SentenceKey key;
    std::string label;               // its first place's alias without trailing lowercase letters: s3 of s3b
    std::vector<std::string> words;  // word keys of its spoken words, place after place
    double seconds = 0;              // timeline length of its words plus source length of its pauses
};

// The spoken sentences of the view in the order each is first met; sentences without a word are left out.
[[nodiscard]] std::vector<SpokenSentence> sentence_lengths(const std::vector<view::ViewClip>& clips);

// Seconds with two decimals, then trailing "0" and "." removed: 60, 30.5, 12.25.
[[nodiscard]] std::string format_seconds(double seconds);

}  // namespace tessary::agent::length
