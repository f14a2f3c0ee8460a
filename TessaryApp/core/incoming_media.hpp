#pragma once

#include <string>
#include <vector>

namespace tessary::app {

// Files and project folders handed in from outside (the command line, the file manager, the desktop).
struct IncomingMedia {
    std::vector<std::string> items;     // media files the editor can import, in the order given
    std::vector<std::string> projects;  // project folders, in the order given
    [[nodiscard]] bool empty() const { return items.empty() && projects.empty(); }
    friend bool operator==(const IncomingMedia&, const IncomingMedia&) = default;
};

// Sorts paths into media files (QuickTime and MPEG-4 movies, JPEG, PNG, HEIC and HEIF pictures, and ".insv"
// 360-degree originals, by extension ignoring case) and project folders (an existing folder named "*.tessary",
// exact case, or holding an existing "project.json"). A path may be both; anything else is dropped.
[[nodiscard]] IncomingMedia classify_incoming(const std::vector<std::string>& paths);

// The command line's hand-in: arguments that are not options or option values, as given.
[[nodiscard]] std::vector<std::string> file_arguments(const std::vector<std::string>& arguments);

}  // namespace tessary::app
