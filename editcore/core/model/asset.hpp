#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "editcore/core/model/compact_text.hpp"
#include "editcore/core/time/media_time.hpp"

namespace tessary::timeline {

enum class AssetKind { video, image };
// 360-degree projections of a video source; a dual-fisheye source must be prepared before it is placed.
enum class Projection { equirectangular, insta360_dual_fisheye };
enum class LocatorKind { external, relative };

// The document's name of each enumerator.
[[nodiscard]] constexpr std::string_view wire_name(AssetKind kind) {
    return kind == AssetKind::video ? "video" : "image";
}
[[nodiscard]] constexpr std::string_view wire_name(Projection projection) {
    return projection == Projection::equirectangular ? "equirectangular" : "insta360_dual_fisheye";
}
[[nodiscard]] constexpr std::string_view wire_name(LocatorKind kind) {
    return kind == LocatorKind::external ? "external" : "relative";
}

// Where a media file lies: an absolute path, or a path inside the project folder.
struct Locator {
    LocatorKind kind = LocatorKind::relative;
    CompactText path;

    friend bool operator==(const Locator&, const Locator&) = default;
};

// One media source of the project. Its position in `Project::assets` is its asset index.
struct Asset {
    CompactText id;
    CompactText name;
    AssetKind kind = AssetKind::video;
    Locator locator;
    time::MediaTime duration;  // positive for a video, exactly zero for an image
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool has_audio = false;
    std::optional<CompactText> content_hash;  // SHA-256 of the file, lowercase hexadecimal
    std::optional<Projection> projection;

    friend bool operator==(const Asset&, const Asset&) = default;
};

}  // namespace tessary::timeline
