/*
 * Answers questions about the titles and caption breaks held in a project, and builds the commands
 * that change them. The queries are const and the two command builders are static, so nothing here
 * edits a project; the builders only return a dictionary. Both displayTitle overloads take a
 * custom title from customTitle, which trims the stored entry at each call, so blanks may stay in
 * the map. Trimming goes over UTF-8 bytes with two helpers that measure one white-space character,
 * forwards and backwards.
 */
#include "project-model/project.hpp"

#include "project-model/edit_command.hpp"

#include <algorithm>

namespace tessary::model {
namespace {

// White space and line breaks as Unicode has them: ASCII blanks, NEL, NBSP, the U+2000 block, line and
// paragraph separators, narrow NBSP, medium mathematical space, ideographic space, and U+1680.
std::size_t whitespace_length_at(std::string_view text, std::size_t index) {
    // Where char is signed, 0xe2 would read as a negative number and equal none of the constants
    // below.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char c = byte(index);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    // index must be below text.size(). The longer cases check left first, so a sequence cut short
    // at the end is not read past it.
    std::size_t left = text.size() - index;
    if (c == 0xc2 && left >= 2 && (byte(index + 1) == 0x85 || byte(index + 1) == 0xa0)) return 2;
    if (c == 0xe1 && left >= 3 && byte(index + 1) == 0x9a && byte(index + 2) == 0x80) return 3;
    if (c == 0xe2 && left >= 3) {
        unsigned char b1 = byte(index + 1), b2 = byte(index + 2);
        // In valid UTF-8 b2 is at least 0x80, so this covers U+2000 to U+200A; U+200B (e2 80 8b)
        // is not trimmed.
        if (b1 == 0x80 && (b2 <= 0x8a || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf)) return 3;
        if (b1 == 0x81 && b2 == 0x9f) return 3;
    }
    if (c == 0xe3 && left >= 3 && byte(index + 1) == 0x80 && byte(index + 2) == 0x80) return 3;
    return 0;
}

// Length of a white-space character that ends at `end` (exclusive), or 0.
std::size_t whitespace_length_before(std::string_view text, std::size_t end) {
    // The length measured must equal the length tried, so that the character ends exactly at end.
    // With a space before the letter c3 a0, length 3 lands on the space, which measures 1 and does
    // not count.
    for (std::size_t length = 1; length <= 3 && length <= end; ++length)
        if (whitespace_length_at(text, end - length) == length) return length;
    return 0;
}

std::string_view trimmed(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = whitespace_length_at(text, begin);
        if (length == 0) break;
        begin += length;
    }
    std::size_t end = text.size();
    // Text of blanks alone leaves begin at the end, so this loop is skipped and the result is
    // empty.
    while (end > begin) {
        std::size_t length = whitespace_length_before(text, end);
        if (length == 0) break;
        end -= length;
    }
    return text.substr(begin, end - begin);
}

}  // namespace

std::optional<std::string> Project::customTitle(std::string_view assetId) const {
    if (!assetTitles) return std::nullopt;
    auto entry = assetTitles->find(std::string(assetId));
    if (entry == assetTitles->end()) return std::nullopt;
    std::string_view title = trimmed(entry->second);
    if (title.empty()) return std::nullopt;
    return std::string(title);
}

std::string Project::displayTitle(const Asset& asset) const {
    if (auto title = customTitle(asset.id)) return *title;
    return asset.fileDisplayName();
}

std::optional<std::string> Project::displayTitle(std::string_view assetId) const {
    auto asset = std::find_if(assets.begin(), assets.end(), [&](const Asset& a) { return a.id == assetId; });
    if (asset == assets.end()) return std::nullopt;
    return displayTitle(*asset);
}

bool Project::hasCaptionBreak(std::string_view transcriptId, std::string_view atomId) const {
    if (!captionBreaks) return false;
    return std::any_of(captionBreaks->begin(), captionBreaks->end(),
                       [&](const CaptionBreak& b) { return b.transcriptId == transcriptId && b.atomId == atomId; });
}

CommandDictionary Project::setAssetTitleCommand(std::string_view assetId, std::optional<std::string_view> title) {
    // An absent title stays distinct from an empty one, which is passed on as an empty string.
    return to_command(
        commands::SetAssetTitle{std::string(assetId), title ? std::optional<std::string>(*title) : std::nullopt});
}

CommandDictionary Project::setCaptionBreakCommand(std::string_view transcriptId, std::string_view atomId,
                                                  bool enabled) {
    return to_command(commands::SetCaptionBreak{std::string(transcriptId), std::string(atomId), enabled});
}

}  // namespace tessary::model
