// The download of one catalogue repository's model set into the local cache.
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/detail/listed_file.hpp"
#include "Brenvale/model-hub/model_hub.hpp"
#include "Brenvale/model-hub/model_registry.hpp"
#include "base/try.hpp"

#include <cctype>
#include <fstream>

namespace tessary::brenvale::ModelHub {
namespace {

namespace fs = std::filesystem;

// The folder itself and everything inside a ".mlmodelc" match, but of an ".mlpackage" only the
// folder does: "a.mlpackage/x" gives false here and true in is_bundle_content.
bool is_bundle_path(std::string_view path) {
    return path.ends_with(".mlmodelc") || path.ends_with(".mlpackage") ||
           path.find(".mlmodelc/") != std::string_view::npos;
}

bool is_bundle_content(std::string_view path) {
    return is_bundle_path(path) || path.find(".mlpackage/") != std::string_view::npos;
}

// The prefixes end in "/", so "sub/A.mlmodelc" is not under "sub/A.mlmodelc/" while
// "sub/A.mlmodelc/w.bin" is. The slash also keeps "A.mlmodelc2/w.bin" from passing for
// "A.mlmodelc".
bool under_prefix(std::string_view path, const std::vector<std::string>& prefixes) {
    for (const std::string& prefix : prefixes)
        if (path.starts_with(prefix)) return true;
    return false;
}

// The reverse of under_prefix, for folders on the way down to a prefix: "sub" becomes "sub/", with
// which "sub/A.mlmodelc/" starts. The prefix's own folder counts as well.
bool leads_to_prefix(std::string_view path, const std::vector<std::string>& prefixes) {
    const std::string folder = std::string(path) + "/";
    for (const std::string& prefix : prefixes)
        if (prefix.starts_with(folder)) return true;
    return false;
}

std::string last_component(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// `seen` carries over between calls, so a path taken from one list is not taken again from a later
// one, and the order of first arrival is kept.
void append_new(std::vector<RemoteFile>& result, std::set<std::string>& seen, const std::vector<RemoteFile>& more) {
    for (const RemoteFile& file : more)
        if (seen.insert(file.path).second) result.push_back(file);
}

}  // namespace

// Encodes byte by byte, so a UTF-8 letter gives one escape per byte: "ü" is C3 BC and becomes
// "%C3%BC". "/" stays a separator. "%" is itself escaped, so the input must not be encoded
// already.
std::string percentEncodedPath(std::string_view path) {
    static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@/";
    std::string encoded;
    for (char c : path) {
        // A plain char can be negative from byte 128 up; the unsigned value keeps std::isalnum
        // defined and both hex indices between 0 and 15.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || kAllowed.find(c) != std::string_view::npos) {
            encoded += c;
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 15];
        }
    }
    return encoded;
}

// Accepts a folder when wanted entries may lie below it, and a file when it is to be listed
// itself. Without prefixes nothing is filtered beyond the sub-path. `takesLooseMetadata` has an
// effect only when there is no sub-path.
bool isWantedRepoEntry(std::string_view path, bool isDirectory, OptionalText subPath,
                       const std::vector<std::string>& prefixes, bool takesLooseMetadata) {
    const bool under = under_prefix(path, prefixes);
    const bool leads = leads_to_prefix(path, prefixes);
    if (!subPath) {
        if (prefixes.empty()) return true;
        if (isDirectory) return under || leads;
        if (under) return true;
        // A required plain file stands among the prefixes as "vocab.json/", so the path needs the
        // same slash before the two can be equal.
        const std::string asFolder = std::string(path) + "/";
        for (const std::string& prefix : prefixes)
            if (prefix == asFolder) return true;
        return takesLooseMetadata && (path.ends_with(".json") || path.ends_with(".txt"));
    }
    const std::string subFolder = std::string(*subPath) + "/";
    if (isDirectory) {
        // Bundle folders must be required: "sub/B.mlmodelc/" starts with no prefix and is refused
        // here, although the next return would accept it for lying below the sub-path.
        if (is_bundle_content(path) && !prefixes.empty())
            return under_prefix(std::string(path) + "/", prefixes) || leads;
        return path == *subPath || path.starts_with(subFolder) || under || leads;
    }
    if (!path.starts_with(subFolder)) return false;
    // Bundle files are decided before the endings are looked at; otherwise
    // "sub/B.mlmodelc/coremldata.bin" would pass as a loose ".bin" file.
    if (is_bundle_content(path)) return prefixes.empty() || under;
    return prefixes.empty() || under || path.ends_with(".json") || path.ends_with(".model") || path.ends_with(".bin");
}

