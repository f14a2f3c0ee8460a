/*
 * Starts captions at a chosen word and switches them on or off, through commands committed to the
 * plan. A break is first tied to a word with live atoms, then committed as a trial: the cues
 * before and after are compared, and a refused or ineffective commit is undone from a checkpoint.
 * The on/off switch compares settings up front and so needs no checkpoint.
 */
#include "editcore/agent/edits/captions.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "base/try.hpp"
#include "editcore/agent/edits/words.hpp"

namespace tessary::agent::captions {
namespace {

// Cues compared by what a viewer sees: their texts and timings.
bool same_cues(const std::vector<compile::CaptionCue>& a, const std::vector<compile::CaptionCue>& b) {
    // Lists of different length are unequal, so a break that turns one cue into two counts as a
    // change.
    return std::ranges::equal(a, b, [](const compile::CaptionCue& x, const compile::CaptionCue& y) {
        return x.text == y.text && x.timeline == y.timeline;
    });
}

}  // namespace

Outcome caption_break(plan::Plan& plan, const std::vector<view::SentenceKey>& sentences,
                      const std::optional<std::string>& phrase) {
    const view::ProjectView view = plan.refresh();
    const view::WordUnit* word = nullptr;
    // Declared outside the branch because word may point into its units, which must live until the
    // commit.
    words::PhraseMatch match;
    if (phrase) {
        const auto matches = words::match_phrase(view, sentences, *phrase);
        match = TRY(words::choose_occurrence(matches, std::nullopt, *phrase, words::describe_place(view, sentences)));
        for (const auto& unit : match.units)
            if ((word = std::get_if<view::WordUnit>(&unit))) break;
    } else {
        const auto targeted = view::sentences_with_keys(view.clips, sentences);
        if (targeted.empty()) return std::unexpected("No such sentence");
        // The assignment resets word to null at each unit that isn't a word, so after a full pass
        // it may be null or a last word without atoms; the next check folds both into one error.
        for (const auto& unit : targeted.front().second->units)
            if ((word = std::get_if<view::WordUnit>(&unit)) && !word->atom_ids.empty()) break;
        if (word && word->atom_ids.empty()) word = nullptr;
        if (!word) return std::unexpected("That sentence has no live words");
    }
    if (!word || word->atom_ids.empty()) return std::unexpected("That sentence has no live words");
    const std::string shown = words::element_text(*word);
    // Must be taken before the commit, as it is the only record of the old cues.
    const auto before = plan.caption_cues();
    plan::Checkpoint saved = plan.checkpoint();
    if (auto committed = plan.commit(
            {edit::Command{edit::Command::SetCaptionBreak{word->transcript_id, word->atom_ids.front(), true}}});
        !committed) {
        plan.restore(std::move(saved));
        return std::unexpected(std::move(committed).error());
    }
    if (same_cues(plan.caption_cues(), before)) {
        plan.restore(std::move(saved));
        return std::unexpected("A caption already starts at \"" + shown +
                               "\", so nothing changed. To start one later, name the sentence or the words it "
                               "should begin with.");
    }
    return "A new caption starts at \"" + shown + "\".";
}

Outcome captions_op(plan::Plan& plan, bool show) {
    // A copy, so the command carries the other caption settings along unchanged.
    timeline::CaptionSettings settings = plan.snapshot().project.caption_settings;
    if (settings.enabled == show) return std::string("Captions are already ") + (show ? "on" : "off") + ".";
    settings.enabled = show;
    TRY_VOID(plan.commit({edit::Command{edit::Command::SetCaptions{settings}}}));
    return std::string("Captions ") + (show ? "on" : "off") + ".";
}

}  // namespace tessary::agent::captions
