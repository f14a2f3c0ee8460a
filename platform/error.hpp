#pragma once

#include <expected>
#include <string>

namespace tessary::platform {

// The system call or library step that failed; callers above map it to their own errors.
enum class Operation {
    open,
    create,
    read,
    write,
    sync,
    sync_folder,
    rename,
    unlink,
    remove_folder,
    make_folder,
    change_mode,
    status,
    list,
    lock,
    seek,
    truncate,
    attribute,
    digest,
    transfer,
    random,
    media,
    spawn,
    cancelled,
};

// A failure of the platform layer: which step, the system's error number (or the library's own code for
// `digest`, `transfer` and `media`), and the path or detail it concerns.
struct Error {
    Operation operation;
    int code = 0;
    std::string detail;

    // "rename /a/b: No such file or directory (errno 2)"; diagnostics only, never shown to a person.
    [[nodiscard]] std::string message() const;
    [[nodiscard]] bool is_cancelled() const noexcept { return operation == Operation::cancelled; }
    // True when `code` is a library's own code rather than an errno.
    [[nodiscard]] bool is_library_code() const noexcept {
        return operation == Operation::digest || operation == Operation::transfer || operation == Operation::media ||
               operation == Operation::cancelled;
    }
    // True for ENOSPC and EDQUOT: the disk or the user's quota is full.
    [[nodiscard]] bool is_out_of_space() const noexcept;
    // True when the step only looked at a file (opening, reading, listing, hashing, ...), so nothing was being
    // saved when it failed.
    [[nodiscard]] bool is_read() const noexcept;

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T> using Result = std::expected<T, Error>;

// The error of a system call that just failed, from errno.
[[nodiscard]] Error errno_error(Operation operation, std::string detail);

// The error of a stop request honoured by a blocking operation.
[[nodiscard]] inline Error cancelled_error() { return Error{Operation::cancelled, 0, "stopped"}; }

}  // namespace tessary::platform
