#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessary::ui {

// Longest custom title kept, in UTF-8 bytes.
inline constexpr std::size_t kCustomTitleMaxBytes = 256;

// A file name without its last extension ("interview.mov" gives "interview"); a name that would become empty
// (".mov") stays as it is.
[[nodiscard]] std::string file_display_name(std::string_view file_name);

// Turns typed text into the custom title to store for a video whose file is `file_name`: control characters become
// spaces, the ends are trimmed, the text is cut to 256 bytes at a character boundary and trimmed again. Empty text,
// or text equal to the file's display name (exact, case-sensitive), gives none: the video shows its file name.
[[nodiscard]] std::optional<std::string> custom_title(std::string_view typed, std::string_view file_name);

// What the rename rule needs to know of one video of the open project.
struct TitledAsset {
    std::string id;
    std::string name;                       // file name with extension
    std::optional<std::string> assetTitle;  // the project's stored custom title, as stored
};

// The set-asset-title command a rename produces: `title` none removes the custom title.
struct SetAssetTitle {
    std::string assetId;
    std::optional<std::string> title;
    friend bool operator==(const SetAssetTitle&, const SetAssetTitle&) = default;
};

// The command for a finished rename of `asset_id` to `typed`, or none when the project has no such asset or the
// custom title would not change (a stored title is compared trimmed, and a blank one counts as none).
[[nodiscard]] std::optional<SetAssetTitle> rename_command(std::span<const TitledAsset> assets,
                                                          std::string_view asset_id, std::string_view typed);

// Trims Unicode white space and line breaks at both ends of UTF-8 text.
[[nodiscard]] std::string trim_white_space(std::string_view text);

}  // namespace tessary::ui
