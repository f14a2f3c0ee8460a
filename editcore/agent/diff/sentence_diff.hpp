#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/agent/diff/helpers.hpp"
#include "editcore/agent/view/project_view.hpp"

// The word diff of one say line: what an agent changed in one sentence's words, reported per unit of the
// sentence. Speech is never added: every change is one to a unit the sentence already has.
namespace tessary::agent::diff {

struct SentenceDiff {
    std::vector<std::set<std::size_t>> groups{};  // word units retyped together by one replacement
    std::set<std::size_t> restore{};              // cut units to bring back
    std::set<std::size_t> cut{};                  // word units to cut
    WordCache retyped{};                          // the new word list of each retyped word unit
    std::set<std::size_t> hide{};                 // word units to hide from the captions
    std::map<std::size_t, double> pauses{};       // pause units to set to a length in seconds (0 removes)
    std::set<std::size_t> breaks_on{};            // word units before which a caption starts
    std::set<std::size_t> breaks_off{};           // break units to remove

    friend bool operator==(const SentenceDiff&, const SentenceDiff&) = default;
};

// The most alignment cells one say line may need (old tokens + 1 times new tokens + 1, after their common
// start): the alignment table of 32-bit counts stays within 64 MiB whatever the agent sends, while a
// sentence of a few thousand words still compares whole.
inline constexpr std::size_t kMaxAlignmentCells = std::size_t{1} << 24;

// The longest say text read: a sentence is a few hundred bytes, and the tokens of a longer text would take
// memory out of proportion before any comparing starts.
inline constexpr std::size_t kMaxSayBytes = std::size_t{1} << 18;

// The diff of the sentence and the edited text of its say line, or "<alias>: <message>" for an unclosed
// { or ~~, words added where the sentence has no visible spoken word, or a line too long to read or align.
// `cells`, when given, receives the alignment cells used.
[[nodiscard]] std::expected<SentenceDiff, std::string> diff_view(const view::ViewSentence& sentence,
                                                                 std::string_view text, std::size_t* cells = nullptr);

}  // namespace tessary::agent::diff
