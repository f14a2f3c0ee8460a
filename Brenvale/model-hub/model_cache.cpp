/*
 * Keeps model folders on disk in step with a hub revision and judges whether what lies there is
 * complete. A marker file names a folder's revision: prepareCacheDirectory compares it and wipes
 * the folder on a mismatch, while adoptUnmarkedCache hashes the contents of a folder that has no
 * marker, deletes what differs from the hub's list and then writes one. Other functions look for
 * missing, partial or undersized files, create folders and delete bad entries. The state lives in
 * the file system, so adoption has to run before prepareCacheDirectory, which removes an unmarked
 * folder for a revision other than main.
 */
#include "Brenvale/model-hub/model_cache.hpp"

#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/detail/file_errors.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "platform/atomic_write.hpp"
#include "platform/sha1.hpp"
#include "platform/sha256.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using detail::file_error;

// Puts the platform digest behind the Hasher interface, so localFileMatches can choose the
// algorithm at run time and hashFile needs just one read loop.
class Sha256Hasher final : public Hasher {
public:
    void update(std::string_view bytes) override { m_hasher.update(bytes); }
    std::string finishHex() override { return m_hasher.finish_hex(); }

private:
    platform::Sha256 m_hasher;
};

class Sha1Hasher final : public Hasher {
public:
    void update(std::string_view bytes) override { m_hasher.update(bytes); }
    std::string finishHex() override { return m_hasher.finish_hex(); }

private:
    platform::Sha1 m_hasher;
};

std::string trimmed_text(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

// Writes the revision and a newline, which readRevisionMarker trims off again. A half-written
// revision would compare unequal in prepareCacheDirectory and cost the whole folder, hence the
// atomic write.
HubResult<void> write_marker(const fs::path& folder, std::string_view revision) {
    const fs::path marker = folder / kRevisionMarkerName;
    if (auto written =
            platform::write_file_atomically(marker, std::string(revision) + "\n", 0644, platform::FolderSync::no);
        !written)
        return std::unexpected(HubError::posix(written.error().code, marker.string()));
    return {};
}

// A folder that already exists is a success: create_directories then returns false without an
// error, and the error code is what counts here.
HubResult<void> make_folder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected(file_error(error, folder, "Cannot create folder"));
    return {};
}

// Succeeds when the item is already gone, as remove_all then removes nothing and sets no error. A
// symlink is removed itself, not its target.
HubResult<void> remove_tree(const fs::path& item) {
    std::error_code error;
    fs::remove_all(item, error);
    if (error) return std::unexpected(file_error(error, item, "Cannot remove"));
    return {};
}

// `extension` is given without its dot, and something must stand before that dot: "a.mlmodelc" has
// 10 characters, more than 8 + 1, and passes, while ".mlmodelc" has 9 and does not. The length
// test also keeps the index in range.
bool has_extension(std::string_view path, std::string_view extension) {
    return path.size() > extension.size() + 1 && path.ends_with(extension) &&
           path[path.size() - extension.size() - 1] == '.';
}

// A path without a slash comes back whole; one that ends in a slash gives an empty string.
std::string last_component(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

namespace MLModelConfigurationUtils {

model_runtime::ModelConfiguration defaultConfiguration(model_runtime::ComputeUnits computeUnits) {
    model_runtime::ModelConfiguration configuration;
    configuration.compute_units = computeUnits;
    configuration.allow_low_precision_accumulation_on_gpu = true;
    return configuration;
}

// Builds the path without creating anything. A relative or empty XDG_DATA_HOME is passed over and
// HOME is tried: with HOME as /home/u the result is /home/u/.local/share/Brenvale/Models, plus the
// repo's folder name when one is given. If neither is absolute the call fails, so no path relative
// to the working directory comes out.
HubResult<fs::path> defaultModelsDirectory(std::optional<Repo> repo) {
    fs::path data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        data = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        data = fs::path(home) / ".local" / "share";
    } else {
        return std::unexpected(HubError::file(FileErrorCode::noSuchFile, {}, std::string(kNoPerUserModelFolder)));
    }
    fs::path models = data / "Brenvale" / "Models";
    if (repo) models /= fs::path(std::string(folderName(*repo)));
    return models;
}

}  // namespace MLModelConfigurationUtils

