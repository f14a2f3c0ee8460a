#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvelUI/core/native_icon.hpp"
#include "platform/sha256.hpp"

namespace tessary::ui {

// Why reading the kit's icon resources failed. `invalid_catalog` and `invalid_resource` are the kit's own checks;
// `file_system` and `json` carry the underlying error unchanged in `message`.
struct IconResourceError {
    enum class Code { invalid_catalog, invalid_resource, file_system, json };
    Code code;
    std::string message;  // diagnostic: what and where

    // The sentence shown to a person for the kit's own failures.
    [[nodiscard]] std::string user_description() const;
    friend bool operator==(const IconResourceError&, const IconResourceError&) = default;
};

template <class T> using IconResult = std::expected<T, IconResourceError>;

// The decoded icon catalogue (Icons/manifest.json). Keys not listed are ignored.
struct IconCatalog {
    struct Source {
        std::string repository;
        std::string revision;
        friend bool operator==(const Source&, const Source&) = default;
    };
    struct Icon {
        std::string role;
        std::vector<std::string> systemSymbols;
        std::string file;
        std::string upstreamPath;
        std::int64_t byteCount = 0;
        std::string sha256;
        friend bool operator==(const Icon&, const Icon&) = default;
    };
    struct Notice {
        std::string file;
        std::string upstreamPath;
        std::int64_t byteCount = 0;
        std::string sha256;
        friend bool operator==(const Notice&, const Notice&) = default;
    };
    std::int64_t version = 0;
    Source source;
    std::vector<Icon> icons;
    std::vector<Notice> notices;
    friend bool operator==(const IconCatalog&, const IconCatalog&) = default;
};

// What a catalogue must match: the digest of the whole catalogue file and where its icons come from.
struct IconCatalogPins {
    std::string catalog_sha256;  // 64 lower-case hex digits
    std::string repository;
    std::string revision;
};

namespace portable_icons {

inline constexpr std::string_view kBundleName = "QuorvelUI_QuorvelUI.bundle";
inline constexpr std::string_view kIconFolder = "adwaita/";  // prefix of every icon entry's `file`
inline constexpr std::size_t kCatalogMaxBytes = 32768;
inline constexpr std::size_t kIconMaxBytes = 16384;

// The pins of the catalogue this build ships (the icon package and version it was made from).
[[nodiscard]] const IconCatalogPins& pinned() noexcept;

// SHA-256 of `bytes` as 64 lower-case hex digits: the application's one digest helper.
using platform::sha256_hex;

// Reads `relative` (one or two non-empty pieces joined by "/", none "." or "..", no backslash) below `root`, refusing
// symbolic links at every step, non-regular files, empty files and files over `max_bytes`: `invalid_resource`.
[[nodiscard]] IconResult<std::string> read_resource(std::string_view relative, std::size_t max_bytes,
                                                    const std::filesystem::path& root);

// The "Icons" folder of the bundle at `bundle`: both must be real folders, not links, else `invalid_resource`.
[[nodiscard]] IconResult<std::filesystem::path> validated_icons_directory(const std::filesystem::path& bundle);

// Finds the kit's bundle for a program in `program_dir` (the folder of the executable) with an optional resources
// folder: an ".app" program needs its resources folder; otherwise the first existing of resources, program folder
// and the program folder's parent, each with the bundle's name appended. None found: `invalid_resource`.
[[nodiscard]] IconResult<std::filesystem::path> icons_directory(const std::filesystem::path& program_dir,
                                                                const std::optional<std::filesystem::path>& resources);

// The icons folder of the running program: its own folder, with "../share/tessary" as its resources folder.
[[nodiscard]] IconResult<std::filesystem::path> default_icons_directory();

// Reads and checks a catalogue in `icons_dir` against `pins`: digest first, then version 1, the source, one entry
// per role. Any failed check is `invalid_catalog`; read and JSON errors pass through.
[[nodiscard]] IconResult<IconCatalog> load_catalog(const std::filesystem::path& icons_dir, const IconCatalogPins& pins);

// The process's catalogue: loaded and checked once from the default folder on first need, then kept (a failure too).
[[nodiscard]] const IconResult<IconCatalog>& catalog();

// The verified SVG bytes of `icon` from `catalog` in `icons_dir`: the entry must fit its role and its byte count
// (`invalid_catalog`), and the file its size and digest (`invalid_resource`). Read afresh on every call.
[[nodiscard]] IconResult<std::string> portable_svg_data(NativeIcon icon, const IconCatalog& catalog,
                                                        const std::filesystem::path& icons_dir);

// The same from the process's catalogue and default folder.
[[nodiscard]] IconResult<std::string> portable_svg_data(NativeIcon icon);

}  // namespace portable_icons
}  // namespace tessary::ui
