/*
 * Maps each icon role to its raw name, symbol names, label and icon file through one constant
 * table. Lookups by role index the table directly, which works only while the rows stand in
 * enumerator order; a compile-time check holds them to it. Lookups by text scan the rows from the
 * top, so the first match wins. The views and spans handed out refer to constant static data and
 * stay valid for the whole run.
 */
#include "QuorvelUI/core/native_icon.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace tessary::ui {
namespace {

// The views refer to string literals, so a row owns nothing and the table can be built at compile
// time.
struct IconRow {
    NativeIcon icon;
    std::string_view raw;
    // Filled from the front without gaps, because symbol_count is used as the length of a prefix.
    // The first slot is the main name and must not be empty.
    std::array<std::string_view, 3> symbols;  // unused slots stay empty
    std::string_view label;
    std::string_view file;
};

// A new role needs its row at the position of its enumerator. Symbol names may repeat between
// rows: "plus" is the main name of both add and zoomIn, so row order also decides which role a
// name leads back to.
constexpr IconRow kRows[] = {
    {NativeIcon::add, "add", {"plus"}, "Add", "list-add-symbolic.svg"},
    {NativeIcon::newDocument, "newDocument", {"doc.badge.plus", "plus"}, "New document", "document-new-symbolic.svg"},
    {NativeIcon::openFolder, "openFolder", {"folder"}, "Open folder", "folder-open-symbolic.svg"},
    {NativeIcon::addToCollection,
     "addToCollection",
     {"rectangle.stack.badge.plus", "plus"},
     "Add to collection",
     "tab-new-symbolic.svg"},
    {NativeIcon::preview, "preview", {"play.rectangle", "play.fill"}, "Preview", "video-display-symbolic.svg"},
    {NativeIcon::layers, "layers", {"square.on.square", "square"}, "Layers", "edit-copy-symbolic.svg"},
    {NativeIcon::locateFile,
     "locateFile",
     {"doc.text.magnifyingglass", "magnifyingglass"},
     "Locate file",
     "folder-saved-search-symbolic.svg"},
    {NativeIcon::link, "link", {"link"}, "Link", "mail-attachment-symbolic.svg"},
    {NativeIcon::info, "info", {"info.circle", "info"}, "Information", "help-about-symbolic.svg"},
    {NativeIcon::text, "text", {"textformat", "character"}, "Text", "insert-text-symbolic.svg"},
    {NativeIcon::chevronDown, "chevronDown", {"chevron.down"}, "Expand", "pan-down-symbolic.svg"},
    {NativeIcon::chevronUp, "chevronUp", {"chevron.up"}, "Collapse", "pan-up-symbolic.svg"},
    {NativeIcon::viewfinder, "viewfinder", {"viewfinder", "rectangle"}, "Viewfinder", "zoom-fit-best-symbolic.svg"},
    {NativeIcon::play, "play", {"play.fill"}, "Play", "media-playback-start-symbolic.svg"},
    {NativeIcon::pause, "pause", {"pause.fill"}, "Pause", "media-playback-pause-symbolic.svg"},
    {NativeIcon::zoomIn, "zoomIn", {"plus"}, "Zoom in", "zoom-in-symbolic.svg"},
    {NativeIcon::zoomOut, "zoomOut", {"minus"}, "Zoom out", "zoom-out-symbolic.svg"},
    {NativeIcon::split, "split", {"scissors"}, "Split", "edit-cut-symbolic.svg"},
    {NativeIcon::restore, "restore", {"arrow.uturn.backward", "arrow.backward"}, "Restore", "edit-undo-symbolic.svg"},
    {NativeIcon::redo, "redo", {"arrow.uturn.forward", "arrow.forward"}, "Redo", "edit-redo-symbolic.svg"},
    {NativeIcon::sidebarTrailing,
     "sidebarTrailing",
     {"sidebar.trailing", "sidebar.right"},
     "Sidebar",
     "sidebar-show-right-symbolic.svg"},
    {NativeIcon::transcript,
     "transcript",
     {"text.quote", "text.alignleft"},
     "Transcript",
     "format-justify-left-symbolic.svg"},
    {NativeIcon::library,
     "library",
     {"photo.on.rectangle.angled", "square.grid.2x2"},
     "Library",
     "view-grid-symbolic.svg"},
    {NativeIcon::photo, "photo", {"photo"}, "Photo", "image-x-generic-symbolic.svg"},
    {NativeIcon::film, "film", {"film"}, "Video", "video-x-generic-symbolic.svg"},
    {NativeIcon::eye, "eye", {"eye"}, "Show picture", "view-reveal-symbolic.svg"},
    {NativeIcon::eyeSlash, "eyeSlash", {"eye.slash"}, "Hide picture", "view-conceal-symbolic.svg"},
    {NativeIcon::speaker,
     "speaker",
     {"speaker.wave.2", "speaker.wave.2.fill", "speaker"},
     "Sound",
     "audio-volume-high-symbolic.svg"},
    {NativeIcon::speakerLow, "speakerLow", {"speaker.wave.1"}, "Low volume", "audio-volume-low-symbolic.svg"},
    {NativeIcon::speakerSlash,
     "speakerSlash",
     {"speaker.slash", "speaker.slash.fill"},
     "Muted",
     "audio-volume-muted-symbolic.svg"},
    {NativeIcon::stop, "stop", {"stop.circle.fill", "stop.fill"}, "Stop", "media-playback-stop-symbolic.svg"},
    {NativeIcon::warning,
     "warning",
     {"exclamationmark.triangle.fill", "exclamationmark.triangle"},
     "Warning",
     "dialog-warning-symbolic.svg"},
    {NativeIcon::error, "error", {"xmark.octagon.fill", "xmark.octagon"}, "Error", "dialog-error-symbolic.svg"},
    {NativeIcon::send, "send", {"arrow.up.circle.fill", "arrow.up"}, "Send", "go-up-symbolic.svg"},
    {NativeIcon::arrowDown,
     "arrowDown",
     {"arrow.down", "arrow.down.circle.fill"},
     "Jump to latest",
     "go-down-symbolic.svg"},
    {NativeIcon::chat, "chat", {"quote.bubble", "bubble.left"}, "Chat", "chat-message-new-symbolic.svg"},
    {NativeIcon::camera, "camera", {"camera.aperture", "camera"}, "Camera", "camera-photo-symbolic.svg"},
    {NativeIcon::search, "search", {"magnifyingglass"}, "Search", "edit-find-symbolic.svg"},
    {NativeIcon::more, "more", {"ellipsis", "ellipsis.circle"}, "More", "view-more-horizontal-symbolic.svg"},
    {NativeIcon::close, "close", {"xmark", "xmark.circle.fill"}, "Close", "window-close-symbolic.svg"},
    {NativeIcon::checkmark, "checkmark", {"checkmark", "checkmark.circle.fill"}, "Done", "emblem-ok-symbolic.svg"},
    {NativeIcon::exportFile, "exportFile", {"square.and.arrow.up"}, "Export", "document-send-symbolic.svg"},
    {NativeIcon::microphone, "microphone", {"mic", "mic.fill"}, "Speech", "audio-input-microphone-symbolic.svg"},
    {NativeIcon::trash, "trash", {"trash"}, "Delete", "user-trash-symbolic.svg"},
    {NativeIcon::framing, "framing", {"crop"}, "Framing", "object-select-symbolic.svg"},
    {NativeIcon::sphere, "sphere", {"rotate.3d"}, "360° view", "object-rotate-right-symbolic.svg"},
    {NativeIcon::typewriter, "typewriter", {"wand.and.stars"}, "Typewriter", "input-keyboard-symbolic.svg"},
};

// Counts rows, not enumerators, so an enumerator and its row have to be added together.
constexpr std::size_t kRoleCount = std::size(kRows);

// Copies out the roles alone, since a span of NativeIcon needs them side by side and the rows keep
// them among other fields.
constexpr std::array<NativeIcon, kRoleCount> make_all() {
    std::array<NativeIcon, kRoleCount> all{};
    for (std::size_t i = 0; i < kRoleCount; ++i) all[i] = kRows[i].icon;
    return all;
}
constexpr std::array<NativeIcon, kRoleCount> kAll = make_all();

// If the rows of newDocument and openFolder changed places, index 1 would hold the enumerator with
// value 2 and the result would be false.
constexpr bool rows_follow_declaration_order() {
    for (std::size_t i = 0; i < kRoleCount; ++i)
        if (static_cast<std::size_t>(kRows[i].icon) != i) return false;
    return true;
}
// Stops the build on a misplaced row, which would otherwise give a role another role's label and
// file.
static_assert(rows_follow_declaration_order(), "icon rows must be indexed by their enumerator");

// No range check: the value must be a declared enumerator that has a row. Returns a reference into
// the table, which system_symbol_names relies on for the lifetime of its span.
const IconRow& row(NativeIcon icon) noexcept { return kRows[static_cast<std::size_t>(icon)]; }

// Counts the filled slots: 3 for speaker, 2 for preview, 1 for film.
std::size_t symbol_count(const IconRow& r) noexcept {
    return static_cast<std::size_t>(std::ranges::count_if(r.symbols, [](std::string_view s) { return !s.empty(); }));
}

}  // namespace