namespace ModelHub {

// Strips the subdirectory at a component boundary: with "a/b", the path "a/b/c.bin" becomes
// "c.bin", while "a/bc.bin" stays as it is. The length test comes first because the character
// after the prefix is read next.
std::string localPath(std::string_view remotePath, std::optional<std::string_view> subdirectory) {
    if (subdirectory && remotePath.size() > subdirectory->size() && remotePath.starts_with(*subdirectory) &&
        remotePath[subdirectory->size()] == '/')
        return std::string(remotePath.substr(subdirectory->size() + 1));
    return std::string(remotePath);
}

// A marker that cannot be opened or read gives a default reading, not an error. Bytes that are not
// UTF-8 get a state of their own, because a marker that exists but makes no sense must not be
// taken for an absent one.
MarkerReading readRevisionMarker(const fs::path& folder) {
    std::ifstream marker(folder / kRevisionMarkerName, std::ios::binary);
    if (!marker) return {};
    std::string bytes{std::istreambuf_iterator<char>(marker), std::istreambuf_iterator<char>()};
    if (marker.bad()) return {};
    if (!utf8::is_valid(bytes)) return {MarkerReading::State::notUtf8, {}};
    return {MarkerReading::State::revision, trimmed_text(bytes)};
}

// Best effort: the error code overload keeps remove_all from throwing, and its outcome is dropped.
void clearCache(Repo repo, const fs::path& directory) {
    std::error_code ignored;
    fs::remove_all(directory / fs::path(std::string(folderName(repo))), ignored);
}

void clearAllCaches() {
    std::error_code ignored;
    if (const auto models = MLModelConfigurationUtils::defaultModelsDirectory()) fs::remove_all(*models, ignored);
    // Tried even when the models folder could not be found or removed. A relative HOME is passed
    // over, so nothing is deleted relative to the working directory.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        fs::remove_all(fs::path(home) / ".cache" / "brenvale", ignored);
    downloadLogger().info("All model caches cleared");
}

// On success the folder exists and is either left as it was or emptied and marked anew.
HubResult<void> prepareCacheDirectory(const fs::path& folder, std::string_view revision) {
    const MarkerReading marker = readRevisionMarker(folder);
    // A folder for main carries no marker, so an unreadable one counts as main. Going from main to
    // "v2" therefore wipes the folder, and so does going back, since the marker "v2" is not
    // "main".
    const bool current = marker.state == MarkerReading::State::unreadable ? revision == "main"
                         : marker.state == MarkerReading::State::notUtf8  ? false
                                                                          : marker.revision == revision;
    if (current) return make_folder(folder);
    std::error_code error;
    // symlink_status also sees a dangling link, which a check that follows links would call absent
    // and leave in the way of the new folder.
    if (fs::symlink_status(folder, error).type() != fs::file_type::not_found) TRY_VOID(remove_tree(folder));
    TRY_VOID(make_folder(folder));
    // If the process stops before this write, the folder stays unmarked and the next call for the
    // same revision clears it again.
    if (revision != "main") TRY_VOID(write_marker(folder, revision));
    return {};
}

// nullopt means there is nothing to adopt: the revision is main, which needs no marker, or
// something already stands at the marker's place, or the folder cannot be used. Otherwise the
// result names bundles as single units and the loose regular files outside them, relative to the
// folder.
HubResult<std::optional<CacheInventory>> unmarkedCacheInventory(const fs::path& folder, std::string_view revision) {
    if (revision == "main") return std::nullopt;
    std::error_code error;
    if (fs::symlink_status(folder / kRevisionMarkerName, error).type() != fs::file_type::not_found) return std::nullopt;
    if (!fs::is_directory(folder, error)) return std::nullopt;
    const fs::path root = fs::canonical(folder, error);
    if (error) return std::nullopt;
    CacheInventory inventory;
    // The empty name means that the folder is itself the bundle; adoptUnmarkedCache maps it back
    // to the folder.
    if (has_extension(root.filename().string(), "mlmodelc")) inventory.bundles.insert("");
    fs::recursive_directory_iterator it(root, error);
    if (error) return inventory;
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::string relative = it->path().lexically_relative(root).generic_string();
        if (has_extension(it->path().filename().string(), "mlmodelc")) {
            inventory.bundles.insert(relative);
            // Has to come before the next increment, which would otherwise enter the bundle and
            // list its parts as loose files.
            it.disable_recursion_pending();
            continue;
        }
        // Partial downloads are not listed here; adoptUnmarkedCache derives their names from the
        // files they belong to.
        if (relative.ends_with(".partial") || relative.ends_with(".partial.etag")) continue;
        const std::optional<FileAttributes> attributes = TRY(attributesIfPresent(it->path()));
        if (attributes && attributes->type == fs::file_type::regular) inventory.files.insert(relative);
    }
    return inventory;
}

