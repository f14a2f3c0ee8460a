/*
 * Turns a failed step into diagnostic text and sorts failures for callers. The operation decides
 * how the code is read: as a library's own number or as an errno, which is why the checks here
 * look at the operation before trusting the code.
 */
#include "platform/error.hpp"

#include <cerrno>
#include <cstring>

namespace tessary::platform {
namespace {

const char* operation_name(Operation operation) {
    switch (operation) {
    case Operation::open: return "open";
    case Operation::create: return "create";
    case Operation::read: return "read";
    case Operation::write: return "write";
    case Operation::sync: return "sync";
    case Operation::sync_folder: return "sync folder";
    case Operation::rename: return "rename";
    case Operation::unlink: return "unlink";
    case Operation::remove_folder: return "remove folder";
    case Operation::make_folder: return "make folder";
    case Operation::change_mode: return "change mode";
    case Operation::status: return "status";
    case Operation::list: return "list";
    case Operation::lock: return "lock";
    case Operation::seek: return "seek";
    case Operation::truncate: return "truncate";
    case Operation::attribute: return "attribute";
    case Operation::digest: return "digest";
    case Operation::transfer: return "transfer";
    case Operation::random: return "random";
    case Operation::media: return "media";
    case Operation::spawn: return "spawn";
    case Operation::cancelled: return "cancelled";
    }
    // Reached only by a value outside the enumeration, since every enumerator returns above.
    return "operation";
}

}  // namespace

std::string Error::message() const {
    std::string text = std::string(operation_name(operation)) + " " + detail;
    // strerror would give a library code an unrelated meaning. A `transfer` error with code 7 ends
    // in "(code 7)", while a cancellation, with code 0, reads just "cancelled stopped".
    if (is_library_code()) return code == 0 ? text : text + " (code " + std::to_string(code) + ")";
    return text + ": " + std::strerror(code) + " (errno " + std::to_string(code) + ")";
}

bool Error::is_out_of_space() const noexcept {
    // A library's code can equal ENOSPC by coincidence (28 on Linux), so such codes are ruled out
    // first.
    if (is_library_code()) return false;
    return code == ENOSPC || code == EDQUOT;
}

// Operations not listed count as not reading, `lock`, `transfer` and `cancelled` among them; a new
// reading step must be added here.
bool Error::is_read() const noexcept {
    switch (operation) {
    case Operation::open:
    case Operation::read:
    case Operation::status:
    case Operation::list:
    case Operation::seek:
    case Operation::attribute:
    case Operation::digest: return true;
    default: return false;
    }
}

// errno is read inside this call, so call it before anything else can overwrite the failure's
// value.
Error errno_error(Operation operation, std::string detail) { return Error{operation, errno, std::move(detail)}; }

}  // namespace tessary::platform
