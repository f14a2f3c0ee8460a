#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The typed errors an open project's operations report to whoever drives the session; the window words them
// as notices, the command line prints their codes.
namespace tessary::editor {

// The error domain of the platform error chain whose codes are errno values; other domains carry codes that
// only their own layer reads.
inline constexpr const char* kPosixErrorDomain = "posix";

// One platform-level error of a chain: its domain and numeric code.
struct PlatformError {
    std::string domain;
    std::int64_t code = 0;
    friend bool operator==(const PlatformError&, const PlatformError&) = default;
};

// The error an operation met, as the shell sees it.
struct OperationError {
    std::optional<std::string> code;   // the stable snake_case code of a typed error (store, core, media render, probe)
    std::string message;               // that error's own sentence, or the platform's description
    std::vector<PlatformError> chain;  // the error itself, then its underlying errors, outermost first
    std::string file = {};             // the file or folder a refusal is about, empty when it names none
};

// Whether any of the first 8 errors of the chain means a full disk (ENOSPC, EDQUOT).
[[nodiscard]] bool is_disk_full(const OperationError& error);
// Whether any of the first 8 errors of the chain means a refused permission (EACCES, EPERM).
[[nodiscard]] bool is_permission_denied(const OperationError& error);

// The operation an error stopped: what its notice is worded for.
enum class OperationKind { edit, export_, importMedia, transcription, openProject, newProject, preview, locate };

// A failure as the notice mapper reads it: its code, its sentence, and the system error number that its
// file-system diagnostic names ("… (errno 28)", in `diagnostic`, else in `message`) as the one platform error of
// its chain, so a full disk or a refused permission is recognised whatever the code.
[[nodiscard]] OperationError diagnosed_operation_error(const std::string& code, const std::string& message,
                                                       const std::string& diagnostic = {});

}  // namespace tessary::editor
