#pragma once

#include "TessaryMedia/media_render_error.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace tessary::media {

// A font read from a file: its bytes, shared by every copy of the caption font that holds it. The layout
// registers it with the process's own font list on first use; the system's fonts are never changed.
class CaptionFontFace {
public:
    explicit CaptionFontFace(std::string bytes) : m_bytes(std::move(bytes)) {}
    [[nodiscard]] const std::string& bytes() const noexcept { return m_bytes; }

private:
    std::string m_bytes;
};

// The one font of a composition's captions and texts: the PostScript name the layout asks for and checks, where
// it came from, and the face when it was read from a file.
struct CaptionFont {
    std::string postScriptName;
    std::string provenance;
    std::shared_ptr<const CaptionFontFace> storedFace;

    // A bold font found among the installed fonts by name, for development.
    [[nodiscard]] static CaptionFont development();
    // The font in a file (a path, or a file:// URL): caption_font "The bundled caption font could not be read."
    // for any other URL, an unreadable or empty file, or one without a font or a PostScript name. Not cached.
    [[nodiscard]] static MediaResult<CaptionFont> fromFile(const std::string& location);
    // The shipped Nunito ExtraBold: <program>/../share/tessary/Fonts/Nunito-ExtraBold.ttf, else the build tree's
    // copy; caption_font "The bundled subtitle font is missing. Reinstall Tessary." when neither exists.
    [[nodiscard]] static MediaResult<CaptionFont> bundled();
    // bundled() looking in the given resource folder first (the application's share/tessary), then the build's.
    [[nodiscard]] static MediaResult<CaptionFont> bundled(const std::filesystem::path& resourceFolder);
};

// The PostScript name (name ID 6) of the first font in TrueType/OpenType bytes; empty when there is none.
[[nodiscard]] std::string font_postscript_name(const std::string& fontBytes);
// The same from a font's 'name' table alone.
[[nodiscard]] std::string name_table_postscript_name(const std::string& nameTable);

}  // namespace tessary::media
