/*
 * Lists a folder by opening it as a descriptor, turning that into a directory stream and
 * collecting names until the stream ends. A failure part way returns the error and discards the
 * names gathered so far.
 */
#include "platform/directory_listing.hpp"

#include "platform/open_file.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tessary::platform {
namespace {
struct DirCloser {
    void operator()(DIR* dir) const noexcept { (void)::closedir(dir); }
};
}  // namespace

Result<std::vector<std::string>> list_directory(const std::filesystem::path& folder) {
    auto opened = open_file(folder, O_RDONLY | O_DIRECTORY);
    // The errno is kept but the step becomes `list`, so callers see one kind of failure for the
    // whole operation.
    if (!opened) return std::unexpected(Error{Operation::list, opened.error().code, folder.string()});
    UniqueFd fd = std::move(*opened);
    // Until fdopendir succeeds `fd` remains the owner, so the failure return below still closes
    // the descriptor.
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd.get()));
    if (!dir) return std::unexpected(errno_error(Operation::list, folder.string()));
    (void)fd.release();  // the stream owns the descriptor now
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return std::unexpected(errno_error(Operation::list, folder.string()));
            return names;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
}

}  // namespace tessary::platform
