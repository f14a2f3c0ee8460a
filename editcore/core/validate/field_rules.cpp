/*
 * Judges single values against fixed limits and turns a breach into a CoreError with a fixed code.
 * The functions keep no state and change nothing, so they can be called in any order. check_asset
 * combines several of them with rules that tie an asset's fields to its kind, and TRY_VOID hands
 * back the first failure, so the order of its lines decides which error a record with several
 * faults reports.
 */
#include "editcore/core/validate/field_rules.hpp"

#include <algorithm>
#include <cmath>

#include "base/try.hpp"

#include "editcore/core/text/unicode.hpp"
#include "editcore/core/time/media_time.hpp"

namespace tessary::validate {
namespace {

using text::AllowLineFeed;

bool is_unit_interval(double v) { return std::isfinite(v) && v >= 0 && v <= 1; }

Result<void> check_locator(const timeline::Locator& locator) {
    const std::string_view path = locator.path;
    // Emptiness is tested first because front() below needs at least one character.
    if (path.empty() || path.size() > 16'384 || text::has_control_character(path))
        return fail("invalid_project", "Asset path is empty, too long, or contains control characters");
    if (locator.kind == timeline::LocatorKind::external) {
        if (path.front() != '/') return fail("invalid_project", "External asset paths must be absolute");
        return ok();
    }
    // A leading slash or any backslash settles the matter, and the loop is then skipped.
    bool escapes = path.front() == '/' || path.find('\\') != std::string::npos;
    // The bound includes path.size() so that a trailing slash yields a last, empty piece: for "a/"
    // the second round starts at 2 and finds nothing there. "a/b" ends with begin at 4, past its
    // size of 3.
    for (std::size_t begin = 0; !escapes && begin <= path.size();) {
        // find gives npos, the largest value, when no slash is left, so min picks the end of the
        // path.
        std::size_t end = std::min(path.find('/', begin), path.size());
        std::string_view piece(path.data() + begin, end - begin);
        // Any ".." is refused, even in "a/../b", which would resolve inside the project; "a//b"
        // fails on its empty piece.
        escapes = piece.empty() || piece == "..";
        begin = end + 1;
    }
    if (escapes) return fail("invalid_project", "Relative asset paths must stay within the project");
    return ok();
}

}  // namespace

Result<void> check_id(std::string_view id) {
    if (id.empty() || id.size() > 256 || text::has_control_character(id))
        return fail("invalid_project", "IDs must contain 1 to 256 bytes without control characters");
    return ok();
}

Result<void> check_title(std::string_view title) {
    // An empty title equals its own trimmed form, so it is the blank test that must refuse it.
    if (title.size() > 256 || text::is_blank(title) || text::trim_white_space(title) != title ||
        text::has_control_character(title))
        return fail("invalid_title", "A video title must be 1 to 256 bytes of trimmed text without control characters");
    return ok();
}

Result<void> check_label_text(std::string_view text, std::string_view label) {
    if (text.size() > 1024 || text::is_blank(text) || text::has_control_character(text))
        return fail("invalid_project", std::string(label) + " is empty, too long, or contains control characters");
    return ok();
}

Result<void> check_content_hash(std::string_view hash) {
    bool valid = hash.size() == 64;
    // Uppercase digits are refused, which leaves one spelling per digest.
    for (char c : hash) valid = valid && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!valid) return fail("invalid_project", "contentHash must be lowercase SHA-256 hexadecimal");
    return ok();
}

// Both limits are needed, as a grapheme can span many bytes: 2000 graphemes of 33 bytes are 66,000
// bytes and fail on size.
Result<void> check_text(std::string_view text) {
    // The byte limit goes first so that grapheme segmentation never runs over an oversized text.
    if (text.size() > 65'536 || text::is_blank(text) || text::has_control_character(text, AllowLineFeed::yes) ||
        text::grapheme_count(text) > 2000)
        return fail("invalid_project",
                    "Text must contain 1 to 2000 graphemes without control characters except newlines");
    return ok();
}

Result<void> check_replacement(std::string_view text) {
    // Empty is a meaningful value here, so it must return before the blank test.
    if (text.empty()) return ok();
    if (text::is_blank(text) || text::has_control_character(text) || text::grapheme_count(text) > 160)
        return fail("invalid_correction",
                    "Replacement must be empty (hidden in captions) or up to 160 grapheme clusters of text without "
                    "line breaks; use Cut to remove speech");
    return ok();
}

Result<void> check_volume(double volume) {
    if (!is_unit_interval(volume)) return fail("invalid_project", "Volume must be finite and within [0,1]");
    return ok();
}

Result<void> check_caption_coordinate(double coordinate) {
    if (!is_unit_interval(coordinate))
        return fail("invalid_project", "Caption coordinates must be finite and within [0,1]");
    return ok();
}

Result<void> check_safe_integer(std::uint64_t value, std::string_view label) {
    // The limit is cast to unsigned, not the value to signed: a value above 2^63 would turn
    // negative and pass.
    if (value > static_cast<std::uint64_t>(time::kMaxSafeInteger))
        return fail("invalid_project", std::string(label) + " must be a JavaScript-safe integer");
    return ok();
}

Result<void> check_typewriter_speed(double characters_per_second) {
    // NaN is caught by isfinite alone, since both comparisons are false for it. 240 itself passes.
    if (!std::isfinite(characters_per_second) || characters_per_second <= 0 || characters_per_second > 240)
        return fail("invalid_project", "Typewriter speed must be finite and in (0,240]");
    return ok();
}

Result<void> check_asset(const timeline::Asset& asset) {
    TRY_VOID(check_id(asset.id));
    TRY_VOID(check_label_text(asset.name, "Asset name"));
    if (asset.width == 0 || asset.height == 0) return fail("invalid_project", "Asset dimensions must be positive");
    // Kind decides what duration means: an image must have none, while any other kind needs a
    // numerator of at least 1, so even 1/600000 passes.
    if (asset.kind == timeline::AssetKind::image) {
        if (!asset.duration.is_zero() || asset.has_audio)
            return fail("invalid_project", "An image has zero source duration and no audio");
        if (asset.projection) return fail("invalid_project", "A projection requires a video asset");
    } else if (asset.duration.value < 1) {
        return fail("invalid_project", "A video must have a positive duration");
    }
    TRY_VOID(check_locator(asset.locator));
    // The hash is optional: an absent one is accepted, a present one must be well formed.
    if (asset.content_hash) TRY_VOID(check_content_hash(*asset.content_hash));
    return ok();
}

// Returns the bare error, not a Result; check_unique_ids wraps it in std::unexpected.
CoreError duplicate_id(std::string_view kind_word, std::string_view id) {
    return CoreError::invalid_project("Duplicate " + std::string(kind_word) + " ID: " + std::string(id));
}

}  // namespace tessary::validate