// Yields the roles in enumerator order.
std::span<const NativeIcon> all_native_icons() noexcept { return kAll; }

std::string_view raw_value(NativeIcon icon) noexcept { return row(icon).raw; }

// The inverse of raw_value. The comparison is exact and case-sensitive, so "add" is found and
// "Add", which is a label, gives none.
std::optional<NativeIcon> native_icon_from_raw(std::string_view raw) noexcept {
    for (const IconRow& r : kRows)
        if (r.raw == raw) return r.icon;
    return std::nullopt;
}

std::span<const std::string_view> system_symbol_names(NativeIcon icon) noexcept {
    const IconRow& r = row(icon);
    // Ends before the unused slots, so callers don't meet an empty name.
    return std::span<const std::string_view>(r.symbols.data(), symbol_count(r));
}

// The same name as the first element of system_symbol_names.
std::string_view system_symbol_name(NativeIcon icon) noexcept { return row(icon).symbols[0]; }

// Labels tell what the control does rather than what the icon looks like: chevronDown gives
// "Expand" and arrowDown "Jump to latest".
std::string_view default_label(NativeIcon icon) noexcept { return row(icon).label; }

// A bare file name; the caller supplies the folder.
std::string_view portable_file_name(NativeIcon icon) noexcept { return row(icon).file; }

// Not a full inverse of system_symbol_name: zoomIn gives "plus", and "plus" leads back to add,
// whose row comes first.
std::optional<NativeIcon> native_icon_for_symbol(std::string_view name) noexcept {
    // Unused slots are empty strings, so an empty name would match the spare slot of the first row
    // and come back as add.
    if (name.empty()) return std::nullopt;
    // Main names are searched through the whole table before the others. "play.fill" thus gives
    // play, although preview, an earlier row, lists it as its second name.
    for (const IconRow& r : kRows)
        if (r.symbols[0] == name) return r.icon;
    // Reached only by names that are no row's main name, such as "stop.fill", which gives stop.
    for (const IconRow& r : kRows)
        if (std::ranges::find(r.symbols, name) != r.symbols.end()) return r.icon;
    return std::nullopt;
}

}  // namespace tessary::ui
