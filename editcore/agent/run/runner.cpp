/*
 * Turns an operation name and its argument values into one planner call on a plan. run_op looks
 * the name up in the operation table, binds and checks the arguments, takes the plan's view and
 * picks the branch of the same name from kBranches. A branch reads typed values out of the binding
 * and passes them to a planner, whose answer goes back unchanged. TRY returns the first refusal at
 * once, so the order of the reads decides which failure the caller sees, and the planner call
 * comes last.
 */
#include "editcore/agent/run/runner.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

#include "base/try.hpp"
#include "editcore/agent/edits/arrange.hpp"
#include "editcore/agent/edits/captions.hpp"
#include "editcore/agent/edits/clips.hpp"
#include "editcore/agent/edits/pauses.hpp"
#include "editcore/agent/edits/text.hpp"
#include "editcore/agent/edits/words.hpp"
#include "editcore/agent/length/fit.hpp"
#include "editcore/agent/ops/binding.hpp"
#include "editcore/agent/ops/list_arguments.hpp"
#include "editcore/agent/ops/op_table.hpp"
#include "editcore/agent/run/op_arguments.hpp"
#include "editcore/agent/selects/rough_reel.hpp"
#include "editcore/agent/targets/resolve.hpp"
#include "editcore/agent/targets/target_words.hpp"

