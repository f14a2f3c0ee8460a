#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/agent/plan/plan.hpp"
#include "editcore/agent/targets/target_words.hpp"
#include "editcore/agent/view/project_view.hpp"
#include "editcore/agent/view/walkers.hpp"

// The word operations: they change what is spoken (cut, cut_fillers, keep_only, restore) and what the
// captions say (fix, hide_caption). Each reads the view it is given (the plan's current one), commits its
// commands through the plan and answers one English sentence for the step, or fails with one; a refused
// commit is passed on unchanged. The routines below the planners are shared with other operations.
namespace tessary::agent::words {

// Sentence references in view order, each once.
using Sentences = std::vector<view::SentenceKey>;
// A step message, or the sentence that fails the step.
using Outcome = std::expected<std::string, std::string>;

// Cuts the named sentences; a time target whose boundary falls inside a pause at the edge of the named
// sentences moves that pause's edge to the boundary instead of cutting the whole pause. "<aliases> already
// cut." when nothing of them plays any more; "<time> is not a usable time in seconds" for a boundary that
// reads outside 0 to 86400 s.
[[nodiscard]] Outcome cut_whole(plan::Plan& plan, const view::ProjectView& view, const Sentences& sentences,
                                const std::vector<targets::TimeTarget>& time_pieces);

// Cuts one occurrence of a phrase from the named sentences (none: the whole transcript), the nth when given.
// Fails naming the place when the phrase is missing, and asking for more words or nth when it is ambiguous.
[[nodiscard]] Outcome cut_phrase(plan::Plan& plan, const view::ProjectView& view,
                                 const std::optional<Sentences>& sentences, std::string_view phrase,
                                 std::optional<std::uint64_t> nth);

// Cuts every word whose words are all fillers: the given words (each normalised), or the default set when
// none is given. "No filler words found." commits nothing.
[[nodiscard]] Outcome cut_fillers(plan::Plan& plan, const view::ProjectView& view,
                                  const std::vector<std::string>& words);

// Cuts every sentence but the named ones. "Nothing else to cut." when there is no other sentence.
[[nodiscard]] Outcome keep_only(plan::Plan& plan, const view::ProjectView& view, const Sentences& sentences);

// Brings back every cut passage of the named sentences. "Nothing was cut there." when they have none.
[[nodiscard]] Outcome restore(plan::Plan& plan, const view::ProjectView& view, const Sentences& sentences);

// Makes the captions read `to` where they read `from`, the sound unchanged: every occurrence when
// `everywhere` (or no sentences are given) and at least one is found, else the one occurrence in the named
// sentences. An empty `to` hides the words from the captions. Commits once per fixed occurrence.
[[nodiscard]] Outcome fix(plan::Plan& plan, const view::ProjectView& view, const std::optional<Sentences>& sentences,
                          bool everywhere, std::string_view from, std::string_view to);

// fix with an empty replacement, reported as "\"<phrase>\" is hidden from captions and still plays.".
[[nodiscard]] Outcome hide_caption(plan::Plan& plan, const view::ProjectView& view,
                                   const std::optional<Sentences>& sentences, bool everywhere, std::string_view phrase);

// ---- Shared routines ----

// Seconds as an exact time in whole milliseconds, rounded half away from zero; "<time> is not a usable time
// in seconds" (the time in its shortest form) unless finite and within 0 to 86400 s.
[[nodiscard]] std::expected<time::MediaTime, std::string> exact_seconds(double seconds);

// One place where a phrase was found: its sentence and the units from its first to its last matched word,
// pauses between them included.
struct PhraseMatch {
    std::string alias;
    view::SentenceKey sentence;
    std::vector<view::ViewUnit> units;

    friend bool operator==(const PhraseMatch&, const PhraseMatch&) = default;
};

// The filler words cut when the agent names none: um, uh, erm, er, uhm, umm, uhh, hmm, mm, ah, eh.
[[nodiscard]] const std::set<std::string, std::less<>>& default_fillers();

// The text a word unit shows: its caption text, or its spoken text when that is blank (a hidden word).
[[nodiscard]] const std::string& element_text(const view::WordUnit& word);

// Every occurrence of the phrase's normalised words in the visited sentences (none: all of them; an empty
// list: none), overlapping ones included, in view order. No match for a phrase without words.
[[nodiscard]] std::vector<PhraseMatch> match_phrase(const view::ProjectView& view,
                                                    const std::optional<Sentences>& sentences, std::string_view phrase);

// The one match to act on: the nth (from 1) when given, else the only one; otherwise the sentence that
// tells the agent the phrase is missing, nth is out of range, or the phrase is ambiguous.
[[nodiscard]] std::expected<PhraseMatch, std::string> choose_occurrence(const std::vector<PhraseMatch>& matches,
                                                                        std::optional<std::uint64_t> nth,
                                                                        std::string_view phrase,
                                                                        std::string_view place);

// "the transcript" for none, else the aliases of the named sentences in view order joined with ", ".
[[nodiscard]] std::string describe_place(const view::ProjectView& view, const std::optional<Sentences>& sentences);

// Cuts whatever still plays of the named sentences in one commit: "Cut <aliases>.", or "<aliases> already
// cut." without committing when nothing of them plays.
[[nodiscard]] Outcome cut_sentences(plan::Plan& plan, const view::ProjectView& view, const Sentences& sentences);
// The same over the plan's current view.
[[nodiscard]] Outcome cut_sentences(plan::Plan& plan, const Sentences& sentences);

// The unit ids a cut_units must list to remove these units: every word, and every pause that still plays
// (its current range ends after it starts); cut passages and breaks add none.
[[nodiscard]] std::vector<std::string> live_unit_ids(const std::vector<view::ViewUnit>& units);

// The word units whose text has at least one word and only words that normalise into `fillers`, in view order, as
// copies placed on the edited video (view::placed).
[[nodiscard]] std::vector<view::WordUnit> find_fillers(const view::ProjectView& view,
                                                       const std::set<std::string, std::less<>>& fillers);

// Commits one caption correction of the words: reset_words when `text` equals their spoken texts joined
// with single spaces, else correct_words in the occurrence of the first word. "Nothing to correct" for no
// word; a refused commit is passed on.
[[nodiscard]] std::expected<void, std::string> correct_units(plan::Plan& plan, const std::vector<view::WordUnit>& words,
                                                             std::string_view text);

// The command correct_units commits, or its "Nothing to correct".
[[nodiscard]] std::expected<edit::Command, std::string> correction_command(const std::vector<view::WordUnit>& words,
                                                                           std::string_view text);

// The unit ids of the words, within the named sentences, that show one of the atoms and, with `with_pauses`,
// of every playing pause whose atom is one of them, in view order.
[[nodiscard]] std::vector<std::string> atom_unit_ids(const view::ProjectView& view, const Sentences& sentences,
                                                     const std::set<std::string, std::less<>>& atom_ids,
                                                     bool with_pauses);

// Cuts the units atom_unit_ids names in one cut_units; commits nothing when there is nothing to cut.
[[nodiscard]] std::expected<void, std::string> cut_atoms(plan::Plan& plan, const view::ProjectView& view,
                                                         const Sentences& sentences,
                                                         const std::set<std::string, std::less<>>& atom_ids,
                                                         bool with_pauses);

}  // namespace tessary::agent::words