// Sorts listed and found items into kept and doomed, gathers the deletions, carries them out and
// writes the marker last. An error on the way returns before the marker is written, so the folder
// stays unmarked and a later call can start over. Nothing is deleted until all hashing has
// succeeded.
HubResult<void> adoptUnmarkedCache(const fs::path& folder, std::string_view revision,
                                   const std::vector<RemoteFile>& remoteFiles,
                                   std::optional<std::string_view> subdirectory) {
    const std::optional<CacheInventory> inventory = TRY(unmarkedCacheInventory(folder, revision));
    if (!inventory) return {};
    const bool folderIsBundle = has_extension(folder.filename().string(), "mlmodelc");
    std::set<std::string> listedPaths;
    std::set<std::string> listedBundles;
    std::set<std::string> doomedBundles;
    std::vector<std::string> filesToDelete;
    std::vector<std::pair<std::string, std::optional<std::string>>> kept;
    for (const RemoteFile& remote : remoteFiles) {
        const std::string local = localPath(remote.path, subdirectory);
        if (!is_safe_relative_path(local)) continue;  // never compared or deleted: it cannot name anything in here
        std::optional<std::string> bundle;
        if (folderIsBundle) {
            bundle = "";
        } else {
            // Finds the outermost bundle by growing the path one component at a time: for
            // "x/a.mlmodelc/b/c.bin", `joined` goes from "x" to "x/a.mlmodelc" and stops. The
            // inventory also stops at the outermost bundle, so the two sets of names can be
            // compared.
            std::string joined;
            std::size_t start = 0;
            while (start < local.size()) {
                std::size_t slash = local.find('/', start);
                if (slash == std::string::npos) slash = local.size();
                const std::string piece = local.substr(start, slash - start);
                if (!piece.empty()) {
                    joined += (joined.empty() ? "" : "/") + piece;
                    if (has_extension(piece, "mlmodelc")) {
                        bundle = joined;
                        break;
                    }
                }
                start = slash + 1;
            }
        }
        listedPaths.insert(local);
        if (bundle) listedBundles.insert(*bundle);
        if (TRY(localFileMatches(remote, folder / local))) {
            kept.emplace_back(local, bundle);
        } else if (bundle) {
            // One differing or absent file dooms the whole bundle, even when its other files
            // match, so a bundle that stays has matched in each listed file.
            doomedBundles.insert(*bundle);
        } else {
            filesToDelete.push_back(local);
        }
    }
    // What lies on disk but is not in the list goes too, or leftovers of another revision would
    // end up under the new marker.
    for (const std::string& bundle : inventory->bundles)
        if (!listedBundles.contains(bundle)) doomedBundles.insert(bundle);
    for (const std::string& file : inventory->files)
        if (!listedPaths.contains(file)) filesToDelete.push_back(file);
    std::vector<fs::path> deletions;
    for (const std::string& bundle : doomedBundles) deletions.push_back(bundle.empty() ? folder : folder / bundle);
    for (const std::string& file : filesToDelete) deletions.push_back(folder / file);
    for (const std::string& file : filesToDelete) {
        deletions.push_back(folder / (file + ".partial"));
        deletions.push_back(folder / (file + ".partial.etag"));
    }
    // A kept file is already complete, so a partial download beside it is stale. Files in doomed
    // bundles are skipped because their folder goes as a whole.
    for (const auto& [file, bundle] : kept) {
        if (bundle && doomedBundles.contains(*bundle)) continue;
        deletions.push_back(folder / (file + ".partial"));
        deletions.push_back(folder / (file + ".partial.etag"));
    }
    for (const fs::path& item : deletions) {
        std::error_code error;
        fs::remove_all(item, error);
        if (error && error != std::errc::no_such_file_or_directory)
            return std::unexpected(file_error(error, item, "Cannot remove"));
    }
    // The folder itself may have been among the deletions, when it is a doomed bundle, and the
    // marker needs a place to go.
    TRY_VOID(make_folder(folder));
    return write_marker(folder, revision);
}

