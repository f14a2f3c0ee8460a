/*
 * Keeps two linked records in a DefaultsStore, a list of folder paths and a dictionary from path
 * to title, and derives display text from them. Noting, retitling and title lookup all standardise
 * the folder first, so one string serves as both list entry and title key. Noting a project writes
 * the list and then prunes the titles against it, while retitling accepts only listed paths, which
 * keeps titles from piling up for forgotten folders. Subtitles are worked out purely from the path
 * strings passed in and never touch the store.
 */
#include "TessaryApp/kit/models/recent_projects.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "TessaryApp/kit/models/text.hpp"

namespace tessary::app {

namespace fs = std::filesystem;

std::string standardized_path(const std::string& path) {
    // The normalisation is textual and never asks the file system, so links stay unresolved. It
    // keeps a trailing separator, which the loop then drops: "/p/./5/" becomes "/p/5/" and then
    // "/p/5". The size check lets the root "/" survive.
    std::string normal = fs::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

namespace {

std::map<std::string, std::string> stored_titles(const DefaultsStore& defaults) {
    return defaults.stringDictionary(kRecentProjectTitlesKey).value_or(std::map<std::string, std::string>{});
}

std::vector<std::string> parent_components(const std::string& folder) {
    std::vector<std::string> parts;
    // Dropping the root leaves only folder names: "/x/A/Same/P.tessary" gives x, A, Same, and
    // "/P.tessary" gives an empty list.
    for (const fs::path& part : fs::path(folder).parent_path().relative_path()) parts.push_back(part.string());
    return parts;
}

std::string last_components(const std::vector<std::string>& parts, std::size_t depth) {
    std::string joined;
    // The comparison comes first because the subtraction is unsigned and would wrap when depth
    // exceeds the number of parts; in that case all parts are joined.
    const std::size_t first = parts.size() > depth ? parts.size() - depth : 0;
    for (std::size_t i = first; i < parts.size(); ++i) {
        if (!joined.empty()) joined += '/';
        joined += parts[i];
    }
    return joined;
}

}  // namespace

void noteRecentProject(const std::string& folder, const std::optional<std::string>& title, DefaultsStore& defaults) {
    const std::string path = standardized_path(folder);
    // The path goes in front and the loop skips its older entry, so reopening a project moves it
    // instead of listing it twice.
    std::vector<std::string> list{path};
    for (const std::string& entry : defaults.stringArray(kRecentProjectsKey).value_or(std::vector<std::string>{}))
        if (entry != path) list.push_back(entry);
    // Cutting after duplicates are gone means that reopening a listed project in a full list
    // pushes nothing out.
    if (list.size() > kRecentProjectsLimit) list.resize(kRecentProjectsLimit);
    defaults.setStringArray(kRecentProjectsKey, list);

    const std::map<std::string, std::string> read = stored_titles(defaults);
    std::map<std::string, std::string> titles;
    for (const auto& [key, value] : read)
        if (std::ranges::find(list, key) != list.end()) titles.emplace(key, value);
    // A missing or blank title leaves the one copied from the store in place, so reopening without
    // a title does not lose it.
    if (title && !text::is_blank(*title)) titles[path] = *title;
    if (titles != read) defaults.setStringDictionary(kRecentProjectTitlesKey, titles);
}

void setRecentProjectTitle(const std::string& title, const std::string& folder, DefaultsStore& defaults) {
    const std::string path = standardized_path(folder);
    const auto list = defaults.stringArray(kRecentProjectsKey).value_or(std::vector<std::string>{});
    if (std::ranges::find(list, path) == list.end() || text::is_blank(title)) return;
    std::map<std::string, std::string> titles = stored_titles(defaults);
    // An unchanged title returns early to spare the store a write.
    if (const auto found = titles.find(path); found != titles.end() && found->second == title) return;
    titles[path] = title;
    defaults.setStringDictionary(kRecentProjectTitlesKey, titles);
}

std::string recentProjectTitle(const std::string& folder, const DefaultsStore& defaults) {
    const std::string path = standardized_path(folder);
    const auto titles = stored_titles(defaults);
    if (const auto found = titles.find(path); found != titles.end() && !text::is_blank(found->second))
        return found->second;
    return fs::path(path).stem().string();
}

std::vector<std::string> recent_project_paths(const DefaultsStore& defaults) {
    std::vector<std::string> listed;
    for (const std::string& entry : defaults.stringArray(kRecentProjectsKey).value_or(std::vector<std::string>{})) {
        // With the error_code overload a folder that cannot be examined does not throw; its status
        // counts as not existing and the entry is left out.
        std::error_code error;
        // symlink_status: any file-system item named project.json counts, as the folder's own check does.
        if (fs::exists(fs::symlink_status(fs::path(entry) / "project.json", error))) listed.push_back(entry);
    }
    return listed;
}

std::map<std::string, std::vector<std::string>> recentProjectsByTitle(const std::vector<std::string>& folders,
                                                                      const DefaultsStore& defaults) {
    std::map<std::string, std::vector<std::string>> groups;
    for (const std::string& folder : folders) groups[recentProjectTitle(folder, defaults)].push_back(folder);
    return groups;
}

std::string recentProjectSubtitle(const std::string& folder, const std::vector<std::string>& among) {
    const std::string name = fs::path(folder).filename().string();
    std::vector<std::vector<std::string>> parents;
    for (const std::string& other : among)
        if (fs::path(other).filename().string() == name) parents.push_back(parent_components(other));
    if (parents.size() < 2) return name;

    // The deepest parent list bounds the search, because a folder given twice in `among` would
    // never become distinct.
    std::size_t deepest = 0;
    for (const auto& parts : parents) deepest = std::max(deepest, parts.size());
    std::size_t depth = 1;
    for (;; ++depth) {
        std::set<std::string> seen;
        bool distinct = true;
        // For "/x/A/Same" and "/x/B/Same", depth 1 yields "Same" twice, so the search goes on;
        // depth 2 yields "A/Same" and "B/Same" and ends it.
        for (const auto& parts : parents) distinct = seen.insert(last_components(parts, depth)).second && distinct;
        if (distinct || depth >= deepest) break;
    }
    const std::string tail = last_components(parent_components(folder), depth);
    return name + " — " + (tail.empty() ? "/" : tail);
}

void clear_recent_projects(DefaultsStore& defaults) {
    defaults.remove(kRecentProjectsKey);
    defaults.remove(kRecentProjectTitlesKey);
}

}  // namespace tessary::app
