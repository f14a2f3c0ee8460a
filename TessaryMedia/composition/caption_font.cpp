/*
 * Locates the caption font, loads its bytes and reads from them the PostScript name that
 * identifies it. The bundled lookup chooses a path and hands it to the file loader, which finds
 * the 'name' table through the font's table directory and then picks one record of that table.
 * Offsets found in the bytes are checked against the size before they are followed. A file that
 * exists but cannot be used gives one common error, while a missing bundled font has its own
 * message.
 */
#include "TessaryMedia/composition/caption_font.hpp"

#include "project-model/tessary_resources.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tessary::media {

namespace {

constexpr const char* kFontFileName = "Nunito-ExtraBold.ttf";
// Font files are small; a larger file is not a caption font.
constexpr std::uintmax_t kMaxFontBytes = 64u << 20;

MediaRenderError unreadable_font() {
    return MediaRenderError{"caption_font", "The bundled caption font could not be read."};
}

// Big-endian, as font files are. The casts stop a byte of 0x80 or more from being sign-extended,
// and the caller must have checked that both bytes exist.
std::uint32_t read_u16(const std::string& bytes, std::size_t at) {
    return (static_cast<std::uint8_t>(bytes[at]) << 8) | static_cast<std::uint8_t>(bytes[at + 1]);
}
std::uint32_t read_u32(const std::string& bytes, std::size_t at) {
    return (read_u16(bytes, at) << 16) | read_u16(bytes, at + 2);
}

}  // namespace

std::string name_table_postscript_name(const std::string& table) {
    // Comparing with the space left, not with at + length, means the sum cannot wrap; the first
    // test keeps the subtraction from going below zero.
    const auto fits = [&](std::size_t at, std::size_t length) {
        return at <= table.size() && length <= table.size() - at;
    };
    if (!fits(0, 6)) return {};
    const std::uint32_t count = read_u16(table, 2);
    const std::size_t strings = read_u16(table, 4);
    std::string mac;
    for (std::uint32_t i = 0; i < count; ++i) {
        // A header of 6 bytes is followed by records of 12, so record 2 starts at byte 30. A
        // record list cut short gives no name, even when a Macintosh name was already found.
        const std::size_t record = 6 + 12 * static_cast<std::size_t>(i);
        if (!fits(record, 12)) return {};
        const std::uint32_t platform = read_u16(table, record), encoding = read_u16(table, record + 2);
        const std::uint32_t nameID = read_u16(table, record + 6), length = read_u16(table, record + 8);
        const std::size_t offset = strings + read_u16(table, record + 10);
        if (nameID != 6 || !fits(offset, length)) continue;
        // The first usable Windows name wins at once. A Macintosh name is only remembered, since a
        // Windows record may still follow it.
        if (platform == 3 && (encoding == 1 || encoding == 0) && length % 2 == 0) {
            // UTF-16BE; PostScript names are printable ASCII.
            std::string name;
            for (std::size_t at = offset; at < offset + length; at += 2) {
                const std::uint32_t unit = read_u16(table, at);
                if (unit < 33 || unit > 126) return {};
                name.push_back(static_cast<char>(unit));
            }
            if (!name.empty()) return name;
        } else if (platform == 1 && encoding == 0 && mac.empty()) {
            mac = table.substr(offset, length);
        }
    }
    // Bytes of 128 and up are refused whether char is signed or not: they are either negative or
    // above 126.
    for (char c : mac)
        if (c < 33 || c > 126) return {};
    return mac;
}

std::string font_postscript_name(const std::string& bytes) {
    // Every offset is checked against the size: the file is untrusted.
    const auto fits = [&](std::size_t at, std::size_t length) {
        return at <= bytes.size() && length <= bytes.size() - at;
    };
    std::size_t font = 0;
    if (!fits(0, 12)) return {};
    if (bytes.compare(0, 4, "ttcf") == 0) {
        if (!fits(0, 16)) return {};
        // In a collection the number at byte 12 is the offset of its first font; a plain font
        // starts at 0.
        font = read_u32(bytes, 12);
        if (!fits(font, 12)) return {};
    }
    const std::uint32_t tables = read_u16(bytes, font + 4);
    for (std::uint32_t i = 0; i < tables; ++i) {
        const std::size_t record = font + 12 + 16 * static_cast<std::size_t>(i);
        if (!fits(record, 16)) return {};
        if (bytes.compare(record, 4, "name") != 0) continue;
        // Table offsets count from the start of the file, in a collection too, so `font` is not
        // added.
        const std::size_t offset = read_u32(bytes, record + 8), length = read_u32(bytes, record + 12);
        if (!fits(offset, length)) return {};
        return name_table_postscript_name(bytes.substr(offset, length));
    }
    return {};
}

CaptionFont CaptionFont::development() {
    return CaptionFont{"DejaVuSans-Bold", "system font; bundled-font qualification pending", nullptr};
}

MediaResult<CaptionFont> CaptionFont::fromFile(const std::string& location) {
    std::string path = location;
    if (path.rfind("file://", 0) == 0)
        path = path.substr(7);
    else if (path.find("://") != std::string::npos || path.empty())
        return std::unexpected(unreadable_font());
    std::error_code error;
    // The size is checked before reading, so an oversized file is not loaded into memory.
    const auto size = std::filesystem::file_size(path, error);
    if (error || size == 0 || size > kMaxFontBytes) return std::unexpected(unreadable_font());
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return std::unexpected(unreadable_font());
    std::string name = font_postscript_name(bytes);
    if (name.empty()) return std::unexpected(unreadable_font());
    // The name was taken from the bytes above, before they are moved into the face here.
    return CaptionFont{std::move(name), std::filesystem::path(path).filename().string(),
                       std::make_shared<const CaptionFontFace>(std::move(bytes))};
}

MediaResult<CaptionFont> CaptionFont::bundled() {
    const auto& program = model::TessaryResources::programDirectory();
    // An empty folder skips the resource lookup and leaves the build tree's copy, if one is
    // configured.
    if (program.empty()) return bundled({});
    return bundled((program / ".." / "share" / "tessary").lexically_normal());
}

MediaResult<CaptionFont> CaptionFont::bundled(const std::filesystem::path& resourceFolder) {
    std::error_code error;
    if (!resourceFolder.empty()) {
        const auto candidate = resourceFolder / "Fonts" / kFontFileName;
        // A file that exists settles the matter: if it cannot be read, its error is returned and
        // the build's copy is not tried.
        if (std::filesystem::exists(candidate, error)) return fromFile(candidate.string());
    }
#ifdef TESSARY_BUILD_CAPTION_FONT
    const std::filesystem::path built = TESSARY_BUILD_CAPTION_FONT;
    if (std::filesystem::exists(built, error)) return fromFile(built.string());
#endif
    return std::unexpected(
        MediaRenderError{"caption_font", "The bundled subtitle font is missing. Reinstall Tessary."});
}

}  // namespace tessary::media