// Answers true on proof alone: no content identity, no regular file, another size or a malformed
// digest gives false, not an error. The cheap tests come first, so a file of the wrong size is not
// read. A negative remote size is unknown and skips the size test.
HubResult<bool> localFileMatches(const RemoteFile& remote, const fs::path& file) {
    if (!remote.contentID) return false;
    const std::optional<FileAttributes> attributes = TRY(attributesIfPresent(file));
    if (!attributes || attributes->type != fs::file_type::regular || !attributes->size) return false;
    if (remote.size >= 0 && remote.size != *attributes->size) return false;
    std::string digest = remote.contentID->digest;
    // The test below accepts lower-case hex alone, so an upper-case digest from the hub is lowered
    // first.
    for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool sha1 = remote.contentID->kind == RemoteFile::ContentID::Kind::gitBlobSHA1;
    // In hex a SHA-1 has 40 characters and a SHA-256 has 64. Another length or character could not
    // match any file, so the read is spared.
    if (digest.size() != (sha1 ? 40u : 64u) ||
        !std::ranges::all_of(digest, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return false;
    std::unique_ptr<Hasher> hasher;
    if (sha1) {
        hasher = std::make_unique<Sha1Hasher>();
        // Git hashes a blob with a header in front of its bytes. For a 12-byte file that is "blob
        // 12" and a NUL, 8 bytes in all; size() + 1 takes in the terminator that c_str()
        // guarantees.
        const std::string header = "blob " + std::to_string(*attributes->size);
        hasher->update(std::string_view(header.c_str(), header.size() + 1));  // with its NUL
    } else {
        hasher = std::make_unique<Sha256Hasher>();
    }
    auto hashed = hashFile(file, *hasher);
    if (!hashed) {
        // The file can vanish between the attribute check and the open. That is no match, while
        // other read errors go to the caller.
        if (isFileNotFound(hashed.error())) return false;
        return std::unexpected(std::move(hashed).error());
    }
    return *hashed == digest;
}

// Reads in pieces of up to 1 MiB, so memory use does not grow with the file. The bytes are added
// to what `hasher` already holds, which lets localFileMatches put the git header in front.
HubResult<std::string> hashFile(const fs::path& file, Hasher& hasher) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(file_error(std::error_code(errno, std::generic_category()), file, "Cannot open"));
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            // A signal interrupted the read before any byte arrived, so the same read is simply
            // tried again.
            if (errno == EINTR) continue;
            // Saved before close, which may overwrite errno.
            const std::error_code code(errno, std::generic_category());
            ::close(fd);
            return std::unexpected(file_error(code, file, "Cannot read"));
        }
        if (got == 0) break;
        hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    (void)::close(fd);  // read-only: a failing close loses nothing
    return hasher.finishHex();
}

// Tells an absent item, nullopt, from one whose attributes cannot be read, an error. Links are not
// followed: a symlink is reported as one and has no size.
HubResult<std::optional<FileAttributes>> attributesIfPresent(const fs::path& item) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(item, error);
    // Tested before `error`, because a missing item can set the error code as well.
    if (status.type() == fs::file_type::not_found) return std::nullopt;
    if (error) return std::unexpected(file_error(error, item, "Cannot read attributes of"));
    FileAttributes attributes{status.type(), std::nullopt};
    if (status.type() == fs::file_type::regular) {
        // A failed size query leaves the size empty: localFileMatches then answers false and
        // undersizedFiles counts 0 bytes.
        const auto size = fs::file_size(item, error);
        if (!error) attributes.size = static_cast<std::int64_t>(size);
    }
    return attributes;
}

