#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json_value.hpp"
#include "project-model/media_time.hpp"

namespace tessary::model {

// Where an asset's file lives: "relative" to the project folder, or "external" at an absolute path.
struct Locator {
    std::string kind;
    std::string path;

    // The file location: an external absolute path exactly as written; a relative path inside projectFolder,
    // standardised and with symbolic links resolved. invalidProject for any other kind (exact, case-sensitive),
    // an external path that is not absolute, a relative path that is absolute, has no project folder or does
    // not lie strictly inside it after ".." parts and links are resolved, and any path holding a NUL byte.
    [[nodiscard]] Result<std::filesystem::path> resolve(
        const std::optional<std::filesystem::path>& projectFolder) const;

    friend bool operator==(const Locator&, const Locator&) = default;
};

// One media source registered in a project, as the edit core wrote it.
struct Asset {
    std::string id;
    std::string name;
    std::string kind;  // "video" or "image"
    Locator locator;
    MediaTime duration;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool hasAudio = false;
    std::optional<std::string> contentHash;
    std::optional<std::string> projection;  // 360-degree layout; absent for flat media

    // name without its path extension ("Clip.final.mp4" gives "Clip.final"); name itself when that is empty.
    [[nodiscard]] static std::string fileDisplayName(std::string_view name);
    [[nodiscard]] std::string fileDisplayName() const { return fileDisplayName(name); }

    friend bool operator==(const Asset&, const Asset&) = default;
};

[[nodiscard]] platform::JsonValue to_json(const Locator& locator);
[[nodiscard]] platform::JsonValue to_json(const Asset& asset);

}  // namespace tessary::model
