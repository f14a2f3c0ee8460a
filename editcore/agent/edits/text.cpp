/*
 * Adds, edits and styles the texts laid over a video by turning each request into overlay commands
 * on a plan. A request is checked first: a named text is looked up and copied, new timing is
 * converted to exact media times inside the video, and style values are applied to a transform.
 * Only then is one batch of commands committed. When the commit is refused because texts would
 * overlap, the refusal is rewritten to name the text in the way and the nearest free start. One
 * text may consist of several overlays, which are handled together.
 */
#include "editcore/agent/edits/text.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "base/try.hpp"
#include "editcore/agent/detail/number_text.hpp"
#include "editcore/agent/edits/words.hpp"
#include "editcore/agent/targets/resolve.hpp"
#include "editcore/agent/targets/target_words.hpp"
#include "editcore/core/text/unicode.hpp"

namespace tessary::agent::text {
namespace {

constexpr double kDefaultSeconds = 3;
constexpr double kOverrun = 0.05;            // a text may overshoot the end of the video this much
constexpr double kTimingTolerance = 0.0005;  // seconds within which a text's timing counts as unchanged
constexpr double kPositionTolerance = 1e-9;
// A new text takes these two where the request gives no size or width; edits never apply them.
constexpr double kFontSize = 84;
constexpr double kMaxWidth = 0.9;
// The refusals in style_transform spell out 1920 and 16, so a change here needs the same change
// there.
constexpr double kLargestSize = 1920;
constexpr double kLargestScale = 16;

std::string one_decimal(double value) { return agent::detail::fixed(value, 1); }

timeline::OverlayContent::Text& text_content(timeline::Overlay& overlay) { return overlay.content.text(); }

// Whether [start, end) and [other_start, other_end) share more than a rounding error.
bool overlaps(double start, double end, double other_start, double other_end) {
    // A text ending at 5 and one starting at 5 only touch, and this keeps rounding from making
    // them overlap.
    constexpr double kSlack = 1e-6;
    return start < other_end - kSlack && other_start < end - kSlack;
}

// The start, written to a tenth of a second, nearest to `wanted` at which a text of `seconds` overlaps none
// of the other texts and ends within the video; none when there is no such place.
std::optional<double> nearest_free_start(const std::vector<const view::ViewText*>& others, double video, double wanted,
                                         double seconds) {
    // Only places beside something are tried: the video's start, the last start that fits, and
    // right after and right before each other text. With a 10 s video, another text at 2 to 5 and
    // a 3 s text wanted at 3, they are 0, 7, 5 and -1; 0 overlaps, -1 is out, and 5 is nearer than
    // 7.
    std::vector<double> candidates{0, std::floor((video - seconds) * 10) / 10};
    for (const auto* other : others) {
        // Rounding goes away from the other text, so the tenth is still free: an end at 5.04 gives
        // 5.1. The 1e-6 keeps an end of 5.0000000001 at 5.0.
        candidates.push_back(std::ceil((other->start + other->seconds) * 10 - 1e-6) / 10);
        candidates.push_back(std::floor((other->start - seconds) * 10 + 1e-6) / 10);
    }
    std::optional<double> best;
    for (const double start : candidates) {
        if (!(start >= 0 && start + seconds <= video + kOverrun)) continue;
        const bool free = std::ranges::none_of(others, [&](const view::ViewText* other) {
            return overlaps(start, start + seconds, other->start, other->start + other->seconds);
        });
        // On a tie the earlier candidate stays, since only a smaller distance replaces it.
        if (free && (!best || std::abs(start - wanted) < std::abs(*best - wanted))) best = start;
    }
    return best;
}

// A commit refused because texts would overlap, said with the text in the way and where this one fits; any
// other refusal as it is. `self` holds the overlays of the text being changed (none for a new one).
std::string collision_sentence(const plan::Plan& plan, std::string error, const time::TimeRange& timing,
                               const std::vector<std::string>& self) {
    // The refusal is recognised by its wording, so changing that prefix or suffix where it is
    // produced turns this explanation off.
    if (!error.starts_with("Text") || !error.ends_with("(overlay_collision)")) return error;
    // `others` and `in_the_way` point into this view, so it has to stay alive to the end of the
    // function.
    const view::ProjectView view = plan.refresh();
    const double start = view::seconds_of(timing.start);
    const double seconds = view::seconds_of(timing.end) - start;
    std::vector<const view::ViewText*> others;
    const view::ViewText* in_the_way = nullptr;
    for (const auto& text : view.texts) {
        if (std::ranges::any_of(text.overlay_ids,
                                [&](const std::string& id) { return std::ranges::find(self, id) != self.end(); }))
            continue;
        others.push_back(&text);
        if (!in_the_way && overlaps(start, start + seconds, text.start, text.start + text.seconds)) in_the_way = &text;
    }
    if (!in_the_way) return error;
    std::string sentence =
        in_the_way->alias + " (\"" + in_the_way->text + "\") shows from " + one_decimal(in_the_way->start) + " to " +
        one_decimal(in_the_way->start + in_the_way->seconds) + " s, where this text would be; texts cannot overlap. ";
    const auto free =
        nearest_free_start(others, view::seconds_of(plan.snapshot().render_plan.duration), start, seconds);
    if (free)
        return sentence + "The nearest free start for " + one_decimal(seconds) + " s is " + one_decimal(*free) +
               " s; or make it shorter.";
    return sentence + "No free place is " + one_decimal(seconds) + " s long; make it shorter or remove a text.";
}

}  // namespace

std::expected<TextRecord, std::string> find_text(const plan::Plan& plan, const view::ProjectView& view,
                                                 std::string_view id) {
    const view::ViewText* found = nullptr;
    // A name in the plan's table wins over an equal alias in the view; aliases are tried only if
    // the table leads to no text in the view.
    if (auto known = plan.text_table().find(id); known != plan.text_table().end()) {
        for (const auto& text : view.texts)
            if (std::ranges::find(known->second, text.overlay_id) != known->second.end()) {
                found = &text;
                break;
            }
    }
    if (!found)
        for (const auto& text : view.texts)
            if (text.alias == id) {
                found = &text;
                break;
            }
    if (!found) return std::unexpected("No text named " + std::string(id));
    TextRecord record{std::string(id), found->start, found->seconds, {}};
    const auto& overlays = plan.snapshot().project.overlays;
    for (const auto& overlay_id : found->overlay_ids) {
        const auto overlay = std::ranges::find(overlays, overlay_id, &timeline::Overlay::id);
        if (overlay != overlays.end() && overlay->content.is_text()) record.overlays.push_back(*overlay);
    }
    // Callers take the first overlay without checking, so a record with none must not leave here.
    if (record.overlays.empty()) return std::unexpected("No text named " + std::string(id));
    return record;
}

std::optional<double> written_seconds(const parse::Value& start) {
    if (const auto* number = std::get_if<double>(&start.data)) return *number;
    const std::string* written = std::get_if<std::string>(&start.data);
    if (const auto* name = std::get_if<parse::Identifier>(&start.data)) written = &name->name;
    if (!written) return std::nullopt;
    // Only trailing s letters are dropped, so "2.5s" becomes "2.5" while a sentence id such as
    // "s2" is left whole.
    std::string_view trimmed = tessary::text::trim_white_space(*written);
    while (trimmed.ends_with('s')) trimmed.remove_suffix(1);
    return ops::parse_decimal(trimmed);
}

std::expected<double, std::string> text_placement(const plan::Plan& plan, const view::ProjectView& view,
                                                  const std::optional<parse::Value>& start) {
    if (!start) return 0.0;
    if (const auto seconds = written_seconds(*start)) return *seconds;
    const std::string* written = std::get_if<std::string>(&start->data);
    if (const auto* name = std::get_if<parse::Identifier>(&start->data)) written = &name->name;
    if (!written) return std::unexpected("start must be seconds or a sentence id");
    const auto sentences = TRY(targets::resolve(plan, view, *written));
    const auto targeted = view::sentences_with_keys(view.clips, sentences);
    if (targeted.empty()) return std::unexpected("No such sentence");
    const view::ViewClip& clip = *targeted.front().first;
    const view::ViewSentence& sentence = *targeted.front().second;
    // A sentence can open with a pause, so the text starts with its first word; the sentence's own
    // start serves only where it has no word. Of several sentences named, the first one counts.
    for (const auto& unit : sentence.units)
        if (const auto* word = std::get_if<view::WordUnit>(&unit)) return view::start_of(clip, *word);
    return view::start_of(clip, sentence);
}

std::expected<time::TimeRange, std::string> text_timing(const time::MediaTime& length, double start, double seconds) {
    const double video = view::seconds_of(length);
    if (!(video > 0)) return std::unexpected("The reel is empty");
    // In a 20 s video, -3 becomes 17. -25 becomes -5, which is refused below, and the refusal
    // names the shifted value.
    if (start < 0) start += video;
    if (!(start >= 0 && start < video))
        return std::unexpected("start " + one_decimal(start) + " is outside the video (0 to " + one_decimal(video) +
                               " s). Use a negative start to count from the end.");
    // Zero, a negative length and NaN all mean the default of 3 s.
    if (!(seconds > 0)) seconds = kDefaultSeconds;
    if (start + seconds > video + kOverrun)
        return std::unexpected("a " + one_decimal(seconds) + " s text at " + one_decimal(start) +
                               " s runs past the end of the video (" + one_decimal(video) + " s). Start at " +
                               one_decimal(std::max(video - seconds, 0.0)) + " or use start: -" + one_decimal(seconds) +
                               ".");
    const time::MediaTime begin = TRY(words::exact_seconds(start));
    time::MediaTime end = TRY(words::exact_seconds(start + seconds));
    // A 3 s text at 7.04 in a 10 s video ends at 10.04, inside the 0.05 allowed, and is cut here
    // to end with the video.
    if (length < end) end = length;
    // Checked on the exact times, because the conversion and the cut could bring both ends
    // together.
    if (!(begin < end)) return std::unexpected("That text would have no duration");
    return time::TimeRange{begin, end};
}

std::expected<timeline::Transform, std::string> style_transform(const StyleRequest& request,
                                                                timeline::Transform transform) {
    using agent::detail::shortest;
    // Size and width are only checked here; the callers put them in the text itself. The negated
    // tests refuse NaN as well.
    if (request.size && !(*request.size > 0 && *request.size <= kLargestSize))
        return std::unexpected("size is in video pixels, above 0 and at most 1920, not " + shortest(*request.size));
    if (request.width && !(*request.width > 0 && *request.width <= 1))
        return std::unexpected("width is a fraction of the video width, above 0 and at most 1, not " +
                               shortest(*request.width));
    // The order decides: a y given as well replaces the height from the position. Fields not
    // requested keep the value passed in.
    if (request.position) transform.y = TRY(parse_position(*request.position));
    const auto fraction = [](std::string_view name, double value) {
        return std::string(name) + " is a fraction of the video (0 = left/top, 1 = right/bottom), not " +
               shortest(value);
    };
    if (request.x) {
        if (!(*request.x >= 0 && *request.x <= 1)) return std::unexpected(fraction("x", *request.x));
        transform.x = *request.x;
    }
    if (request.y) {
        if (!(*request.y >= 0 && *request.y <= 1)) return std::unexpected(fraction("y", *request.y));
        transform.y = *request.y;
    }
    if (request.scale) {
        if (!(*request.scale > 0 && *request.scale <= kLargestScale))
            return std::unexpected("scale must be above 0 and at most 16, not " + shortest(*request.scale));
        transform.scale = *request.scale;
    }
    return transform;
}

Outcome add_text(plan::Plan& plan, const AddText& request) {
    if (tessary::text::is_blank(request.text)) return std::unexpected("Text cannot be empty");
    const time::TimeRange timing =
        TRY(text_timing(plan.snapshot().render_plan.duration, request.start, request.seconds));
    StyleRequest style = request.style;
    // The request's own position replaces the one in its style, though a y in the style still wins
    // over both.
    if (request.position) style.position = request.position;
    const timeline::Transform transform = TRY(style_transform(style, timeline::Transform{}));
    timeline::OverlayContent::Text content;
    content.text = request.text;
    content.font_size = style.size.value_or(kFontSize);
    content.max_width = style.width.value_or(kMaxWidth);
    content.elapsed = time::MediaTime{0, 1};
    if (request.typewriter.on) content.typewriter_cps = request.typewriter.characters_per_second;
    std::string id = plan.new_id("text");
    // `timing` is copied into the command, because a refusal still needs it. A new text has no
    // overlays of its own to leave out.
    if (auto added = plan.commit({edit::Command{
            edit::Command::AddText{std::move(id), timing, timeline::OverlayContent{std::move(content)}, transform}}});
        !added)
        return std::unexpected(collision_sentence(plan, std::move(added).error(), timing, {}));
    return "Added text \"" + request.text + "\" at " + one_decimal(request.start) + " s.";
}

Outcome edit_text(plan::Plan& plan, const view::ProjectView& view, const EditText& request) {
    const TextRecord record = TRY(find_text(plan, view, request.id));
    const timeline::Overlay& first = record.overlays.front();
    std::optional<double> new_y;
    if (request.position) {
        const double y = TRY(parse_position(*request.position));
        if (std::abs(y - first.transform.y) > kPositionTolerance) new_y = y;
    }
    std::optional<std::string> new_text = request.text;
    if (new_text && tessary::text::is_blank(*new_text)) return std::unexpected("Use remove to delete a text");
    if (new_text && *new_text == first.content.text().text) new_text.reset();
    const double start = request.start.value_or(record.start);
    const double seconds = request.seconds.value_or(record.seconds);
    // A time read back slightly rounded is not a move: 2 against 2.0004 differs by 0.0004, under
    // the 0.0005 allowed.
    const bool retimed =
        std::abs(start - record.start) > kTimingTolerance || std::abs(seconds - record.seconds) > kTimingTolerance;
    // Dereferences the request's typewriter, so it may be called only where that is known to be
    // set. Off gives an empty rate.
    const auto typewriter = [&]() -> std::optional<double> {
        return request.typewriter->on ? std::optional(request.typewriter->characters_per_second) : std::nullopt;
    };
    std::vector<edit::Command> commands;
    std::optional<time::TimeRange> new_timing;
    if (retimed) {
        const time::TimeRange timing = TRY(text_timing(plan.snapshot().render_plan.duration, start, seconds));
        new_timing = timing;
        // A retimed text is removed and added again as one overlay. The removals come first
        // because the new one reuses the first overlay's id, and the other requested changes are
        // put into it before it is added.
        for (const auto& overlay : record.overlays)
            commands.push_back(edit::Command{edit::Command::Remove{overlay.id}});
        timeline::Overlay recreated = first;
        if (new_text) text_content(recreated).text = *new_text;
        if (request.typewriter) text_content(recreated).typewriter_cps = typewriter();
        if (new_y) recreated.transform.y = *new_y;
        commands.push_back(
            edit::Command{edit::Command::AddText{recreated.id, timing, recreated.content, recreated.transform}});
    } else {
        for (const auto& overlay : record.overlays) {
            if (new_text) commands.push_back(edit::Command{edit::Command::SetText{overlay.id, *new_text}});
            if (request.typewriter)
                commands.push_back(edit::Command{edit::Command::SetTypewriter{overlay.id, typewriter()}});
            if (new_y) {
                timeline::Transform transform = overlay.transform;
                // Only the height changes, so each overlay keeps its own other transform fields.
                transform.y = *new_y;
                commands.push_back(edit::Command{edit::Command::SetTransform{overlay.id, transform}});
            }
        }
    }
    if (auto edited = plan.commit(std::move(commands)); !edited) {
        // A refusal without a new timing is passed on as it is. With one, the text's own overlays
        // are left out of the search, or it would be found in its own way.
        if (!new_timing) return std::unexpected(std::move(edited).error());
        std::vector<std::string> self;
        for (const auto& overlay : record.overlays) self.push_back(overlay.id);
        return std::unexpected(collision_sentence(plan, std::move(edited).error(), *new_timing, self));
    }
    return "Updated " + request.id + ".";
}

Outcome style_text(plan::Plan& plan, const view::ProjectView& view, std::string_view id, const StyleRequest& request) {
    if (!request.size && !request.width && !request.position && !request.x && !request.y && !request.scale)
        return std::unexpected("style_text needs size, width, position, x, y or scale");
    const TextRecord record = TRY(find_text(plan, view, id));
    std::vector<edit::Command> commands;
    for (const auto& overlay : record.overlays) {
        // Size and width are sent without comparing them with the present ones, so only requests
        // limited to transform fields can end in "already looks like that".
        if (request.size || request.width)
            commands.push_back(edit::Command{edit::Command::SetTextStyle{overlay.id, request.size, request.width}});
        // Each overlay starts from its own transform. A value out of range returns here, before
        // anything is committed.
        const timeline::Transform transform = TRY(style_transform(request, overlay.transform));
        if (transform != overlay.transform)
            commands.push_back(edit::Command{edit::Command::SetTransform{overlay.id, transform}});
    }
    if (commands.empty()) return std::string(id) + " already looks like that.";
    TRY_VOID(plan.commit(std::move(commands)));
    return "Styled " + std::string(id) + ".";
}

}  // namespace tessary::agent::text