// Follows the chain of underlying errors from the outermost inwards, so an ENOENT wrapped in
// another error is still recognised.
bool isFileNotFound(const HubError& error) {
    for (const HubError* current = &error; current != nullptr; current = current->underlying.get()) {
        if (current->domain == ErrorDomain::file &&
            (current->code == FileErrorCode::noSuchFile || current->code == FileErrorCode::readNoSuchFile))
            return true;
        if (current->domain == ErrorDomain::posix && current->code == ENOENT) return true;
    }
    return false;
}

// A definite "not found" is needed. A symlink counts as present even when its target is gone.
bool isMissing(std::string_view name, const fs::path& folder) {
    std::error_code error;
    return fs::symlink_status(folder / fs::path(std::string(name)), error).type() == fs::file_type::not_found;
}

// A plain name is judged by presence alone; a .mlmodelc folder must pass validateCompiledModel and
// hold no partial download at any depth.
bool isArtifactIncomplete(std::string_view name, const fs::path& folder) {
    const fs::path item = folder / fs::path(std::string(name));
    if (!has_extension(name, "mlmodelc")) return isMissing(name, folder);
    if (!validateCompiledModel(item, name)) return true;
    std::error_code error;
    fs::recursive_directory_iterator it(item, error);
    if (error) return false;
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) return false;
        // extension() is the last suffix alone: "w.bin.partial" matches, "w.bin.partial.etag" does
        // not.
        if (it->path().extension() == ".partial") return true;
    }
    return false;
}

HubResult<void> requireFiles(const NameSet& names, const fs::path& folder) {
    for (const std::string& name : names)  // sorted: the first missing name in ascending order
        if (isMissing(name, folder)) return std::unexpected(HubError::fromDownload(DownloadError::modelNotFound(name)));
    return {};
}

// Links are followed, so a link to a model folder passes. An absent model gives noSuchFile, while
// a non-folder or a folder without coremldata.bin gives readCorruptFile, so callers can tell the
// cases apart. That file's presence is tested, not its content.
HubResult<void> validateCompiledModel(const fs::path& model, std::string_view name) {
    std::error_code error;
    const fs::file_status status = fs::status(model, error);
    if (!fs::exists(status))
        return std::unexpected(
            HubError::file(FileErrorCode::noSuchFile, model.string(), "Model file not found: " + std::string(name)));
    if (!fs::is_directory(status))
        return std::unexpected(HubError::file(FileErrorCode::readCorruptFile, model.string(),
                                              "Model path is not a directory: " + std::string(name)));
    const fs::path data = model / "coremldata.bin";
    if (!fs::exists(data, error)) {
        downloadLogger().error("Missing coremldata.bin in " + std::string(name));
        return std::unexpected(HubError::file(FileErrorCode::readCorruptFile, data.string(),
                                              "Missing coremldata.bin in model: " + std::string(name)));
    }
    return {};
}

// Walks from the root towards the target to find what blocks it. Folders are passed, the first
// missing component lets create_directories make the rest in one go, and anything else is replaced
// or refused depending on where it lies.
HubResult<void> ensureDirectory(const fs::path& folder, const fs::path& modelsFolder) {
    std::error_code error;
    if (fs::is_directory(folder, error)) return {};
    // Folds ".." before the text comparison below; otherwise the prefix "/d/Models/.." would count
    // as inside "/d/Models".
    const fs::path target = folder.lexically_normal();
    const fs::path models = modelsFolder.lexically_normal();
    fs::path prefix = "/";
    for (const fs::path& component : target.relative_path()) {
        prefix /= component;
        const fs::file_status status = fs::symlink_status(prefix, error);
        if (status.type() == fs::file_type::not_found) {
            fs::create_directories(target, error);
            if (error) return std::unexpected(file_error(error, target, "Cannot create folder"));
            return {};
        }
        if (fs::is_directory(fs::status(prefix, error))) continue;
        // A file where a folder belongs: replaced only inside the models folder, which this cache owns.
        const std::string prefixText = prefix.generic_string();
        // The slash test keeps to whole components: with "/d/Models", the prefix "/d/Models/a" is
        // inside and "/d/Models2" is not. Equal texts are settled first, so the index stays within
        // the longer prefix.
        const std::string modelsText = models.generic_string();
        const bool inside =
            prefixText == modelsText || (prefixText.starts_with(modelsText) && prefixText[modelsText.size()] == '/');
        if (!inside)
            return std::unexpected(HubError::file(FileErrorCode::writeUnknown, prefix.string(),
                                                  "A file blocks the models folder path: " + prefix.string()));
        downloadLogger().warning("Removing file blocking directory creation: " + prefix.string());
        fs::remove(prefix, error);
        if (error) return std::unexpected(file_error(error, prefix, "Cannot remove"));
        // Made at once, so the walk can go on below this prefix.
        fs::create_directory(prefix, error);
        if (error) return std::unexpected(file_error(error, prefix, "Cannot create folder"));
    }
    return {};
}

