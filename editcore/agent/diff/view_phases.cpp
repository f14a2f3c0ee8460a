#include "editcore/agent/diff/view_phases.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <variant>

#include "editcore/agent/detail/number_text.hpp"
#include "editcore/agent/diff/helpers.hpp"
#include "editcore/agent/edits/arrange.hpp"
#include "editcore/agent/edits/captions.hpp"
#include "editcore/agent/edits/clips.hpp"
#include "editcore/agent/edits/text.hpp"
#include "editcore/agent/targets/target_words.hpp"
#include "editcore/agent/view/render.hpp"
#include "editcore/agent/view/walkers.hpp"

namespace tessary::agent::diff::detail {
namespace {

// A written time or speed this close to the current one is left alone, as is one that writes the same.
constexpr double kTimeTolerance = 0.05;
// The same for size, width, x, y and scale.
constexpr double kStyleTolerance = 0.0005;
constexpr double kDefaultSize = 84;
constexpr double kDefaultWidth = 0.9;
constexpr double kDefaultX = 0.5;
constexpr double kDefaultY = 0.5;
constexpr double kDefaultScale = 1;
constexpr double kDefaultTypingSpeed = 15;

const double* number_of(const parse::Value* value) { return value ? std::get_if<double>(&value->data) : nullptr; }
const bool* bool_of(const parse::Value* value) { return value ? std::get_if<bool>(&value->data) : nullptr; }
const std::string* string_of(const parse::Value* value) {
    return value ? std::get_if<std::string>(&value->data) : nullptr;
}

// The view writes times to tenths and style values to thousandths: a value that writes as the current one
// does is the current one sent back, whatever the rounding lost.
bool time_changed(double current, double written) {
    return std::abs(current - written) > kTimeTolerance && view::seconds_text(current) != view::seconds_text(written);
}
bool style_changed(double current, double written) {
    return std::abs(current - written) > kStyleTolerance && view::style_text(current) != view::style_text(written);
}

const view::ViewClip* clip_named(const view::ProjectView& view, std::string_view alias) {
    for (const auto& clip : view.clips)
        if (clip.alias == alias) return &clip;
    return nullptr;
}

// The typewriter a text entry asks for: off, on at a speed, or the reason it cannot be read.
std::expected<ops::Typewriter, std::string> typewriter_of(const parse::Value* value) {
    if (!value) return ops::Typewriter{};
    if (const double* speed = number_of(value)) {
        if (*speed > 0) return ops::Typewriter{true, *speed};
        return ops::Typewriter{};
    }
    if (const bool* on = bool_of(value)) return *on ? ops::Typewriter{true, kDefaultTypingSpeed} : ops::Typewriter{};
    return std::unexpected("typewriter is characters per second, such as 15, or 0 for off");
}

// The style values a text entry gives: numbers for size, width, x, y and scale, a string for position.
text::StyleRequest style_of(const parse::Value& options) {
    text::StyleRequest style;
    const auto number = [&](std::string_view key) -> std::optional<double> {
        if (const double* value = number_of(field(options, key))) return *value;
        return std::nullopt;
    };
    style.size = number("size");
    style.width = number("width");
    style.x = number("x");
    style.y = number("y");
    style.scale = number("scale");
    if (const std::string* position = string_of(field(options, "position"))) style.position = *position;
    return style;
}

const view::ViewText* text_named(const view::ProjectView& view, std::string_view alias) {
    for (const auto& text : view.texts)
        if (text.alias == alias) return &text;
    return nullptr;
}

void collect(const text::Outcome& outcome, std::uint32_t line, Messages& errors, Applied& applied) {
    if (outcome) {
        if (!outcome->empty()) applied.push_back(*outcome);
    } else {
        errors.push_back(with_line(line, outcome.error()));
    }
}

// Restyles an existing text to the entry's style; an absent value means its default, not the text's own. What
// changed is judged against the text as the view that was read showed it (`seen`).
void restyle(plan::Plan& plan, const view::ViewText& seen, const EditedText& entry, const text::StyleRequest& given,
             Messages& errors, Applied& applied) {
    std::optional<double> position_y;
    if (given.position) {
        auto y = text::parse_position(*given.position);
        if (!y) {
            errors.push_back(line_text(entry.line) + y.error());
            return;
        }
        position_y = *y;
    }
    double y = kDefaultY;
    if (position_y && view::position_band_changed(position_y, seen.position_y))
        y = *position_y;
    else if (given.y)
        y = *given.y;
    else if (position_y)
        y = *position_y;
    text::StyleRequest request;
    const auto wanted = [](double current_value, double value, std::optional<double>& slot) {
        if (style_changed(current_value, value)) slot = value;
    };
    wanted(seen.size, given.size.value_or(kDefaultSize), request.size);
    wanted(seen.width, given.width.value_or(kDefaultWidth), request.width);
    wanted(seen.transform.x, given.x.value_or(kDefaultX), request.x);
    wanted(seen.position_y, y, request.y);
    wanted(seen.transform.scale, given.scale.value_or(kDefaultScale), request.scale);
    if (!request.size && !request.width && !request.x && !request.y && !request.scale) return;
    collect(text::style_text(plan, plan.refresh(), seen.alias, request), entry.line, errors, applied);
}

// One entry of the texts list: a new text added, or an existing one changed where the entry differs from the text
// as the view that was read (`read`) showed it. The view gives a text's start and length in seconds of the edited
// video, so the edits made before this phase (words cut before it or inside it, clips reordered) move and shorten
// it there while its anchor stays: a number the agent left as it read it is no change, whatever happened before.
// What the agent did change is placed on the video as it is now.
void apply_text(plan::Plan& plan, const view::ProjectView& read, const EditedText& entry, Messages& errors,
                Applied& applied) {
    const parse::Value options{entry.options};
    std::optional<double> start;
    std::optional<double> startSeconds;  // the start as written, when written as seconds
    if (const parse::Value* written = field(options, "start")) {
        auto placed = text::text_placement(plan, plan.refresh(), *written);
        if (!placed) {
            errors.push_back(line_text(entry.line) + placed.error());
            return;
        }
        start = *placed;
        startSeconds = text::written_seconds(*written);
    }
    const std::shared_ptr<const view::ProjectView> shared = plan.shared_view();  // whole while held
    const view::ProjectView& now = *shared;
    const view::ViewText* current = entry.id ? text_named(now, *entry.id) : nullptr;
    // The text as the agent read it; one the view did not show is judged as it is now.
    const view::ViewText* seen = current ? text_named(read, current->alias) : nullptr;
    if (seen == nullptr) seen = current;
    std::optional<double> seconds;
    if (const double* length = number_of(field(options, "seconds"))) {
        if (*length > 0) {
            seconds = *length;
        } else if (!current || !(std::abs(seen->seconds - *length) <= kTimeTolerance)) {
            errors.push_back(line_text(entry.line) + "seconds must be more than 0, not " +
                             agent::detail::shortest(*length));
            return;
        }
    }
    auto typewriter = typewriter_of(field(options, "typewriter"));
    if (!typewriter) {
        errors.push_back(line_text(entry.line) + typewriter.error());
        return;
    }
    const text::StyleRequest style = style_of(options);

    if (!current) {
        text::AddText request{entry.words, start.value_or(0), seconds.value_or(3), *typewriter, style.position, style};
        collect(text::add_text(plan, request), entry.line, errors, applied);
        return;
    }
    restyle(plan, *seen, entry, style, errors, applied);

    text::EditText request;
    request.id = current->alias;
    bool changed = false;
    if (entry.words != seen->text) {
        request.text = entry.words;
        changed = true;
    }
    if (start) {
        // Seconds are compared with what the view that was read said; a sentence id names where that sentence
        // is now.
        const bool moved =
            startSeconds ? time_changed(seen->start, *startSeconds < 0 ? *startSeconds + read.duration : *startSeconds)
                         : time_changed(current->start, *start < 0 ? *start + plan.length() : *start);
        if (moved) {
            request.start = *start;
            changed = true;
        }
    }
    if (seconds && time_changed(seen->seconds, *seconds)) {
        request.seconds = *seconds;
        changed = true;
    }
    if (typewriter->on &&
        (!seen->typewriter ||
         (std::abs(*seen->typewriter - typewriter->characters_per_second) >= kTimeTolerance &&
          view::seconds_text(*seen->typewriter) != view::seconds_text(typewriter->characters_per_second)))) {
        request.typewriter = *typewriter;
        changed = true;
    } else if (!typewriter->on && seen->typewriter) {
        request.typewriter = ops::Typewriter{};
        changed = true;
    }
    if (changed) collect(text::edit_text(plan, plan.refresh(), request), entry.line, errors, applied);
}

}  // namespace

SentenceIndex::SentenceIndex(const view::ProjectView& view) {
    for (const auto& clip : view.clips)
        for (const auto& sentence : clip.sentences) m_by_alias.try_emplace(sentence.alias, &sentence, &clip);
}

const view::ViewSentence* SentenceIndex::sentence(std::string_view alias) const {
    const auto found = m_by_alias.find(alias);
    return found == m_by_alias.end() ? nullptr : found->second.first;
}

const view::ViewClip* SentenceIndex::clip_of(std::string_view alias) const {
    const auto found = m_by_alias.find(alias);
    return found == m_by_alias.end() ? nullptr : found->second.second;
}

std::expected<void, std::string> arrange_clips(plan::Plan& plan, const view::ProjectView& start,
                                               const SentenceIndex& index, const std::vector<EditedClip>& clips,
                                               std::uint32_t clips_line, Applied& applied) {
    std::map<std::string, arrange::ClipSettings, std::less<>> settings;
    for (const auto& clip : start.clips) settings.emplace(clip.alias, arrange::settings_of(clip));
    std::set<std::string, std::less<>> seen;
    // The say line of each sentence: a refusal about a sentence points at it, a second use at both.
    std::map<std::string, std::uint32_t, std::less<>> say_lines;
    std::vector<arrange::ArrangementBlock> wanted;
    for (const auto& clip : clips) {
        arrange::ArrangementBlock block;
        for (std::size_t i = 0; i < clip.says.size(); ++i) {
            const EditedSay say = clip.says[i];
            const auto* sentence = index.sentence(say.id);
            if (!sentence) continue;
            if (auto [first, added] = say_lines.emplace(sentence->alias, say.line); !added)
                return std::unexpected(line_text(say.line) + sentence->alias + " appears twice (also on line " +
                                       std::to_string(first->second) +
                                       "); a sentence can be used once. Keep one of the two say lines.");
            block.sentences.push_back(view::key_of(*sentence));
        }
        const bool first_of_id = seen.insert(clip.id).second;
        if (auto own = settings.find(clip.id); first_of_id && own != settings.end()) {
            block.settings = own->second;
        } else if (!clip.says.empty()) {
            if (const auto* holder = index.clip_of(clip.says.front().id))
                block.settings = arrange::settings_of(*holder);
        }
        if (std::holds_alternative<parse::Object>(clip.options.data)) {
            if (const double* volume = number_of(field(clip.options, "volume"));
                volume && view::volume_text(*volume) != view::volume_text(block.settings.volume))
                block.settings.volume = *volume;  // a volume that writes as before keeps its exact value
            if (const bool* sound = bool_of(field(clip.options, "sound"))) block.settings.sound = *sound;
            if (const bool* picture = bool_of(field(clip.options, "picture"))) block.settings.picture = *picture;
        }
        if (block.sentences.empty()) {
            const auto* kept = clip_named(start, clip.id);
            if (!kept || !kept->sentences.empty()) continue;
            block.clip = kept->segment_id;
        }
        wanted.push_back(std::move(block));
    }
    // The arrangement as it was read, which the word edits before leave as it is: nothing to view again.
    if (arrange::changes_nothing(start, wanted)) return {};
    const std::size_t before = plan.commands().size();
    auto arranged = arrange::rearrange(plan, wanted);
    if (!arranged) {
        // A sentence's own refusal begins with its id.
        std::string message = std::move(arranged).error();
        const auto said = say_lines.find(std::string_view(message).substr(0, message.find(' ')));
        return std::unexpected(with_line(said != say_lines.end() ? said->second : clips_line, std::move(message)));
    }
    if (plan.commands().size() != before) applied.push_back(arranged->empty() ? "Clip arrangement" : *arranged);
    return {};
}

void title_and_captions(plan::Plan& plan, const view::ProjectView& start, const parse::Value& project,
                        std::uint32_t project_line, Messages& errors, Applied& applied) {
    if (const std::string* title = string_of(field(project, "title")); title && *title != start.title)
        collect(plan::rename(plan, *title), member_line(project, "title", project_line), errors, applied);
    if (const bool* captions = bool_of(field(project, "captions")); captions && *captions != start.captions)
        collect(captions::captions_op(plan, *captions), member_line(project, "captions", project_line), errors,
                applied);
}

void apply_texts(plan::Plan& plan, const view::ProjectView& start, const parse::Value& project,
                 std::uint32_t project_line, Messages& errors, Applied& applied, Applied& notes) {
    const parse::Value* list = field(project, "texts");
    if (!list || !std::holds_alternative<parse::Array>(list->data)) {
        // A view read back without its texts list keeps every text, as one without an overlays list keeps
        // the overlays: only an explicitly empty list removes them.
        if (!plan.shared_view()->texts.empty()) notes.emplace_back("texts list missing; texts left unchanged");
        return;
    }
    const std::vector<EditedText> entries = read_texts(project, errors);
    // No text then or now (the edits before add none): the view after them need not be made.
    if (entries.empty() && start.texts.empty()) return;
    const std::shared_ptr<const view::ProjectView> shared = plan.shared_view();  // whole while held
    const view::ProjectView& now = *shared;
    std::set<std::string, std::less<>> kept;
    for (const auto& entry : entries)
        if (entry.id && text_named(now, *entry.id)) kept.insert(*entry.id);
    for (const auto& text : now.texts) {
        if (kept.contains(text.alias)) continue;
        std::vector<edit::Command> removals;
        for (const auto& id : text.overlay_ids) removals.push_back(edit::Command{edit::Command::Remove{id}});
        apply_step(plan, std::move(removals), member_line(project, "texts", project_line), "Removing " + text.alias,
                   errors, applied);
    }
    for (const auto& entry : entries) apply_text(plan, start, entry, errors, applied);
}

void apply_overlays(plan::Plan& plan, const view::ProjectView& start, const parse::Value& project,
                    std::uint32_t project_line, Messages& errors, Applied& applied, Applied& notes) {
    const auto named = overlay_ids(project);
    // No overlay then, so none now (the edits before add none): nothing to remove or to note.
    if (start.overlays.empty()) return;
    const std::shared_ptr<const view::ProjectView> shared = plan.shared_view();  // whole while held
    const view::ProjectView& now = *shared;
    if (!named) {
        if (!now.overlays.empty()) notes.emplace_back("overlays list missing; media overlays left unchanged");
        return;
    }
    std::set<std::string, std::less<>> listed_before;
    for (const auto& overlay : start.overlays) listed_before.insert(overlay.overlay_id);
    for (const auto& overlay : now.overlays)
        if (listed_before.contains(overlay.overlay_id) && std::ranges::find(*named, overlay.alias) == named->end())
            apply_step(plan, {edit::Command{edit::Command::Remove{overlay.overlay_id}}},
                       member_line(project, "overlays", project_line), "Removing " + overlay.alias, errors, applied);
}

}  // namespace tessary::agent::diff::detail
