/*
 * Keeps a set of transcript ids for one project in a small JSON file under the project's .tessary
 * folder. Adding and removing share one path: read the set, change it, and write the whole file
 * back atomically, or delete the file once the set is empty. Reading checks the folder, the file's
 * type and size, and then every field before it returns an id. No lock is taken here, so two
 * updates running at once could each write back a set without the other's change.
 */
#include "TessaryProject/import/fallback_transcript_record.hpp"

#include "base/try.hpp"
#include "platform/atomic_write.hpp"
#include "platform/json/json_value.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tessary::project {
namespace {

StoreError inspect_failed() { return {"read_failed", "The project\u2019s speech records could not be inspected."}; }
StoreError save_failed() { return {"write_failed", "The project\u2019s speech records could not be saved."}; }
StoreError unreadable() { return {"invalid_speech_record", "The project\u2019s speech record is unreadable."}; }

Result<void> update(const std::string& transcriptID, const std::string& projectID,
                    const std::filesystem::path& directory, bool adding) {
    // A failed read counts as an empty set. Adding then writes a record holding just the new id,
    // while removing finds nothing to erase and returns success.
    std::set<std::string> ids = FallbackTranscriptRecord::read(projectID, directory).value_or(std::set<std::string>{});
    const bool changed = adding ? ids.insert(transcriptID).second : ids.erase(transcriptID) > 0;
    // Adding an id already present or removing an absent one ends here without a write.
    if (!changed) return {};
    // The read above dropped its error, so this call is what reports an unusable .tessary folder
    // when an id is being added.
    const std::filesystem::path path = TRY(FallbackTranscriptRecord::fileURL(directory));
    if (ids.empty()) {
        (void)::unlink(path.c_str());  // a record left behind only lists ids that are gone
        return {};
    }
    platform::JsonValue::Array list(ids.begin(), ids.end());
    const platform::JsonValue record(
        platform::JsonValue::Object{{"version", 1}, {"projectID", projectID}, {"transcriptIDs", std::move(list)}});
    const auto bytes = platform::write_json(record, platform::JsonStyle::compact);
    if (!bytes || !platform::write_file_atomically(path, *bytes, 0600, platform::FolderSync::no))
        return std::unexpected(save_failed());
    return {};
}

}  // namespace

// Creates the .tessary folder when it is missing, so even a plain read can leave a new folder
// behind. The file itself need not exist.
Result<std::filesystem::path> FallbackTranscriptRecord::fileURL(const std::filesystem::path& directory) {
    const std::filesystem::path folder = directory / ".tessary";
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        if (errno != ENOENT) return std::unexpected(inspect_failed());
        // EEXIST means something else created the entry after the lstat; the check below decides
        // whether it will do.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(save_failed());
    }
    // Looks again after mkdir, since the entry may not be the one created here. lstat does not
    // follow links, so a symbolic link is refused even when it leads to a folder.
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return std::unexpected(StoreError{"unsafe_path", "Project speech records must remain inside the project."});
    return folder / "speech-upgrades.json";
}

Result<std::set<std::string>> FallbackTranscriptRecord::read(const std::string& projectID,
                                                             const std::filesystem::path& directory) {
    const std::filesystem::path path = TRY(fileURL(directory));
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        // No file means no ids, which is the normal state before the first add and after the last
        // remove.
        if (errno == ENOENT) return std::set<std::string>{};
        return std::unexpected(inspect_failed());
    }
    if (!S_ISREG(status.st_mode) || status.st_size > static_cast<off_t>(kMaximumBytes))
        return std::unexpected(
            StoreError{"invalid_speech_record", "The project\u2019s speech record is not a bounded regular file."});
    // The path may have changed since lstat: O_NOFOLLOW refuses a link put in its place, and
    // O_NONBLOCK keeps the open from waiting on a pipe.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return std::unexpected(
            StoreError{"read_failed", "The project\u2019s speech records could not be opened safely."});
    std::string bytes;
    char buffer[8192];
    for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(inspect_failed());
        }
        bytes.append(buffer, static_cast<size_t>(n));
        // The size is checked again while reading, because the file may have grown since lstat
        // reported it.
        if (bytes.size() > kMaximumBytes) return std::unexpected(unreadable());
    }
    const auto json = platform::parse_json(bytes);
    if (!json || !json->is_object()) return std::unexpected(unreadable());
    const platform::JsonValue* version = json->find("version");
    const platform::JsonValue* project = json->find("projectID");
    const platform::JsonValue* ids = json->find("transcriptIDs");
    // The sign is tested before the number is read as unsigned. A record naming another project is
    // refused like a damaged one, so its ids are not taken for this project's.
    if (!version || !version->is_integer() || !(version->is_unsigned() && version->as_uint64() == 1) || !project ||
        !project->is_string() || project->as_string() != projectID || !ids || !ids->is_array())
        return std::unexpected(unreadable());
    std::set<std::string> result;
    for (const platform::JsonValue& id : ids->as_array()) {
        // One entry that is not a string rejects the whole record; repeated ids simply merge in
        // the set.
        if (!id.is_string()) return std::unexpected(unreadable());
        result.insert(id.as_string());
    }
    return result;
}

Result<void> FallbackTranscriptRecord::add(const std::string& transcriptID, const std::string& projectID,
                                           const std::filesystem::path& directory) {
    return update(transcriptID, projectID, directory, true);
}

Result<void> FallbackTranscriptRecord::remove(const std::string& transcriptID, const std::string& projectID,
                                              const std::filesystem::path& directory) {
    return update(transcriptID, projectID, directory, false);
}

}  // namespace tessary::project
