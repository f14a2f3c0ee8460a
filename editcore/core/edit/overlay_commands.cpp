/*
 * Applies the overlay commands directly to the project passed in. New values are checked first,
 * the target is then looked up by id, and the write comes last, so a refused text or style change
 * leaves the overlay as it was. The text commands share find_text for the lookup, while adding and
 * updating share check_text_font_size.
 */
#include "editcore/core/edit/overlay_commands.hpp"

#include <cmath>
#include <string>

#include "base/try.hpp"
#include "editcore/core/edit/asset_commands.hpp"
#include "editcore/core/edit/font_size_bound.hpp"
#include "editcore/core/edit/placement_lookup.hpp"
#include "editcore/core/validate/field_rules.hpp"

namespace tessary::edit {
namespace {

using namespace timeline;

// The largest font size any output allows; a style change beyond it is refused before any lookup.
constexpr double kMaxFontSize = 1920;

// The text content of the first overlay with the id: unknown_placement when there is none, invalid_command
// with `media_message` when it shows media.
Result<OverlayContent::Text*> find_text(Project& project, std::string_view id, const char* media_message) {
    Overlay* overlay = find_overlay(project.overlays, id);
    if (overlay == nullptr) return std::unexpected(unknown_placement(id));
    if (!overlay->content.is_text()) return fail("invalid_command", media_message);
    // The pointer refers into project.overlays, so it must be used before anything adds or removes
    // overlays.
    return &overlay->content.text();
}

// The message names the bound of the current output even when the fixed limit caused the refusal:
// a size of 2000 on a 1080 square reports (0,1080].
std::unexpected<CoreError> bad_text_style(const Project& project) {
    return fail("invalid_project",
                "Text fontSize must be in (0," + font_size_bound_text(project.output) + "] and maxWidth in (0,1]");
}

// Zero is excluded and the upper bound is included, so a width of 1 passes; NaN and infinity fail.
bool is_in_bounds(double value, double upper) { return std::isfinite(value) && value > 0 && value <= upper; }

}  // namespace

Result<void> check_text_font_size(const Project& project, const OverlayContent& content,
                                  const OverlayContent* current) {
    if (!content.is_text()) return ok();
    double size = content.text().font_size;
    if (size <= font_size_bound(project.output)) return ok();
    // The match must be exact: on a 1080 square a text already at 1500 may stay at 1500, but
    // changing it to 1400 is refused although it gets smaller.
    if (current != nullptr && current->is_text() && current->text().font_size == size) return ok();
    return fail("invalid_project",
                "Text fontSize must be at most " + font_size_bound_text(project.output) + " for this output");
}

Result<void> execute(Project& project, const Command::AddOverlay& command) {
    if (command.asset) {
        const OverlayContent& content = command.overlay.content;
        // The content kind is tested before media() is read, and a mismatch is refused before the
        // asset is registered.
        if (!content.is_media() || content.media().asset_id != command.asset->id)
            return fail("invalid_command", "Supplied asset must match media overlay content");
        TRY_VOID(register_asset(project, *command.asset));
    }
    // This cannot fail after an asset was registered, because a supplied asset requires media
    // content, which passes the check.
    TRY_VOID(check_text_font_size(project, command.overlay.content, nullptr));
    project.overlays.push_back(command.overlay);
    return ok();
}

Result<void> execute(Project& project, const Command::UpdateOverlay& command) {
    Overlay* overlay = find_overlay(project.overlays, command.overlay.id);
    if (overlay == nullptr) return std::unexpected(unknown_placement(command.overlay.id));
    // Must run before the overwrite below, since it compares the new size with the one the overlay
    // still holds.
    TRY_VOID(check_text_font_size(project, command.overlay.content, &overlay->content));
    *overlay = command.overlay;
    return ok();
}

Result<void> execute(Project& project, const Command::SetText& command) {
    // A bad text is reported even when the id is unknown, because the value is checked before the
    // lookup.
    TRY_VOID(validate::check_text(command.text));
    OverlayContent::Text* text = TRY(find_text(project, command.id, "Text editing requires a text overlay"));
    text->text = command.text;
    return ok();
}

Result<void> execute(Project& project, const Command::SetTypewriter& command) {
    // An absent speed skips the check and later clears typewriter_cps, which turns the animation
    // off.
    if (command.characters_per_second) TRY_VOID(validate::check_typewriter_speed(*command.characters_per_second));
    OverlayContent::Text* text = TRY(find_text(project, command.id, "Typewriter requires a text overlay"));
    text->typewriter_cps = command.characters_per_second;
    return ok();
}

Result<void> execute(Project& project, const Command::SetTextStyle& command) {
    if (!command.font_size && !command.max_width)
        return fail("invalid_command", "set_text_style needs fontSize or maxWidth");
    // This first stage needs no overlay, so an out-of-range value with an unknown id gives
    // invalid_project, not unknown_placement.
    if ((command.font_size && !is_in_bounds(*command.font_size, kMaxFontSize)) ||
        (command.max_width && !is_in_bounds(*command.max_width, 1)))
        return bad_text_style(project);
    OverlayContent::Text* text = TRY(find_text(project, command.id, "Text style requires a text overlay"));
    if (command.font_size) {
        // The second stage needs the overlay's current size. On a 1080 square, 1200 passes the
        // fixed limit of 1920 but is refused here unless the text already has 1200. It precedes
        // both writes, so a refused size also leaves max_width alone.
        if (*command.font_size > font_size_bound(project.output) && *command.font_size != text->font_size)
            return bad_text_style(project);
        text->font_size = *command.font_size;
    }
    if (command.max_width) text->max_width = *command.max_width;
    return ok();
}

}  // namespace tessary::edit
