#pragma once

#include "TessaryProject/store_error.hpp"
#include "platform/file_lock.hpp"
#include "platform/json/json_value.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::project {

// The record of a prepared two-step operation: the edit request it commits and the caller's plan.
// Stored as one JSON object with "request" as Base64 text of the request bytes.
struct PreparedRequest {
    std::int64_t version = 1;
    std::string kind;
    std::string projectId;
    std::string operationId;
    std::string intentHash;
    std::string request;          // JSON bytes of the edit request
    platform::JsonValue payload;  // the caller's plan in its own JSON form

    // The record as the file holds it: one compact JSON object; write_failed when the payload holds a number
    // JSON cannot carry.
    [[nodiscard]] Result<std::string> encode() const;
    // Encodes the record and replaces the file at `path` atomically and durably; write errors are returned.
    [[nodiscard]] Result<void> write(const std::filesystem::path& path) const;

    friend bool operator==(const PreparedRequest&, const PreparedRequest&) = default;
};

// The holder of one operation id in a project: it checks the id, creates .tessary/operations, and holds an
// exclusive lock on the id's lock file until it is dropped, so a second holder of the same id (in this process
// or another) is refused at once instead of waiting. The record and lock file stay after release.
class OperationFile {
public:
    // invalid_request for an empty id, one over 256 UTF-8 bytes or holding a control or format character;
    // read_failed / write_failed / unsafe_path for the operations folder; operation_lock when the lock file
    // cannot be opened safely; operation_busy while another holder has the id. Nothing stays open on failure.
    [[nodiscard]] static Result<OperationFile> create(const std::filesystem::path& projectFolder, std::string kind,
                                                      std::string projectId, std::string operationId,
                                                      std::string_view intent);

    // The id's record when one exists and belongs to this holder, nothing when none exists. operation_conflict
    // for a record of another kind, project, operation or intent, or whose request does not name this project
    // and operation; unsafe_path / invalid_operation / read_failed for a file that cannot be read safely.
    [[nodiscard]] Result<std::optional<PreparedRequest>> read() const;
    // The record in `bytes` (a file's whole content) checked as read() checks it: invalid_record when it is not
    // a record, operation_conflict when it belongs to another holder.
    [[nodiscard]] Result<PreparedRequest> decode(std::string_view bytes) const;
    // Builds the record from this holder's fields and writes it; gives it back.
    [[nodiscard]] Result<PreparedRequest> write(std::string request, platform::JsonValue payload) const;
    // The record with this holder's fields around the given request and payload.
    [[nodiscard]] PreparedRequest record(std::string request, platform::JsonValue payload) const;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    [[nodiscard]] const std::string& kind() const { return m_kind; }
    [[nodiscard]] const std::string& projectId() const { return m_projectId; }
    [[nodiscard]] const std::string& operationId() const { return m_operationId; }
    [[nodiscard]] const std::string& intentHash() const { return m_intentHash; }

private:
    OperationFile() = default;

    std::filesystem::path m_path;
    std::optional<platform::FileLock> m_lock;  // held for the holder's whole life
    std::string m_kind;
    std::string m_projectId;
    std::string m_operationId;
    std::string m_intentHash;
};

}  // namespace tessary::project