bool matchesLocalContent(std::string_view path, bool isDirectory, OptionalText subPath,
                         const std::set<std::string>& bundles, const std::set<std::string>& files) {
    std::string relative(path);
    // The sets hold names relative to the cached repository folder, so "160ms/vocab.json" is
    // looked up as "vocab.json".
    if (subPath && relative.starts_with(std::string(*subPath) + "/")) relative.erase(0, subPath->size() + 1);
    // An empty bundle name stands for the whole folder and accepts every entry.
    if (files.contains(relative) || bundles.contains(relative) || bundles.contains("")) return true;
    for (const std::string& bundle : bundles)
        if (relative.starts_with(bundle + "/")) return true;
    if (!isDirectory) return false;
    // A folder with cached items deeper down has to pass too: "a" is accepted when `files` holds
    // "a/b.json".
    const std::string folder = relative + "/";
    for (const auto* set : {&bundles, &files})
        for (const std::string& item : *set)
            if (item.starts_with(folder)) return true;
    return false;
}

// Adds the hub entries that match what already lies in an unmarked cache. The result begins with
// `listing` unchanged, and without an inventory it is just that.
HubResult<std::vector<RemoteFile>> extendListingForUnmarkedCache(
    const std::vector<RemoteFile>& listing, const fs::path& repositoryFolder, Repo repo, std::string_view revision,
    OptionalText subPath, bool searchRoot, const SessionConfiguration& connection, std::stop_token stop) {
    const std::optional<CacheInventory> inventory = TRY(unmarkedCacheInventory(repositoryFolder, revision));
    if (!inventory) return listing;
    const std::vector<RemoteFile> local = TRY(listTree(
        remotePath(repo), revision, subPath.value_or(""),
        [&](const std::string& path, bool isDirectory) {
            return matchesLocalContent(path, isDirectory, subPath, inventory->bundles, inventory->files);
        },
        connection, stop));
    std::set<std::string> relative;
    for (const auto* list : {&listing, &local})
        for (const RemoteFile& file : *list) relative.insert(localPath(file.path, subPath));
    // Keeps the top-level cached files that neither listing accounts for. Names with a "/" are
    // left out, since the lookup below is for files at the repository root.
    std::set<std::string> extra;
    for (const std::string& file : inventory->files)
        if (file.find('/') == std::string::npos && !relative.contains(file)) extra.insert(file);
    std::vector<RemoteFile> root;
    // With a sub-path both earlier listings start below it and cannot meet a file at the root,
    // hence a third listing for the names left over.
    if (subPath && searchRoot && !extra.empty())
        root = TRY(listTree(
            remotePath(repo), revision, "",
            [&](const std::string& path, bool isDirectory) { return !isDirectory && extra.contains(path); }, connection,
            stop));
    std::vector<RemoteFile> result = listing;
    std::set<std::string> seen;
    for (const RemoteFile& file : listing) seen.insert(file.path);
    append_new(result, seen, local);
    append_new(result, seen, root);
    return result;
}