namespace tessary::agent::ops {
namespace {

using Outcome = std::expected<std::string, std::string>;
using Branch = Outcome (*)(plan::Plan&, const view::ProjectView&, const Binding&);

// Without a phrase the named sentences go whole, and nth is not looked at here. With a phrase only
// its words go: nth picks one occurrence and is truncated, so cut("s2", "word", 2.9) takes the
// second "word" of s2.
Outcome run_cut(plan::Plan& plan, const view::ProjectView& view, const Binding& binding) {
    const Sentences sentences = TRY(read_sentences(plan, view, binding));
    const auto phrase = TRY(string_arg(binding, "phrase"));
    // The target is read a second time as text because the resolved keys no longer show whether it
    // said "all" or named pieces of time.
    const std::string target = TRY(required_string_arg(binding, "target"));
    if (!phrase) return words::cut_whole(plan, view, sentences, targets::time_pieces(target));
    const auto nth = TRY(number_arg(binding, "nth"));
    // For "all" the planner gets no bounds instead of a list of every sentence, so nth counts
    // through the whole transcript: nth 3 of "end." falls in s3 when each sentence has one.
    const std::optional<Sentences> within = targets::is_all(target) ? std::nullopt : std::optional(sentences);
    return words::cut_phrase(plan, view, within, *phrase, nth ? std::optional(whole_count(*nth)) : std::nullopt);
}

// Words may come as one text, which is split, or as a list, of which the texts are taken. When the
// argument is absent or of another kind, such as words: 3, the list stays empty and is passed on
// without a refusal.
Outcome run_cut_fillers(plan::Plan& plan, const view::ProjectView& view, const Binding& binding) {
    std::vector<std::string> fillers;
    if (const parse::Value* given = arg_value(binding, "words")) {
        if (const auto* text = std::get_if<std::string>(&given->data))
            fillers = split_words(*text);
        else if (const auto* list = std::get_if<parse::Array>(&given->data))
            fillers = list_texts(list->items);
    }
    return words::cut_fillers(plan, view, fillers);
}

// The TRY sits inside the planner's argument list, yet a refusal still returns from this function
// before keep_only is entered.
Outcome run_keep_only(plan::Plan& plan, const view::ProjectView& view, const Binding& binding) {
    return words::keep_only(plan, view, TRY(read_sentences(plan, view, binding)));
}

Outcome run_restore(plan::Plan& plan, const view::ProjectView& view, const Binding& binding) {
    return words::restore(plan, view, TRY(read_sentences(plan, view, binding)));
}

// An absent `to` becomes empty text, so fix("s2", "end.") blanks the caption words. For "all" no
// sentences are resolved: the planner gets none and the flag true. Otherwise it gets the resolved
// keys and false.
Outcome run_fix(plan::Plan& plan, const view::ProjectView& view, const Binding& binding) {
    const std::string target = TRY(required_string_arg(binding, "target"));
    const std::string from = TRY(required_string_arg(binding, "from"));
    const std::string to = TRY(string_arg(binding, "to")).value_or("");
    if (targets::is_all(target)) return words::fix(plan, view, std::nullopt, true, from, to);
    return words::fix(plan, view, TRY(read_sentences(plan, view, binding)), false, from, to);
}

// Sentences are resolved before the phrase is read, and for "all" too, so a bad target is reported
// ahead of a missing phrase.
Outcome run_hide_caption(plan::Plan& plan, const view::ProjectView& view, const Binding& binding) {
    const Sentences sentences = TRY(read_sentences(plan, view, binding));
    const std::string phrase = TRY(required_string_arg(binding, "phrase"));
    // "all" hides the phrase everywhere, as fix("all", ...) corrects it everywhere: the agent asked for all.
    if (targets::is_all(TRY(required_string_arg(binding, "target"))))
        return words::hide_caption(plan, view, std::nullopt, true, phrase);
    return words::hide_caption(plan, view, sentences, false, phrase);
}

Outcome run_tighten_pauses(plan::Plan& plan, const view::ProjectView& view, const Binding& binding) {
    return pauses::tighten_pauses(plan, view, TRY(read_tighten_pauses(binding)).max);
}

Outcome run_remove_dead_air(plan::Plan& plan, const view::ProjectView& view, const Binding& binding) {
    return pauses::remove_dead_air(plan, view, TRY(read_remove_dead_air(binding)).pad);
}

// The sentences to keep are resolved even when the video is already short enough, so an unknown
// name in `keep` is refused whatever the length.
Outcome run_fit_length(plan::Plan& plan, const view::ProjectView& view, const Binding& binding) {
    const FitLengthArgs args = TRY(read_fit_length(plan, view, binding));
    return length::fit_length_op(plan, args.keep, args.seconds);
}

// The view goes unused here, but the parameter has to stay because kBranches holds a single
// function type; the same goes for format, captions and rename.
Outcome run_make_rough_reel(plan::Plan& plan, const view::ProjectView&, const Binding& binding) {
    return plan::make_rough_reel(plan, TRY(read_make_rough_reel(binding)).sources);
}

// The reader has already turned the sentences into pause units and refused an empty result, so the
// planner needs no view.
Outcome run_set_pause(plan::Plan& plan, const view::ProjectView& view, const Binding& binding) {
    const SetPauseArgs args = TRY(read_set_pause(plan, view, binding));
    return pauses::set_pause(plan, args.pauses, args.seconds);
}

// The anchor arrives as one sentence chosen to suit `after`: for "after" with s1-s3 it is s3, for
// "before" it would be s1.
Outcome run_move(plan::Plan& plan, const view::ProjectView& view, const Binding& binding) {
    const MoveArgs args = TRY(read_move(plan, view, binding));
    return arrange::move_sentences(plan, args.sentences, args.after, args.anchor);
}

Outcome run_split(plan::Plan& plan, const view::ProjectView& view, const Binding& binding) {
    const SentencePhraseArgs args = TRY(read_sentence_phrase(plan, view, binding));
    return arrange::split_at_sentence(plan, args.sentences, args.phrase);
}

// Clip ids take the clip planner; anything else has been resolved to sentences, which get the
// first flag set to false while the second stays absent.
Outcome run_mute(plan::Plan& plan, const view::ProjectView& view, const Binding& binding) {
    const MuteArgs args = TRY(read_mute(plan, view, binding));
    if (const auto* clips = std::get_if<std::vector<std::string>>(&args)) return plan::mute_clips(plan, *clips);
    return arrange::set_sentence_flags(plan, std::get<Sentences>(args), {false, std::nullopt});
}

Outcome run_set_clip(plan::Plan& plan, const view::ProjectView& view, const Binding& binding) {
    const SetClipArgs args = TRY(read_set_clip(binding));
    return plan::set_clip(plan, view, args.clip, args.sound, args.picture, args.volume);
}

Outcome run_reframe(plan::Plan& plan, const view::ProjectView& view, const Binding& binding) {
    const ReframeArgs args = TRY(read_reframe(binding));
    return plan::reframe(plan, view, args.clip, args.on);
}

Outcome run_move_clip(plan::Plan& plan, const view::ProjectView& view, const Binding& binding) {
    const MoveClipArgs args = TRY(read_move_clip(view, binding));
    return plan::move_clip(plan, view, args.clip, args.position);
}

// The start may be seconds or a sentence id, so it is turned into a time against the view first; a
// start that can't be placed is refused before add_text is called. args is not const so that its
// strings can be moved out.
Outcome run_add_text(plan::Plan& plan, const view::ProjectView& view, const Binding& binding) {
    AddTextArgs args = TRY(read_add_text(binding));
    const double start = TRY(text::text_placement(plan, view, args.start));
    return text::add_text(plan,
                          {std::move(args.text), start, args.seconds, args.typewriter, std::move(args.position), {}});
}

Outcome run_edit_text(plan::Plan& plan, const view::ProjectView& view, const Binding& binding) {
    EditTextArgs args = TRY(read_edit_text(binding));
    // Placing an absent start would give 0 and move the text to the beginning, so placement runs
    // only when a start was given; an empty value keeps the time the text has.
    std::optional<double> start;
    if (args.start) start = TRY(text::text_placement(plan, view, args.start));
    return text::edit_text(
        plan, view,
        {std::move(args.id), std::move(args.text), start, args.seconds, std::move(args.position), args.typewriter});
}

Outcome run_style_text(plan::Plan& plan, const view::ProjectView& view, const Binding& binding) {
    const StyleTextArgs args = TRY(read_style_text(binding));
    return text::style_text(plan, view, args.id, args.style);
}

Outcome run_remove(plan::Plan& plan, const view::ProjectView& view, const Binding& binding) {
    return plan::remove(plan, view, TRY(required_string_arg(binding, "id")));
}

Outcome run_caption_break(plan::Plan& plan, const view::ProjectView& view, const Binding& binding) {
    const SentencePhraseArgs args = TRY(read_sentence_phrase(plan, view, binding));
    return captions::caption_break(plan, args.sentences, args.phrase);
}

Outcome run_format(plan::Plan& plan, const view::ProjectView&, const Binding& binding) {
    return plan::format(plan, TRY(read_format(binding)));
}

Outcome run_captions(plan::Plan& plan, const view::ProjectView&, const Binding& binding) {
    return captions::captions_op(plan, TRY(read_captions(binding)));
}

Outcome run_rename(plan::Plan& plan, const view::ProjectView&, const Binding& binding) {
    return plan::rename(plan, TRY(required_string_arg(binding, "title")));
}

// One branch per operation of the table.
struct NamedBranch {
    // Must equal the name in the operation table exactly, since the lookup compares the two
    // directly.
    std::string_view name;
    Branch run;
};
// Entries are found by name, so their order is free. The size is tied to the operation count: one
// entry too many does not compile, while one too few leaves an entry with an empty name, and the
// operation without a branch ends in the abort in run_op.
constexpr std::array<NamedBranch, kOperationCount> kBranches = {{
    {"cut", run_cut},
    {"cut_fillers", run_cut_fillers},
    {"keep_only", run_keep_only},
    {"restore", run_restore},
    {"fix", run_fix},
    {"hide_caption", run_hide_caption},
    {"tighten_pauses", run_tighten_pauses},
    {"remove_dead_air", run_remove_dead_air},
    {"fit_length", run_fit_length},
    {"make_rough_reel", run_make_rough_reel},
    {"set_pause", run_set_pause},
    {"move", run_move},
    {"split", run_split},
    {"mute", run_mute},
    {"set_clip", run_set_clip},
    {"reframe", run_reframe},
    {"move_clip", run_move_clip},
    {"add_text", run_add_text},
    {"edit_text", run_edit_text},
    {"style_text", run_style_text},
    {"remove", run_remove},
    {"caption_break", run_caption_break},
    {"format", run_format},
    {"captions", run_captions},
    {"rename", run_rename},
}};

std::string unknown_operation(std::string_view name) {
    std::string message = "Unknown operation " + std::string(name) + ". Available: ";
    for (const OpSpec& op : OPS) {
        // Comparing addresses singles out the first entry, so the separator goes between names and
        // never ahead of the first. It works only because the loop takes each entry by reference.
        if (&op != &OPS.front()) message += ", ";
        message += op.name;
    }
    return message;
}

}  // namespace

std::expected<std::string, std::string> run_op(plan::Plan& plan, std::string_view name,
                                               const std::vector<parse::Value>& args) {
    const OpSpec* op = find_op(name);
    if (!op) return std::unexpected(unknown_operation(name));
    const Binding binding = TRY(bind_args(*op, args));
    TRY_VOID(check_names(*op, binding));
    // Held here, the view stays whole while the operation commits and still reads it.
    const std::shared_ptr<const view::ProjectView> view = plan.shared_view();
    // The search uses the table's spelling, not the caller's, so a name find_op accepts in another
    // form still meets its branch.
    const auto branch = std::ranges::find(kBranches, op->name, &NamedBranch::name);
    // Reached only when the two tables disagree, which is a mistake in the program and not in the
    // call, so it stops the process instead of answering a failure sentence.
    if (branch == kBranches.end()) std::abort();  // every operation of the table has a branch
    return branch->run(plan, *view, binding);
}

}  // namespace tessary::agent::ops
