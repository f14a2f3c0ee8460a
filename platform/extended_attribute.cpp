/*
 * Reads and writes extended attributes with the l-variants of the calls, which act on a symbolic
 * link itself. Reading takes two calls, one for the size and one for the value, and copes with the
 * attribute changing between them.
 */
#include "platform/extended_attribute.hpp"

#include <sys/xattr.h>

#include <cerrno>

namespace tessary::platform {

Result<std::optional<std::string>> read_extended_attribute(const std::filesystem::path& path, const std::string& name) {
    for (;;) {
        // A null buffer of size 0 asks only for the current length.
        const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
        if (size < 0) {
            if (errno == ENODATA) return std::optional<std::string>{};
            return std::unexpected(errno_error(Operation::attribute, path.string()));
        }
        std::string value(static_cast<size_t>(size), '\0');
        const ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (got < 0) {
            if (errno == ERANGE) continue;  // it grew in between: ask again
            if (errno == ENODATA) return std::optional<std::string>{};
            return std::unexpected(errno_error(Operation::attribute, path.string()));
        }
        // The value may have shrunk since it was measured: if 10 bytes were expected and 6 came,
        // the 4 spare zeros are cut off.
        value.resize(static_cast<size_t>(got));
        return std::optional<std::string>(std::move(value));
    }
}

Result<void> write_extended_attribute(const std::filesystem::path& path, const std::string& name,
                                      const std::string& value) {
    // Flags of 0 create the attribute or replace an existing one.
    if (::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
        return std::unexpected(errno_error(Operation::attribute, path.string()));
    return {};
}

}  // namespace tessary::platform