// A failing step returns its error at once and leaves the files stored so far. A repeated call for
// the same revision skips those and goes on with the rest, so callers may simply call again.
HubResult<void> download(Repo repo, const fs::path& directory, OptionalText variant,
                         const NameSet& additionalModelNames, const DownloadConfig& config,
                         const ProgressHandler& progressHandler, std::stop_token stop) {
    const std::string folder(folderName(repo));
    if (offlineMode())
        return std::unexpected(HubError::fromDownload(DownloadError::networkDisabled("download(" + folder + ")")));
    downloadLogger().info("Downloading " + folder + " from HuggingFace...");
    const fs::path repositoryFolder = directory / folder;
    const std::string repositoryId(remotePath(repo));
    const std::string revisionText = ModelRegistry::applyRevisionOverride(repositoryId, revision(repo));
    NameSet required = ModelNames::requiredModels(repo, variant);
    required.insert(additionalModelNames.begin(), additionalModelNames.end());
    const OptionalText sub = subPath(repo);
    std::vector<std::string> prefixes;
    // Plain files get the trailing "/" as well; isWantedRepoEntry counts on it. "160ms" and
    // "decoder.mlmodelc" give "160ms/decoder.mlmodelc/".
    for (const std::string& name : required)
        prefixes.push_back(sub ? std::string(*sub) + "/" + name + "/" : name + "/");
    // When this is false and there is no sub-path, a .json or .txt file outside the prefixes is
    // listed only if it is required by name.
    const bool looseMetadata = repo != Repo::kokoro;
    const SessionConfiguration connection = session();
    if (progressHandler) progressHandler({0, DownloadPhase::listing()});

    std::vector<RemoteFile> listing = TRY(listTree(
        repositoryId, revisionText, sub.value_or(""),
        [&](const std::string& path, bool isDirectory) {
            return isWantedRepoEntry(path, isDirectory, sub, prefixes, looseMetadata);
        },
        connection, stop));
    // A set in a sub-folder may share plain files that lie at the repository root. Required ones
    // not found below the sub-path are looked up there by their last path component.
    if (sub) {
        std::set<std::string> listedNames;
        for (const RemoteFile& file : listing) listedNames.insert(last_component(file.path));
        std::set<std::string> missing;
        for (const std::string& name : required)
            if (isUnlistedPlainFile(name, listedNames)) missing.insert(last_component(name));
        if (!missing.empty()) {
            const std::vector<RemoteFile> root = TRY(listTree(
                repositoryId, revisionText, "",
                [&](const std::string& path, bool isDirectory) {
                    return isRequiredPlainFile(path, isDirectory, missing);
                },
                connection, stop));
            listing.insert(listing.end(), root.begin(), root.end());
        }
    }
    // Remembers the wanted paths before the listing is widened. The extra entries serve only the
    // adoption of the existing cache, and the filter below drops them again so that they are not
    // fetched.
    std::set<std::string> pathSet;
    for (const RemoteFile& file : listing) pathSet.insert(file.path);
    const std::vector<RemoteFile> extended =
        TRY(extendListingForUnmarkedCache(listing, repositoryFolder, repo, revisionText, sub, true, connection, stop));
    TRY_VOID(adoptUnmarkedCache(repositoryFolder, revisionText, extended, sub));
    TRY_VOID(prepareCacheDirectory(repositoryFolder, revisionText));

    std::vector<RemoteFile> files;
    for (const RemoteFile& file : extended)
        if (pathSet.contains(file.path)) files.push_back(file);
    const int count = static_cast<int>(files.size());
    downloadLogger().info("Found " + std::to_string(count) + " files to download");
    std::int64_t totalBytes = 0;
    // A negative size counts as 0, here and in `completedBytes`, so both sums stay comparable.
    for (const RemoteFile& file : files) totalBytes += std::max<std::int64_t>(file.size, 0);
    std::int64_t completedBytes = 0;
    const ProgressReporter reporter{progressHandler, 0.5};
    for (int i = 0; i < count; ++i) {
        const RemoteFile& file = files[static_cast<std::size_t>(i)];
        const fs::path destination = repositoryFolder / localPath(file.path, sub);
        std::error_code error;
        // symlink_status does not follow links, so even a link without a target counts as present.
        // The bytes are added to keep later fractions right, but nothing is reported: a run that
        // finds every file in place sends only the listing value.
        if (fs::symlink_status(destination, error).type() != fs::file_type::not_found) {
            completedBytes += std::max<std::int64_t>(file.size, 0);
            continue;
        }
        // Must come before the empty-file branch, because std::ofstream does not create parent
        // folders.
        TRY_VOID(ensureDirectory(destination.parent_path(), directory));
        if (file.size == 0) {
            std::ofstream{destination};  // the final check decides whether it came into being
            continue;
        }
        TRY_VOID(detail::fetch_listed_file(file, repositoryId, revisionText, destination, config, std::nullopt,
                                           reporter.reportDownloading(completedBytes, totalBytes, i, count), stop));
        completedBytes += std::max<std::int64_t>(file.size, 0);
        if ((i + 1) % 10 == 0 || i == count - 1)
            downloadLogger().info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(count) + " files");
        if (progressHandler) {
            // Downloading fills the first half of the scale: 15000 of 30000 bytes gives 0.25. When
            // the sizes add up to 0, files are counted instead, and 3 of 6 also gives 0.25.
            const double ratio = totalBytes >= 1 ? std::min(1.0, static_cast<double>(completedBytes) / totalBytes)
                                                 : std::min(1.0, static_cast<double>(i + 1) / count);
            progressHandler({0.5 * ratio, DownloadPhase::downloading(i + 1, count)});
        }
    }
    // A required bundle that the hub does not list goes unnoticed by the loop above and is
    // reported only here.
    TRY_VOID(requireFiles(required, repositoryFolder));
    downloadLogger().info("Downloaded all required models for " + folder);
    return {};
}

}  // namespace tessary::brenvale::ModelHub
