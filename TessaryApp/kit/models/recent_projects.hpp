#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TessaryApp/kit/models/defaults_store.hpp"

// The recently opened project folders, most recent first, with the title each had. Paths are absolute
// folder paths, standardised (dot components and redundant separators resolved, links kept) and compared
// as exact strings. Entries whose project is missing are hidden, never deleted.
namespace tessary::app {

inline constexpr const char* kRecentProjectsKey = "RecentProjects";
inline constexpr const char* kRecentProjectTitlesKey = "RecentProjectTitles";
inline constexpr std::size_t kRecentProjectsLimit = 10;

// The standardised form of a folder path.
[[nodiscard]] std::string standardized_path(const std::string& path);

// Records `folder` as the most recent project (at most 10 kept) with an optional title; a blank title is not stored.
void noteRecentProject(const std::string& folder, const std::optional<std::string>& title, DefaultsStore& defaults);

// Stores a new title for a folder that is already listed; a blank title is ignored.
void setRecentProjectTitle(const std::string& title, const std::string& folder, DefaultsStore& defaults);

// The stored title when it is not blank, otherwise the folder name without its extension.
[[nodiscard]] std::string recentProjectTitle(const std::string& folder, const DefaultsStore& defaults);

// The stored folders, in order, that hold an existing "project.json"; nothing is written back.
[[nodiscard]] std::vector<std::string> recent_project_paths(const DefaultsStore& defaults);

// The listed folders grouped by their shown title.
[[nodiscard]] std::map<std::string, std::vector<std::string>> recentProjectsByTitle(
    const std::vector<std::string>& folders, const DefaultsStore& defaults);

// The subtitle that tells `folder` apart from the others sharing its title (`among` includes it): its folder
// name, then " — " and as many trailing parent folder names as make the group's parents differ.
[[nodiscard]] std::string recentProjectSubtitle(const std::string& folder, const std::vector<std::string>& among);

// Removes both keys.
void clear_recent_projects(DefaultsStore& defaults);

}  // namespace tessary::app
