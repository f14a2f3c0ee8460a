/*
 * Turns the name typed for a video into the title to store, and into a command when that changes
 * something. rename_command finds the asset, custom_title cleans the typed text, and the result is
 * compared with the trimmed stored title. Text is handled as UTF-8 by decoded scalars, while
 * slices are taken from the original bytes. An absent title means the file name is shown; an
 * absent command means there is nothing to do.
 */
#include "QuorvelUI/core/custom_title.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

namespace tessary::ui {
namespace {

// Offset and length point back into the decoded text, so callers can copy the source bytes instead
// of encoding the value again.
struct Scalar {
    char32_t value;
    std::size_t offset;  // byte offset in the text
    std::size_t length;  // bytes
};

// Decodes UTF-8; a malformed byte counts as one scalar U+FFFD so nothing is dropped silently.
std::vector<Scalar> decode(std::string_view text) {
    std::vector<Scalar> scalars;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the length; 0 marks a byte that can't start a character,
        // such as a stray continuation byte.
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xe  ? 3
                             : (lead >> 3) == 0x1e ? 4
                                                   : 0;
        char32_t value = length == 1 ? lead : length == 2 ? lead & 0x1f : length == 3 ? lead & 0x0f : lead & 0x07;
        // The size test comes first so that a sequence cut off at the end is never read past the
        // text.
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xc0) == 0x80;
            // Each continuation byte adds six bits: e2 82 ac starts as 2, becomes 130, then 8364,
            // which is U+20AC.
            value = (value << 6) | (next & 0x3f);
        }
        // Advancing by one byte only lets decoding resume at the very next byte, which may start a
        // good character.
        if (!valid) {
            length = 1;
            value = 0xfffd;
        }
        scalars.push_back({value, i, length});
        i += length;
    }
    return scalars;
}

// Includes the no-break space U+00A0; the zero-width space U+200B lies outside these ranges and is
// kept.
bool is_white_space_or_line_break(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Works on scalars because U+0080 to U+009F take two bytes in UTF-8.
bool is_control(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

// The longest prefix of at most `max_bytes` bytes that ends on a grapheme-cluster boundary.
std::string cut_to_bytes(const std::string& text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> graphemes(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !graphemes) {
        // Without ICU's data the cut falls back to a scalar boundary, still valid UTF-8.
        std::size_t end = 0;
        for (const Scalar& s : decode(text)) {
            if (s.offset + s.length > max_bytes) break;
            end = s.offset + s.length;
        }
        return text.substr(0, end);
    }
    graphemes->setText(unicode);
    std::string best;
    int32_t previous = graphemes->first();
    // Boundaries count UTF-16 units but the limit counts UTF-8 bytes, so each cluster is converted
    // back and measured before it is added. A first cluster longer than the limit gives an empty
    // result.
    for (int32_t boundary = graphemes->next(); boundary != icu::BreakIterator::DONE; boundary = graphemes->next()) {
        std::string cluster;
        unicode.tempSubString(previous, boundary - previous).toUTF8String(cluster);
        if (best.size() + cluster.size() > max_bytes) break;
        best += cluster;
        previous = boundary;
    }
    return best;
}

}  // namespace

std::string trim_white_space(std::string_view text) {
    const std::vector<Scalar> scalars = decode(text);
    auto first =
        std::ranges::find_if_not(scalars, [](const Scalar& s) { return is_white_space_or_line_break(s.value); });
    // All white space, or empty: the backward search below would find nothing to point at.
    if (first == scalars.end()) return {};
    auto last = std::find_if_not(scalars.rbegin(), scalars.rend(),
                                 [](const Scalar& s) { return is_white_space_or_line_break(s.value); });
    // For "  Talk  " first is at 2 and last at 5 with length 1, so 5 + 1 - 2 = 4 bytes are kept.
    return std::string(text.substr(first->offset, last->offset + last->length - first->offset));
}

std::string file_display_name(std::string_view file_name) {
    const std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(file_name);
    return std::string(file_name.substr(0, dot));
}

std::optional<std::string> custom_title(std::string_view typed, std::string_view file_name) {
    std::string cleaned;
    cleaned.reserve(typed.size());
    for (const Scalar& s : decode(typed)) {
        if (is_control(s.value))
            cleaned.push_back(' ');
        else
            cleaned.append(typed.substr(s.offset, s.length));
    }
    // Trimming first keeps leading blanks from using up the limit; trimming again removes blanks
    // that the cut left at the end.
    std::string title = trim_white_space(cut_to_bytes(trim_white_space(cleaned), kCustomTitleMaxBytes));
    if (title.empty() || title == file_display_name(file_name)) return std::nullopt;
    return title;
}

std::optional<SetAssetTitle> rename_command(std::span<const TitledAsset> assets, std::string_view asset_id,
                                            std::string_view typed) {
    const auto asset = std::ranges::find(assets, asset_id, &TitledAsset::id);
    if (asset == assets.end()) return std::nullopt;
    std::optional<std::string> wanted = custom_title(typed, asset->name);
    std::optional<std::string> current;
    if (asset->assetTitle) {
        std::string trimmed = trim_white_space(*asset->assetTitle);
        if (!trimmed.empty()) current = std::move(trimmed);
    }
    // Two absent titles compare equal, so typing the file name of an untitled video does nothing.
    // A stored "talk" on talk.mp4 does differ from the absent title that typing "talk" gives, and
    // is cleared.
    if (wanted == current) return std::nullopt;
    return SetAssetTitle{asset->id, std::move(wanted)};
}

}  // namespace tessary::ui
