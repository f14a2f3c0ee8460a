#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace tessary::ui {

// The kit's icon roles. The first nineteen are the kit's original roles; the rest are the roles the editor's views
// draw (toolbar, toggles, chat, library). Every role has a portable SVG in the pinned icon catalogue.
enum class NativeIcon {
    add,
    newDocument,
    openFolder,
    addToCollection,
    preview,
    layers,
    locateFile,
    link,
    info,
    text,
    chevronDown,
    chevronUp,
    viewfinder,
    play,
    pause,
    zoomIn,
    zoomOut,
    split,
    restore,
    redo,
    sidebarTrailing,
    transcript,
    library,
    photo,
    film,
    eye,
    eyeSlash,
    speaker,
    speakerLow,
    speakerSlash,
    stop,
    warning,
    error,
    send,
    arrowDown,
    chat,
    camera,
    search,
    more,
    close,
    checkmark,
    exportFile,
    microphone,
    trash,
    framing,
    sphere,
    typewriter,
};

// Every role in declaration order.
[[nodiscard]] std::span<const NativeIcon> all_native_icons() noexcept;

// The role's raw value, e.g. "zoomIn"; the text it is encoded as.
[[nodiscard]] std::string_view raw_value(NativeIcon icon) noexcept;

// The role with exactly this raw value (case-sensitive), or none.
[[nodiscard]] std::optional<NativeIcon> native_icon_from_raw(std::string_view raw) noexcept;

// The symbol names the role stands for, in order of preference (never empty). They are the names other parts of the
// editor were designed with, so a view can ask for "eye.slash" and get the matching role.
[[nodiscard]] std::span<const std::string_view> system_symbol_names(NativeIcon icon) noexcept;

// The first of the role's symbol names.
[[nodiscard]] std::string_view system_symbol_name(NativeIcon icon) noexcept;

// The role's English label of last resort ("Zoom in").
[[nodiscard]] std::string_view default_label(NativeIcon icon) noexcept;

// The role's SVG file name inside the catalogue's icon folder ("zoom-in-symbolic.svg").
[[nodiscard]] std::string_view portable_file_name(NativeIcon icon) noexcept;

// The role whose first symbol name is `name`, else the first role listing it at all, else none.
[[nodiscard]] std::optional<NativeIcon> native_icon_for_symbol(std::string_view name) noexcept;

}  // namespace tessary::ui