// Refusals and failures are logged and the remaining paths are still handled. The path test comes
// first because "../x" would reach outside the folder and an empty path would name the folder
// itself.
void deleteCorruptedEntries(const std::vector<std::string>& paths, const fs::path& folder) {
    for (const std::string& path : paths) {
        if (!is_safe_relative_path(path)) {
            downloadLogger().warning("Refusing to delete an entry outside the cache folder: " + path);
            continue;
        }
        for (const fs::path& item : {folder / path, folder / (path + ".partial"), folder / (path + ".partial.etag")}) {
            std::error_code error;
            const std::uintmax_t removed = fs::remove_all(item, error);
            if (error) {
                if (error != std::errc::no_such_file_or_directory)
                    downloadLogger().warning("Failed to delete " + item.string() + ": " + error.message());
            } else if (removed > 0) {
                downloadLogger().info("Deleted corrupted cache entry at " + item.string());
            }
        }
    }
}

void deleteCorruptedCache(const fs::path& folder) {
    std::error_code error;
    const std::uintmax_t removed = fs::remove_all(folder, error);
    if (!error && removed == 0) return;  // nothing there: counts as deleted, silently
    if (!error) {
        downloadLogger().info("Successfully deleted corrupted cache at " + folder.string());
    } else if (error != std::errc::no_such_file_or_directory) {
        downloadLogger().warning("Failed to delete cache: " + error.message());
        downloadLogger().info("Will attempt to overwrite during re-download");
    }
}

// Reports files smaller on disk than the hub says, as lines such as "w.bin (10/40 bytes)". An
// absent or unreadable file counts as 0 bytes, and a larger one is not reported.
std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& remoteFiles, const fs::path& folder,
                                         std::optional<std::string_view> subdirectory) {
    std::vector<std::string> lines;
    for (const RemoteFile& remote : remoteFiles) {
        // A size of -1 is unknown and no file can be smaller than 0, so neither can be judged.
        if (remote.size <= 0) continue;
        const std::string local = localPath(remote.path, subdirectory);
        std::int64_t size = 0;
        if (auto attributes = attributesIfPresent(folder / local); attributes && *attributes && (*attributes)->size)
            size = *(*attributes)->size;
        if (size < remote.size)
            lines.push_back(local + " (" + std::to_string(size) + "/" + std::to_string(remote.size) + " bytes)");
    }
    std::ranges::sort(lines);
    return lines;
}

// Accepts a path that equals an entry or lies below one, and a folder that lies above one, so a
// walk can go down to it. With the entry "a/m.mlmodelc", the folder "a" and the file
// "a/m.mlmodelc/w.bin" match, while "a/m" does not. An empty list matches nothing.
bool matchesRequiredEntry(std::string_view path, bool isDirectory, const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
        if (path == entry || (path.starts_with(entry) && path.size() > entry.size() && path[entry.size()] == '/'))
            return true;
        if (isDirectory && entry.size() > path.size() && std::string_view(entry).starts_with(path) &&
            entry[path.size()] == '/')
            return true;
    }
    return false;
}

// Compares the last component, so "x/config.json" matches the name "config.json" whatever its
// folder.
bool isRequiredPlainFile(std::string_view path, bool isDirectory, const std::set<std::string>& names) {
    return !isDirectory && names.contains(last_component(path));
}

// A bundle name gives false whether or not it is listed, since a bundle is not a plain file.
bool isUnlistedPlainFile(std::string_view name, const std::set<std::string>& listedNames) {
    if (name.ends_with(".mlmodelc") || name.ends_with(".mlpackage")) return false;
    return !listedNames.contains(last_component(name));
}

}  // namespace ModelHub
}  // namespace tessary::brenvale
