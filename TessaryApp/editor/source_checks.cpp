/*
 * Asks the file system, through stat and a trial open, what state a project's linked sources are
 * in, and judges a file picked to replace one. A missing file is treated in opposite ways: the
 * check of a single asset answers false for it, while the project scan reports it.
 */
#include "TessaryApp/editor/source_checks.hpp"

#include "project-model/edit_command.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <system_error>

namespace tessary::editor {

namespace fs = std::filesystem;

namespace {

// Whether the file at `path` opens for reading. Opening (not asking for permission bits) is what counts: the
// preview opens it, and a privileged process or a special file answers differently to the two questions. The
// open never blocks (a FIFO) and never becomes the process's terminal.
bool opens_for_reading(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// stat follows links, so a link to a regular file counts and a dangling one does not.
bool names_regular_file(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool file_exists(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

bool sourceIsUnreadable(const model::Asset& asset, const std::optional<fs::path>& directory) {
    if (!directory) return false;
    const auto path = asset.locator.resolve(*directory);
    // Existence comes first because a missing file also fails to open, and would otherwise pass
    // for one that refuses.
    if (!path || !file_exists(*path)) return false;
    return !opens_for_reading(*path);
}

std::vector<model::Asset> findUnavailableSources(const model::Snapshot& snapshot, const fs::path& directory,
                                                 std::stop_token stop) {
    const model::Project& project = snapshot.project;
    // Collecting ids first lets the scan below run over the assets themselves, which keeps project
    // order and reports an asset once however often it is used.
    std::set<std::string> used;
    for (const model::MainSegment& segment : project.main) used.insert(segment.assetId);
    for (const model::Overlay& overlay : project.overlays)
        if (overlay.content.assetId) used.insert(*overlay.content.assetId);
    std::vector<model::Asset> unavailable;
    for (const model::Asset& asset : project.assets) {
        // Looked at between assets; a file call already under way is not interrupted.
        if (stop.stop_requested()) break;
        if (!used.contains(asset.id)) continue;
        const auto path = asset.locator.resolve(directory);
        // The regular-file test is needed beside the open, since a folder can be opened read-only
        // too. It also comes first, so special files are never opened here.
        if (!path || !names_regular_file(*path) || !opens_for_reading(*path)) unavailable.push_back(asset);
    }
    return unavailable;
}

std::optional<std::string> chosenFileProblem(const fs::path& chosen) {
    // With an error code is_directory does not throw; a path that can't be examined counts as no
    // folder and its extension decides.
    std::error_code error;
    const bool folder = fs::is_directory(chosen, error) && !error;
    std::string extension = chosen.extension().string();
    // Taking unsigned char matters: tolower is undefined for negative values, which bytes of a
    // non-ASCII name can be as plain char.
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
    if (folder || extension == ".tessary") return "Choose the media file itself, not a project or folder";
    return std::nullopt;
}

const platform::LogCategory& recovery_log() {
    static const platform::LogCategory category("recovery");
    return category;
}

model::CommandDictionary relink_command(const std::string& assetId, const model::Locator& locator,
                                        const std::string& contentHash) {
    return model::to_command(model::commands::RelinkAsset{assetId, locator, contentHash});
}

}  // namespace tessary::editor
