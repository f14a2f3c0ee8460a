#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "editcore/agent/edits/text.hpp"
#include "editcore/agent/ops/binding.hpp"
#include "editcore/agent/parse/value.hpp"
#include "editcore/agent/plan/plan.hpp"
#include "editcore/agent/view/project_view.hpp"
#include "editcore/agent/view/walkers.hpp"
#include "editcore/core/model/output.hpp"

// The arguments of the operations that change pauses, arrangement, clips, texts, captions and the output,
// read from a call's binding with the defaults the planners do not know. Each reader takes its arguments
// in a fixed order and answers the first refusal; nothing here changes the plan.
namespace tessary::agent::ops {

using Sentences = std::vector<view::SentenceKey>;

// The sentences a call's `target` names: "missing target" when absent, else the target's resolution.
[[nodiscard]] std::expected<Sentences, std::string> read_sentences(const plan::Plan& plan,
                                                                   const view::ProjectView& view,
                                                                   const Binding& binding);

// A count from a number: truncated toward zero; negative and not-a-number give 0, beyond range the most.
[[nodiscard]] std::uint64_t whole_count(double value);

struct TightenPausesArgs {
    double max = 0.4;  // seconds
};
[[nodiscard]] std::expected<TightenPausesArgs, std::string> read_tighten_pauses(const Binding& binding);

struct RemoveDeadAirArgs {
    double pad = 0.1;  // seconds
};
[[nodiscard]] std::expected<RemoveDeadAirArgs, std::string> read_remove_dead_air(const Binding& binding);

struct FitLengthArgs {
    double seconds = 0;
    Sentences keep;  // to stay whole; empty when `keep` is absent or blank
};
[[nodiscard]] std::expected<FitLengthArgs, std::string> read_fit_length(const plan::Plan& plan,
                                                                        const view::ProjectView& view,
                                                                        const Binding& binding);

struct MakeRoughReelArgs {
    std::vector<std::string> sources;  // empty: every library video not yet in the reel
};
// "sources must be a list of video names or ids" for a value that is neither text nor a list.
[[nodiscard]] std::expected<MakeRoughReelArgs, std::string> read_make_rough_reel(const Binding& binding);

struct SetPauseArgs {
    std::vector<view::PauseUnit> pauses;  // of the named sentences, in view order, never empty
    double seconds = 0;
};
// "Those sentences have no pauses" when the named sentences hold none.
[[nodiscard]] std::expected<SetPauseArgs, std::string> read_set_pause(const plan::Plan& plan,
                                                                      const view::ProjectView& view,
                                                                      const Binding& binding);

struct MoveArgs {
    Sentences sentences;
    bool after = false;
    view::SentenceKey anchor;  // the anchor's first sentence before, its last after
};
// "where must be before or after, not <where>"; "The anchor <anchor> names no sentence" when it resolves to
// none.
[[nodiscard]] std::expected<MoveArgs, std::string> read_move(const plan::Plan& plan, const view::ProjectView& view,
                                                             const Binding& binding);

// The sentences and the optional phrase of split and caption_break.
struct SentencePhraseArgs {
    Sentences sentences;
    std::optional<std::string> phrase;
};
[[nodiscard]] std::expected<SentencePhraseArgs, std::string> read_sentence_phrase(const plan::Plan& plan,
                                                                                  const view::ProjectView& view,
                                                                                  const Binding& binding);

// Whole clips by their lower-cased ids, or sentences.
using MuteArgs = std::variant<std::vector<std::string>, Sentences>;
[[nodiscard]] std::expected<MuteArgs, std::string> read_mute(const plan::Plan& plan, const view::ProjectView& view,
                                                             const Binding& binding);

struct SetClipArgs {
    std::string clip;
    std::optional<bool> sound;
    std::optional<bool> picture;
    std::optional<double> volume;
};
[[nodiscard]] std::expected<SetClipArgs, std::string> read_set_clip(const Binding& binding);

struct ReframeArgs {
    std::string clip;
    bool on = false;
};
[[nodiscard]] std::expected<ReframeArgs, std::string> read_reframe(const Binding& binding);

struct MoveClipArgs {
    std::string clip;
    std::uint64_t position = 0;  // from 1; 0 and values past the clip count are left to the planner
};
// "first", "start" and "beginning" are 1, "last" and "end" the number of clips of the view, other text a
// number truncated toward zero; a number must be whole and at least 1.
[[nodiscard]] std::expected<MoveClipArgs, std::string> read_move_clip(const view::ProjectView& view,
                                                                      const Binding& binding);

struct AddTextArgs {
    std::optional<parse::Value> start;  // seconds or a sentence id, placed by the text planner; none: 0
    std::string text;
    double seconds = 3;
    Typewriter typewriter;
    std::optional<std::string> position;
};
[[nodiscard]] std::expected<AddTextArgs, std::string> read_add_text(const Binding& binding);

// Every absent field keeps what the text has.
struct EditTextArgs {
    std::optional<parse::Value> start;
    std::optional<Typewriter> typewriter;
    std::string id;
    std::optional<std::string> text;
    std::optional<double> seconds;
    std::optional<std::string> position;
};
[[nodiscard]] std::expected<EditTextArgs, std::string> read_edit_text(const Binding& binding);

struct StyleTextArgs {
    std::string id;
    text::StyleRequest style;
};
[[nodiscard]] std::expected<StyleTextArgs, std::string> read_style_text(const Binding& binding);

[[nodiscard]] std::expected<timeline::OutputPreset, std::string> read_format(const Binding& binding);
// "missing show" when absent.
[[nodiscard]] std::expected<bool, std::string> read_captions(const Binding& binding);

}  // namespace tessary::agent::ops
