#pragma once

#include "TessaryProject/library/library_item.hpp"

// What kind of source a library row is: the library pane's tiles, footer and menus offer what each kind allows.
namespace tessary::app {

// A source whose file is missing or changed: its file is never read and it cannot go on the reel.
[[nodiscard]] inline bool is_unreachable_source(const project::LibraryItem& item) {
    return item.state == "missing" || item.state == "sourceChanged";
}

// A 360° video stored equirectangular: it goes on the reel through a typed view.
[[nodiscard]] inline bool is_sphere_source(const project::LibraryItem& item) {
    return item.asset.projection == "equirectangular";
}

// A 360° camera's dual-fisheye original: prepared in the camera's own app and linked, never placed itself.
[[nodiscard]] inline bool is_camera_original(const project::LibraryItem& item) {
    return item.asset.projection == "insta360_dual_fisheye";
}

}  // namespace tessary::app
