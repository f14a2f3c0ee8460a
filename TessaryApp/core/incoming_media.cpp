/*
 * Sorts handed-in paths into media files and project folders, and picks the plain paths out of a
 * command line. Media is judged by name alone, while projects are looked up on disk, so the same
 * path can be sorted differently once a folder appears or goes.
 */
#include "TessaryApp/core/incoming_media.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tessary::app {

namespace fs = std::filesystem;

namespace {

bool is_media(const fs::path& path) {
    static constexpr std::array<std::string_view, 10> kExtensions{".mov",  ".qt",  ".mp4",  ".m4v",  ".jpg",
                                                                  ".jpeg", ".png", ".heic", ".heif", ".insv"};
    std::string extension = path.extension().string();
    // Lowers ASCII letters only, independent of the locale: ".MOV" becomes ".mov".
    std::ranges::transform(extension, extension.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    return std::ranges::find(kExtensions, extension) != kExtensions.end();
}

bool is_project(const fs::path& path) {
    // With an error code, a failed lookup counts as "no" and doesn't throw.
    std::error_code error;
    if (!fs::is_directory(path, error)) return false;
    return path.extension() == ".tessary" || fs::exists(path / "project.json", error);
}

}  // namespace

IncomingMedia classify_incoming(const std::vector<std::string>& paths) {
    IncomingMedia incoming;
    for (const std::string& path : paths) {
        // Two separate tests, not either-or: a folder "x.mov" holding "project.json" lands in both
        // lists.
        if (is_media(path)) incoming.items.push_back(path);
        if (is_project(path)) incoming.projects.push_back(path);
    }
    return incoming;
}

std::vector<std::string> file_arguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> files;
    // Starts at 1 because the first argument is the program's name.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--project" || argument == "--defaults-suite") {
            // If the option comes last, this steps past the end and the loop stops.
            ++i;  // the option's value is not a hand-in
            continue;
        }
        if (argument.starts_with("-")) continue;
        files.push_back(argument);
    }
    return files;
}

}  // namespace tessary::app
