/*
 * Turns the bound arguments of one editing operation into the typed struct that operation works
 * on, or into a refusal text. Readers take values out of the binding by name, and TRY ends a
 * reader at its first refusal, so the order of the reads decides which problem is reported when
 * several arguments are bad. Readers that name sentences also take the plan and the view, which
 * targets::resolve uses to turn a target text into sentences. Nothing is edited here and no state
 * is shared between calls.
 */
#include "editcore/agent/run/op_arguments.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/try.hpp"
#include "editcore/agent/detail/unicode.hpp"
#include "editcore/agent/ops/list_arguments.hpp"
#include "editcore/agent/targets/resolve.hpp"
#include "editcore/core/text/unicode.hpp"

namespace tessary::agent::ops {
namespace {

// A value the reader must have: its refusal, "missing <name>" when absent, else the value.
template <class T> std::expected<T, std::string> required(ArgResult<T> read, std::string_view name) {
    // The result has two layers: the outer one fails when the argument was refused, the inner one
    // is empty when it was absent. The refusal goes on unchanged.
    if (!read) return std::unexpected(std::move(read).error());
    // This tests whether a value is present, not the value itself, so a bool given as false or a
    // number given as 0 passes.
    if (!*read) return std::unexpected("missing " + std::string(name));
    return std::move(**read);
}

std::string position_refusal(std::string_view kind, std::size_t clip_count) {
    return "position must be " + std::string(kind) + " from 1 to " + std::to_string(clip_count) +
           ", \"first\" or \"last\"";
}

}  // namespace

std::expected<Sentences, std::string> read_sentences(const plan::Plan& plan, const view::ProjectView& view,
                                                     const Binding& binding) {
    const std::string target = TRY(required_string_arg(binding, "target"));
    return targets::resolve(plan, view, target);
}

// Turns a double into a count without an out-of-range cast, which would be undefined behaviour.
// The fraction is dropped, so 2.9 gives 2 and 0.5 gives 0.
std::uint64_t whole_count(double value) {
    // Written as a negated comparison because every comparison with not-a-number is false; `value
    // <= 0` would let it through to the cast.
    if (!(value > 0)) return 0;           // negative, zero and not-a-number
    // The bound is 2^64 because a double holds it exactly, while the largest 64-bit count has no
    // exact double. Infinity ends here too.
    if (value >= 18446744073709551616.0)  // 2^64
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

std::expected<TightenPausesArgs, std::string> read_tighten_pauses(const Binding& binding) {
    TightenPausesArgs args;
    // An absent max leaves the struct's own default in place; only a value that cannot be read is
    // refused.
    if (const auto max = TRY(number_arg(binding, "max"))) args.max = *max;
    return args;
}

std::expected<RemoveDeadAirArgs, std::string> read_remove_dead_air(const Binding& binding) {
    RemoveDeadAirArgs args;
    if (const auto pad = TRY(number_arg(binding, "pad"))) args.pad = *pad;
    return args;
}

std::expected<FitLengthArgs, std::string> read_fit_length(const plan::Plan& plan, const view::ProjectView& view,
                                                          const Binding& binding) {
    FitLengthArgs args;
    args.seconds = TRY(required(number_arg(binding, "seconds"), "seconds"));
    const auto keep = TRY(string_arg(binding, "keep"));
    // A blank keep counts as not given and is never resolved, so it cannot cause a refusal.
    if (keep && !tessary::text::is_blank(*keep)) args.keep = TRY(targets::resolve(plan, view, *keep));
    return args;
}

// Takes sources as one text, which is split, or as a list. Without the argument the struct's
// default sources stand; any other kind of value is refused.
std::expected<MakeRoughReelArgs, std::string> read_make_rough_reel(const Binding& binding) {
    MakeRoughReelArgs args;
    const parse::Value* sources = arg_value(binding, "sources");
    if (!sources) return args;
    if (const auto* text = std::get_if<std::string>(&sources->data))
        args.sources = split_sources(*text);
    else if (const auto* list = std::get_if<parse::Array>(&sources->data))
        args.sources = list_texts(list->items);
    else
        return std::unexpected("sources must be a list of video names or ids");
    return args;
}

std::expected<SetPauseArgs, std::string> read_set_pause(const plan::Plan& plan, const view::ProjectView& view,
                                                        const Binding& binding) {
    SetPauseArgs args;
    // The sentences are read before the seconds, so a bad target is reported ahead of a missing
    // length.
    const Sentences sentences = TRY(read_sentences(plan, view, binding));
    args.seconds = TRY(required(number_arg(binding, "seconds"), "seconds"));
    args.pauses = view::pause_units_of(view.clips, sentences);
    // Sentences that resolve but have no pause between them are refused here, so a successful
    // result holds at least one pause.
    if (args.pauses.empty()) return std::unexpected("Those sentences have no pauses");
    return args;
}

std::expected<MoveArgs, std::string> read_move(const plan::Plan& plan, const view::ProjectView& view,
                                               const Binding& binding) {
    MoveArgs args;
    args.sentences = TRY(read_sentences(plan, view, binding));
    const std::string where = agent::detail::fold_ascii(TRY(required_string_arg(binding, "where")));
    if (where != "before" && where != "after") return std::unexpected("where must be before or after, not " + where);
    args.after = where == "after";
    const std::string anchor_text = TRY(required_string_arg(binding, "anchor"));
    const Sentences anchor = TRY(targets::resolve(plan, view, anchor_text));
    // The anchor must hold a sentence before the next step, as front() and back() on an empty list
    // are undefined.
    if (anchor.empty()) return std::unexpected("The anchor " + anchor_text + " names no sentence");
    // An anchor may cover several sentences: "after" takes the last of them and "before" the
    // first, so the moved sentences land outside the group and don't split it.
    args.anchor = args.after ? anchor.back() : anchor.front();
    return args;
}

std::expected<SentencePhraseArgs, std::string> read_sentence_phrase(const plan::Plan& plan,
                                                                    const view::ProjectView& view,
                                                                    const Binding& binding) {
    SentencePhraseArgs args;
    args.sentences = TRY(read_sentences(plan, view, binding));
    args.phrase = TRY(string_arg(binding, "phrase"));
    return args;
}

// Gives either clip aliases or sentences. The target counts as clips only if every piece is the
// alias of a clip in the view; a single other piece sends the whole target to targets::resolve.
std::expected<MuteArgs, std::string> read_mute(const plan::Plan& plan, const view::ProjectView& view,
                                               const Binding& binding) {
    const std::string target = TRY(required_string_arg(binding, "target"));
    std::vector<std::string> clips = targets::clip_pieces(target);
    const auto is_clip = [&](const std::string& piece) {
        return std::ranges::any_of(view.clips, [&](const view::ViewClip& clip) { return clip.alias == piece; });
    };
    // The emptiness test is needed because all_of is true for an empty list, which would return no
    // clips instead of resolving the target.
    if (!clips.empty() && std::ranges::all_of(clips, is_clip)) return clips;
    return TRY(targets::resolve(plan, view, target));
}

std::expected<SetClipArgs, std::string> read_set_clip(const Binding& binding) {
    SetClipArgs args;
    args.clip = TRY(required_string_arg(binding, "clip"));
    args.sound = TRY(bool_arg(binding, "sound"));
    args.picture = TRY(bool_arg(binding, "picture"));
    args.volume = TRY(number_arg(binding, "volume"));
    return args;
}

std::expected<ReframeArgs, std::string> read_reframe(const Binding& binding) {
    ReframeArgs args;
    args.clip = TRY(required_string_arg(binding, "clip"));
    args.on = TRY(required(bool_arg(binding, "on"), "on"));
    return args;
}

std::expected<MoveClipArgs, std::string> read_move_clip(const view::ProjectView& view, const Binding& binding) {
    MoveClipArgs args;
    const std::size_t clip_count = view.clips.size();
    const parse::Value* position = arg_value(binding, "position");
    const std::string* word = position ? std::get_if<std::string>(&position->data) : nullptr;
    // A word can arrive as a string or as an identifier, and both are handled alike. With no
    // position at all, word stays null and the number branch below gives the refusal.
    if (const auto* name = position ? std::get_if<parse::Identifier>(&position->data) : nullptr) word = &name->name;
    if (word) {
        const std::string text = agent::detail::fold_ascii(tessary::text::trim_white_space(*word));
        if (text == "end" || text == "last") {
            // Positions count from 1, so the last place equals the number of clips: 5 in a view of
            // five clips.
            args.position = clip_count;
        } else if (text == "beginning" || text == "first" || text == "start") {
            args.position = 1;
        } else {
            const auto number = parse_decimal(text);
            if (!number) return std::unexpected(position_refusal("a number", clip_count));
            args.position = whole_count(*number);
        }
    } else {
        const double number = TRY(required(number_arg(binding, "position"), "position"));
        // The negated test also catches not-a-number. For example 2.5 is refused because its
        // truncation is 2, while 3.0 passes and becomes 3.
        if (!(number >= 1) || number != std::trunc(number))
            return std::unexpected(position_refusal("a whole number", clip_count));
        args.position = whole_count(number);
    }
    args.clip = TRY(required_string_arg(binding, "clip"));
    return args;
}

std::expected<AddTextArgs, std::string> read_add_text(const Binding& binding) {
    AddTextArgs args;
    // The start is passed on as the parsed value, without checking its kind here.
    if (const parse::Value* start = arg_value(binding, "start")) args.start = *start;
    args.text = TRY(required_string_arg(binding, "text"));
    if (const auto seconds = TRY(duration_arg(binding))) args.seconds = *seconds;
    if (const auto typewriter = TRY(typewriter_arg(binding))) args.typewriter = *typewriter;
    args.position = TRY(string_arg(binding, "position"));
    return args;
}

// Unlike read_add_text, this assigns the duration and typewriter results even when they are
// absent, so no default stands in for a setting the call left out.
std::expected<EditTextArgs, std::string> read_edit_text(const Binding& binding) {
    EditTextArgs args;
    if (const parse::Value* start = arg_value(binding, "start")) args.start = *start;
    args.typewriter = TRY(typewriter_arg(binding));
    args.id = TRY(required_string_arg(binding, "id"));
    args.text = TRY(string_arg(binding, "text"));
    args.seconds = TRY(duration_arg(binding));
    args.position = TRY(string_arg(binding, "position"));
    return args;
}

std::expected<StyleTextArgs, std::string> read_style_text(const Binding& binding) {
    StyleTextArgs args;
    args.id = TRY(required_string_arg(binding, "id"));
    args.style.size = TRY(number_arg(binding, "size"));
    args.style.width = TRY(number_arg(binding, "width"));
    args.style.position = TRY(string_arg(binding, "position"));
    args.style.x = TRY(number_arg(binding, "x"));
    args.style.y = TRY(number_arg(binding, "y"));
    args.style.scale = TRY(number_arg(binding, "scale"));
    return args;
}

std::expected<timeline::OutputPreset, std::string> read_format(const Binding& binding) {
    return parse_format(TRY(required_string_arg(binding, "preset")));
}

std::expected<bool, std::string> read_captions(const Binding& binding) {
    return required(bool_arg(binding, "show"), "show");
}

}  // namespace tessary::agent::ops
