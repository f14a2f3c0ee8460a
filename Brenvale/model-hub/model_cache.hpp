#pragma once

// The local model cache: one folder per repository below the models folder, its revision marker, adoption of
// folders from before the marker, completeness checks, validation of compiled models and deletions.

#include "Brenvale/model-hub/hub_error.hpp"
#include "Brenvale/model-hub/hub_listing.hpp"
#include "Brenvale/model-hub/name_set.hpp"
#include "Brenvale/model-hub/repo.hpp"
#include "model-runtime/model.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::brenvale {

// The marker that names the pinned revision a repository folder holds.
inline constexpr std::string_view kRevisionMarkerName = ".brenvale-revision";

// A model pack is code, so it is never looked for in a folder that other users can write to: without a per-user
// data folder there is no models folder at all.
inline constexpr std::string_view kNoPerUserModelFolder = "No per-user model folder (set XDG_DATA_HOME or HOME).";

namespace MLModelConfigurationUtils {
// A configuration with the given compute units and low-precision accumulation allowed.
[[nodiscard]] model_runtime::ModelConfiguration defaultConfiguration(model_runtime::ComputeUnits computeUnits);
// The per-user models folder, plus the repository's folder when one is given: $XDG_DATA_HOME/Brenvale/Models
// when XDG_DATA_HOME is an absolute path, else $HOME/.local/share/Brenvale/Models when HOME is one. Fails with
// a file error whose description is `kNoPerUserModelFolder` when neither names a folder (a relative one does
// not). Creates nothing.
[[nodiscard]] HubResult<std::filesystem::path> defaultModelsDirectory(std::optional<Repo> repo = std::nullopt);
}  // namespace MLModelConfigurationUtils

// Attributes of an item, without following a final symbolic link.
struct FileAttributes {
    std::filesystem::file_type type = std::filesystem::file_type::none;
    std::optional<std::int64_t> size;  // regular files only
};

// Bundles (".mlmodelc" folders; "" for the folder itself when it is one) and regular files of an unmarked
// repository folder, relative to it.
struct CacheInventory {
    std::set<std::string> bundles;
    std::set<std::string> files;
};

class Hasher;

namespace ModelHub {

void clearCache(Repo repo, const std::filesystem::path& directory);
// Removes the default models folder and ~/.cache/brenvale; failures are ignored.
void clearAllCaches();

// Makes the folder hold content of `revision`: kept when its marker names it (or, for "main", when it has no
// readable marker); otherwise emptied, made again and, for a pinned revision, marked.
[[nodiscard]] HubResult<void> prepareCacheDirectory(const std::filesystem::path& folder, std::string_view revision);
// The inventory of a folder without marker at a pinned revision; nothing for "main", a marked folder, or no
// folder at all.
[[nodiscard]] HubResult<std::optional<CacheInventory>> unmarkedCacheInventory(const std::filesystem::path& folder,
                                                                              std::string_view revision);
// Keeps what an unmarked folder holds correctly (same size and content identity as listed), deletes the rest
// with stale and partial files, and writes the marker.
[[nodiscard]] HubResult<void> adoptUnmarkedCache(const std::filesystem::path& folder, std::string_view revision,
                                                 const std::vector<RemoteFile>& remoteFiles,
                                                 std::optional<std::string_view> subdirectory);
// Whether the local file is the listed one: same size (when listed) and the listed digest.
[[nodiscard]] HubResult<bool> localFileMatches(const RemoteFile& remote, const std::filesystem::path& file);
// The lowercase hex digest of the file streamed in 1 MiB reads through the started hasher.
[[nodiscard]] HubResult<std::string> hashFile(const std::filesystem::path& file, Hasher& hasher);
[[nodiscard]] HubResult<std::optional<FileAttributes>> attributesIfPresent(const std::filesystem::path& item);
// Whether the error, or one it came from, says "no such file".
[[nodiscard]] bool isFileNotFound(const HubError& error);
[[nodiscard]] bool isMissing(std::string_view name, const std::filesystem::path& folder);
// Whether a required artifact must be (re)downloaded: a compiled model that does not validate or holds a
// ".partial" file; any other name that does not exist.
[[nodiscard]] bool isArtifactIncomplete(std::string_view name, const std::filesystem::path& folder);
// Fails with modelNotFound for the first missing name in sorted order.
[[nodiscard]] HubResult<void> requireFiles(const NameSet& names, const std::filesystem::path& folder);
// A compiled model must be a folder holding coremldata.bin; the failures are file errors naming `name`.
[[nodiscard]] HubResult<void> validateCompiledModel(const std::filesystem::path& model, std::string_view name);
// Creates the folder. A regular file that blocks its path is replaced only inside `modelsFolder` (the
// models folder itself included); one above it is a failure.
[[nodiscard]] HubResult<void> ensureDirectory(const std::filesystem::path& folder,
                                              const std::filesystem::path& modelsFolder);
// Removes each entry with its partial files; never fails (failures are logged).
void deleteCorruptedEntries(const std::vector<std::string>& paths, const std::filesystem::path& folder);
void deleteCorruptedCache(const std::filesystem::path& folder);
// "<path> (<local>/<listed> bytes)" for each listed file whose local copy is smaller, sorted.
[[nodiscard]] std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& remoteFiles,
                                                       const std::filesystem::path& folder,
                                                       std::optional<std::string_view> subdirectory);

// Listing filters.
[[nodiscard]] bool matchesRequiredEntry(std::string_view path, bool isDirectory,
                                        const std::vector<std::string>& entries);
[[nodiscard]] bool isRequiredPlainFile(std::string_view path, bool isDirectory, const std::set<std::string>& names);
[[nodiscard]] bool isUnlistedPlainFile(std::string_view name, const std::set<std::string>& listedNames);

// The listed path relative to the local folder: without a leading "<subdirectory>/".
[[nodiscard]] std::string localPath(std::string_view remotePath, std::optional<std::string_view> subdirectory);
// The marker's revision, trimmed; nothing when it cannot be read, "" never, and an error text when not UTF-8.
struct MarkerReading {
    enum class State { unreadable, notUtf8, revision };
    State state = State::unreadable;
    std::string revision;
};
[[nodiscard]] MarkerReading readRevisionMarker(const std::filesystem::path& folder);

}  // namespace ModelHub

// SHA-256 or SHA-1 behind one interface, for hashFile.
class Hasher {
public:
    virtual ~Hasher() = default;
    virtual void update(std::string_view bytes) = 0;
    [[nodiscard]] virtual std::string finishHex() = 0;
};

}  // namespace tessary::brenvale
