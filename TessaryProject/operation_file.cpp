/*
 * Keeps one JSON record per operation ID and returns it only to a caller who repeats the same
 * kind, project, ID and intent. create() has to come first: it checks the ID, prepares the folder,
 * takes the lock and stores the path that read() and write() use, so both run while the lock is
 * held. read() checks the file's type and size and passes the bytes to decode(), which compares
 * them with the holder's fields. write() builds the record through record(), and PreparedRequest
 * then encodes it and replaces the file.
 */
#include "TessaryProject/operation_file.hpp"

#include "TessaryProject/file_hash.hpp"
#include "TessaryProject/store_identifier.hpp"
#include "TessaryProject/store_json.hpp"
#include "base/try.hpp"
#include "platform/atomic_write.hpp"
#include "platform/base64.hpp"
#include "platform/bounded_read.hpp"
#include "platform/file_status.hpp"
#include "platform/open_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

namespace tessary::project {

namespace {

// Equals 96 MiB, and a file of exactly this size still passes. The request is stored as Base64,
// which turns 3 bytes into 4, so a request of 72 MiB would fill the limit alone.
constexpr size_t kRecordLimit = 100'663'296;

StoreError conflict() {
    return StoreError{"operation_conflict",
                      "This operation ID belongs to a different project or request. Reuse its original arguments or "
                      "choose a new ID."};
}

StoreError invalid_operation(std::string message) { return StoreError{"invalid_operation", std::move(message)}; }

// Gives null both for a missing key and for a value of another type, so a caller needs one test
// for either case.
const platform::JsonValue* find_string_member(const platform::JsonValue& object, std::string_view key) {
    const platform::JsonValue* value = object.find(key);
    return value && value->is_string() ? value : nullptr;
}

}  // namespace

Result<std::string> PreparedRequest::encode() const {
    const platform::JsonValue record =
        platform::JsonValue::Object{{"version", version},       {"kind", kind},
                                    {"projectId", projectId},   {"operationId", operationId},
                                    {"intentHash", intentHash}, {"request", platform::base64_encode(request)},
                                    {"payload", payload}};
    auto bytes = platform::write_json(record, platform::JsonStyle::compact);
    if (!bytes)
        return std::unexpected(StoreError{
            "write_failed",
            "Prepared operations could not be saved.",
        });
    return std::move(*bytes);
}

Result<void> PreparedRequest::write(const std::filesystem::path& path) const {
    const std::string bytes = TRY(encode());
    // The file is replaced as a whole, so a failed write does not leave half a record under this
    // name. Mode 0600 keeps it readable and writable by its owner alone.
    auto written = platform::write_file_atomically(path, bytes, 0600, platform::FolderSync::yes);
    if (!written) return std::unexpected(store_error(written.error()));
    return {};
}

Result<OperationFile> OperationFile::create(const std::filesystem::path& projectFolder, std::string kind,
                                            std::string projectId, std::string operationId, std::string_view intent) {
    // Runs before the disk is touched, so a refused ID leaves no folder or lock file behind.
    if (!isValidIdentifier(operationId))
        return std::unexpected(StoreError{"invalid_request", "Supply a bounded operation ID."});
    OperationFile file;
    file.m_kind = std::move(kind);
    file.m_projectId = std::move(projectId);
    file.m_operationId = std::move(operationId);
    // Only the digest of the intent is kept. A retry must therefore pass the same bytes: "{}" and
    // "{ }" count as different intents.
    file.m_intentHash = digest(intent);

    const std::filesystem::path folder = projectFolder / ".tessary" / "operations";
    auto status = platform::inspect(folder);
    if (!status) return std::unexpected(StoreError{"read_failed", "Prepared operations could not be inspected."});
    // mkdir() makes a single level, so .tessary must already exist or this ends in write_failed.
    // EEXIST is accepted because another process may have made the folder since the inspection
    // above.
    if (!*status && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(StoreError{"write_failed", "Prepared operations could not be saved."});
    // Inspected again because neither EEXIST nor an earlier hit says what kind of entry has this
    // name. A symbolic link to a folder ends here as unsafe_path.
    status = platform::inspect(folder);
    if (!status || !*status || !platform::is_folder(**status))
        return std::unexpected(
            StoreError{"unsafe_path", "Prepared operations must remain in an ordinary project directory."});

    // The digest of the ID names both files, so "op" and "OP" get separate records and locks even
    // where file names ignore letter case.
    const std::string name = digest(file.m_operationId);
    file.m_path = folder / (name + ".json");
    const std::filesystem::path lockPath = folder / (name + ".lock");
    const StoreError lockError{"operation_lock", "The prepared operation could not be locked."};
    // The lock has a file of its own because write() replaces the record file; a lock on the
    // record would stay with the replaced one.
    auto fd = platform::open_file(lockPath, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (!fd) return std::unexpected(lockError);
    struct stat lockStatus {};
    // Checks the open descriptor, not the path, so the file examined is the one that gets locked.
    if (::fstat(fd->get(), &lockStatus) != 0 || !S_ISREG(lockStatus.st_mode)) return std::unexpected(lockError);
    auto lock = platform::FileLock::try_acquire(std::move(*fd), lockPath);
    if (!lock) return std::unexpected(lockError);
    // Two outcomes are kept apart: a failed result above means that locking itself went wrong,
    // while an empty value here means that another holder has the lock.
    if (!*lock)
        return std::unexpected(StoreError{"operation_busy",
                                          "This operation is already being prepared. Retry the same operation ID "
                                          "shortly."});
    // From here the lock lives as long as the returned object; dropping that object lets the next
    // create() for the ID succeed.
    file.m_lock = std::move(*lock);
    return file;
}

Result<std::optional<PreparedRequest>> OperationFile::read() const {
    auto status = platform::inspect(m_path);
    if (!status) return std::unexpected(StoreError{"read_failed", "The prepared operation could not be read."});
    // No record yet is a success with an empty value, which lets a caller tell a first attempt
    // from a failure.
    if (!*status) return std::optional<PreparedRequest>{};
    auto fd = platform::open_file(m_path, O_RDONLY | O_NOFOLLOW);
    if (!fd) return std::unexpected(StoreError{"unsafe_path", "Prepared operations must be ordinary files."});
    struct stat open {};
    if (::fstat(fd->get(), &open) != 0 || !S_ISREG(open.st_mode) || size_t(open.st_size) > kRecordLimit)
        return std::unexpected(invalid_operation("The prepared operation is not a bounded regular file."));
    // Allows one byte more than the limit, so a file that grew after fstat() can still be caught
    // by the size test below.
    auto bytes = platform::read_bounded(fd->get(), kRecordLimit + 1, m_path);
    if (!bytes) return std::unexpected(store_error(bytes.error()));
    if (bytes->size() > kRecordLimit)
        return std::unexpected(invalid_operation("The prepared operation exceeds its size limit."));
    return std::optional<PreparedRequest>(TRY(decode(*bytes)));
}

// Checks shape first, then ownership: a missing or mistyped field gives invalid_record, while a
// well-formed record with other values gives operation_conflict.
Result<PreparedRequest> OperationFile::decode(std::string_view bytes) const {
    auto json = platform::parse_json(bytes);
    const StoreError damaged{"invalid_record", "The prepared operation record is damaged."};
    if (!json || !json->is_object()) return std::unexpected(damaged);
    const platform::JsonValue* version = json->find("version");
    // Looked up without a type test, since the plan may be any JSON value; only its absence counts
    // as damage.
    const platform::JsonValue* payload = json->find("payload");
    const platform::JsonValue* kind = find_string_member(*json, "kind");
    const platform::JsonValue* projectId = find_string_member(*json, "projectId");
    const platform::JsonValue* operationId = find_string_member(*json, "operationId");
    const platform::JsonValue* intentHash = find_string_member(*json, "intentHash");
    const platform::JsonValue* request = find_string_member(*json, "request");
    if (!version || !version->is_integer() || !payload || !kind || !projectId || !operationId || !intentHash ||
        !request)
        return std::unexpected(damaged);
    auto requestBytes = platform::base64_decode(request->as_string());
    if (!requestBytes) return std::unexpected(damaged);
    // Only version 1 exists; any other number, however large or negative, marks a record that is not ours.
    const bool isVersionOne = version->is_unsigned() && version->as_uint64() == 1;
    // The literal 1 is enough because a record with another version is refused below before it can
    // be returned.
    PreparedRequest record{1,
                           kind->as_string(),
                           projectId->as_string(),
                           operationId->as_string(),
                           intentHash->as_string(),
                           std::move(*requestBytes),
                           *payload};

    if (!isVersionOne || record.kind != m_kind || record.projectId != m_projectId ||
        record.operationId != m_operationId || record.intentHash != m_intentHash)
        return std::unexpected(conflict());
    // The request names its project and operation itself, and these must agree with the holder
    // too. A request of {} parses but has neither member, so it ends in operation_conflict.
    auto requestJson = platform::parse_json(record.request);
    if (!requestJson) return std::unexpected(store_error(requestJson.error()));
    const platform::JsonValue* requestProject = find_string_member(*requestJson, "projectId");
    const platform::JsonValue* requestOperation = find_string_member(*requestJson, "operationId");
    if (!requestProject || !requestOperation || requestProject->as_string() != m_projectId ||
        requestOperation->as_string() != m_operationId)
        return std::unexpected(conflict());
    return record;
}

PreparedRequest OperationFile::record(std::string request, platform::JsonValue payload) const {
    return PreparedRequest{1, m_kind, m_projectId, m_operationId, m_intentHash, std::move(request), std::move(payload)};
}

// Does not look at an existing record, which is simply replaced; call read() first if a retry
// should get the earlier plan. The record is returned only once the file is written.
Result<PreparedRequest> OperationFile::write(std::string request, platform::JsonValue payload) const {
    PreparedRequest prepared = record(std::move(request), std::move(payload));
    TRY_VOID(prepared.write(m_path));
    return prepared;
}

}  // namespace tessary::project
