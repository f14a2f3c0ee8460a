#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TessaryApp/editor/operation_error.hpp"
#include "project-model/snapshot.hpp"

namespace tessary::editor {

// A pasted or dropped picture: its bytes as they are saved, and the extension its file is named with ("png",
// "jpg", "heic"). Bytes alone are PNG.
struct PastedImage {
    std::string bytes;
    std::string extension = "png";
    PastedImage(std::string pngBytes, std::string type = "png")  // NOLINT: implicit, bytes alone are PNG
        : bytes(std::move(pngBytes)), extension(std::move(type)) {}
    friend bool operator==(const PastedImage&, const PastedImage&) = default;
};

// Files and project folders handed in from outside (the command line, the file manager, the desktop), and
// pictures pasted as image data.
struct IncomingMedia {
    std::vector<std::string> items;     // media files the editor can import, in the order given
    std::vector<std::string> projects;  // project folders, in the order given
    std::vector<PastedImage> images;    // pasted pictures, received after the files
    [[nodiscard]] bool empty() const { return items.empty() && projects.empty() && images.empty(); }
    [[nodiscard]] std::size_t itemCount() const { return items.size() + images.size(); }
    friend bool operator==(const IncomingMedia&, const IncomingMedia&) = default;
};

// Sorts paths into media files (QuickTime and MPEG-4 movies, JPEG, PNG, HEIC and HEIF pictures, and ".insv"
// 360-degree originals, by extension ignoring case) and project folders (an existing folder named "*.tessary",
// exact case, or holding an existing "project.json"). A path may be both; anything else is dropped.
[[nodiscard]] IncomingMedia classify_incoming(const std::vector<std::string>& paths);

// The command line's hand-in: arguments that are not options or option values, as given.
[[nodiscard]] std::vector<std::string> file_arguments(const std::vector<std::string>& arguments);

template <class T> using IncomingResult = std::expected<T, OperationError>;

// The private folder where pasted pictures arrive before a project adopts them:
// "$XDG_RUNTIME_DIR/tessary/incoming", else "/tmp/tessary-<uid>/incoming". Made with mode 0700 as needed;
// refused (EPERM) unless every folder made for it is a real folder, not a link, owned by this user and closed
// to others. The path has its links resolved.
[[nodiscard]] IncomingResult<std::filesystem::path> incoming_folder();

// Whether the file, links resolved, lies inside the incoming folder.
[[nodiscard]] bool lies_in_incoming(const std::filesystem::path& file);

// The name a pasted picture is saved under, its time in the local zone written the same in every language:
// "Pasted Image 2025-03-07 at 14.05.09.png".
[[nodiscard]] std::string pasted_image_name(std::chrono::system_clock::time_point when, std::string_view extension);

// A path in the folder that nothing (no file, folder or link) takes yet: the name itself, else the name with
// " 2", " 3", ... before its extension ("Talk 2.mov"; "Notes 2" without one), with no upper limit. Only a
// missing entry counts as free; a name that cannot be looked up is returned for its use to report why.
[[nodiscard]] std::filesystem::path available_path(const std::filesystem::path& name,
                                                   const std::filesystem::path& folder);

// The local files of the items, in order: a file gives its own path; each pasted picture is written as it came
// under `pasted_image_name(when, <its extension>)` into a fresh subfolder of the incoming folder. On failure the
// pictures already written are removed.
[[nodiscard]] IncomingResult<std::vector<std::filesystem::path>> receive_items(
    const IncomingMedia& incoming, std::chrono::system_clock::time_point when);

// Deletes a received file that lies in the incoming folder, and its folder when that is left empty; any other
// file is untouched. Works on the link-resolved path inside the folder and never follows a link there.
void remove_received_file(const std::filesystem::path& file);

// Moves each file of the incoming folder into "<project>/assets/" (made as needed) under a free name, never
// replacing a file there, and marks it as the project's adopted copy (a failed mark is ignored); other files
// are returned as given, in order. On failure the files already moved stay in assets/.
[[nodiscard]] IncomingResult<std::vector<std::filesystem::path>> adopt(const std::vector<std::filesystem::path>& files,
                                                                       const std::filesystem::path& projectFolder,
                                                                       const std::string& projectID);

// Deletes each adopted copy that no asset of the snapshot resolves to; only files of the project's assets
// folder marked as this project's copies are deleted, and errors are ignored.
void remove_unused_copies(const std::vector<std::filesystem::path>& copies, const model::Snapshot& snapshot,
                          const std::filesystem::path& projectFolder);

}  // namespace tessary::editor
