/*
 * Keeps import attempts as small JSON files, one per key, in a folder of the project. save encodes
 * an attempt and replaces its file atomically while holding a shared lock on the folder; find
 * opens the file, reads it within a bound and hands the text to decode; forget unlinks it. A
 * record is checked when it is read, because its operation id and revision decide which import is
 * continued.
 */
#include "TessaryProject/import/import_attempt_record.hpp"

#include "base/try.hpp"
#include "platform/atomic_write.hpp"
#include "platform/bounded_read.hpp"
#include "platform/json/json_value.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessary::project {
namespace {

namespace fs = std::filesystem;
using platform::JsonValue;

// Bounds the file read in find as well as the text given to decode; a text of exactly 4096 bytes
// is still accepted.
constexpr std::size_t kRecordLimit = 4096;
fs::path folder_of(const fs::path& root) { return root / ".tessary" / "import-attempts"; }

StoreError damaged_attempt() { return StoreError{"invalid_record", "A kept import attempt is damaged."}; }

StoreError not_saved(std::string detail) {
    return StoreError{"write_failed", "The import could not be prepared. Free some disk space, then import again.",
                      std::move(detail)};
}

}  // namespace

Result<ImportAttempt> ImportAttempt::decode(std::string_view text) {
    // Checked before parsing, so an oversized text costs no parse.
    if (text.size() > kRecordLimit) return std::unexpected(damaged_attempt());
    auto json = platform::parse_json(text);
    if (!json || !json->is_object()) return std::unexpected(damaged_attempt());
    const JsonValue* operation = json->find("operationId");
    const JsonValue* revision = json->find("expectedRevision");
    // Other members of the object are not looked at, so an additional one does not make the record
    // damaged.
    if (!operation || !operation->is_string() || !revision || !revision->is_unsigned())
        return std::unexpected(damaged_attempt());
    return ImportAttempt{operation->as_string(), revision->as_uint64()};
}

Result<std::string> ImportAttempt::encoded() const {
    const JsonValue record(JsonValue::Object{{"operationId", operationID}, {"expectedRevision", expectedRevision}});
    auto bytes = platform::write_json(record, platform::JsonStyle::compact);
    if (!bytes)
        return std::unexpected(
            StoreError{"invalid_record", "A kept import attempt could not be written.", bytes.error().message});
    return std::move(*bytes);
}

Result<std::optional<ImportAttempt>> ImportAttempt::find(const fs::path& root, const std::string& key) {
    const fs::path path = folder_of(root) / (key + ".json");
    // O_NOFOLLOW refuses a symbolic link in place of the record, and O_NONBLOCK keeps the open
    // from waiting for a writer if the path is a FIFO.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.is_open()) {
        // A missing folder gives ENOENT too, so a project that has kept no attempt yet answers
        // with nothing instead of an error.
        if (errno == ENOENT) return std::optional<ImportAttempt>{};
        return std::unexpected(StoreError{"read_failed", "A kept import attempt could not be read.",
                                          path.string() + ": " + std::strerror(errno)});
    }
    auto bytes = platform::read_bounded(fd.get(), kRecordLimit, path);
    if (!bytes) return std::unexpected(damaged_attempt());
    return std::optional<ImportAttempt>(TRY(decode(*bytes)));
}

Result<void> ImportAttempt::save(const fs::path& root, const std::string& key) const {
    const fs::path folder = folder_of(root);
    // mkdir makes one level, so .tessary must already exist. EEXIST is the usual case once an
    // attempt has been saved.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(not_saved(folder.string() + ": " + std::strerror(errno)));
    // Shared with other writers; the project's opening takes it alone to sweep what a killed writer left.
    platform::UniqueFd lock(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // EEXIST above also covers a plain file or a link of that name; O_DIRECTORY and O_NOFOLLOW
    // make those fail here. The descriptor stays open until the method returns, so the shared lock
    // covers the write below.
    if (!lock.is_open()) return std::unexpected(not_saved(folder.string() + ": " + std::strerror(errno)));
    (void)::flock(lock.get(), LOCK_SH);  // a file system without locks still takes the record
    auto bytes = encoded();
    if (!bytes) return std::unexpected(not_saved(bytes.error().detail));
    // The folder is synced as well as the file, because a record whose name is lost in a crash
    // could not be found by the repeated import.
    auto written = platform::write_file_atomically(folder / (key + ".json"), *bytes, 0600, platform::FolderSync::yes);
    if (!written) return std::unexpected(not_saved(written.error().message()));
    return {};
}

Result<void> ImportAttempt::forget(const fs::path& root, const std::string& key) {
    const fs::path path = folder_of(root) / (key + ".json");
    // Treating a missing file as done lets a caller forget the same key twice.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(StoreError{"write_failed", "A finished import attempt could not be removed.",
                                          path.string() + ": " + std::strerror(errno)});
    return {};
}

}  // namespace tessary::project
