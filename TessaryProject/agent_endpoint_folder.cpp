#include "TessaryProject/agent_endpoint_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/unique_fd.hpp"

namespace tessary::agent {
namespace fs = std::filesystem;
using project::Result;
using project::StoreError;

namespace {

StoreError owner_only_refused(const fs::path& folder, std::string_view why) {
    return StoreError{"unsafe_endpoint", "The agent endpoint requires an owner-only directory.",
                      folder.string() + ": " + std::string(why)};
}

bool is_private_folder(const struct stat& status, uid_t user) {
    return S_ISDIR(status.st_mode) && status.st_uid == user && (status.st_mode & 07777) == 0700;
}

// The login manager's folder of this user qualifies only when it is a real folder of the user's, 0700.
bool is_private_run_user_folder(const fs::path& folder, uid_t user) {
    struct stat status {};
    return ::lstat(folder.c_str(), &status) == 0 && is_private_folder(status, user);
}

fs::path chosen_folder(const EndpointPlaces& places) {
    if (places.runtimeFolder) return *places.runtimeFolder / "tessary";
    const fs::path runUser = places.runUserRoot / std::to_string(places.user);
    if (is_private_run_user_folder(runUser, places.user)) return runUser / "tessary";
    return places.temporaryRoot / ("tessary-" + std::to_string(places.user));
}

}  // namespace

EndpointPlaces EndpointPlaces::current() {
    EndpointPlaces places;
    places.user = ::getuid();
    // A relative or empty value is no runtime folder at all: it would name a folder below wherever the tool runs.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        places.runtimeFolder = fs::path(runtime);
    return places;
}

Result<fs::path> endpointFolder(const EndpointPlaces& places) {
    const fs::path folder = chosen_folder(places);
    bool made = false;
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        if (errno != ENOENT)
            return std::unexpected(StoreError{"unsafe_endpoint", "The agent endpoint folder could not be inspected.",
                                              folder.string() + ": " + std::strerror(errno)});
        if (::mkdir(folder.c_str(), 0700) == 0)
            made = true;
        else if (errno != EEXIST)
            return std::unexpected(StoreError{"endpoint_unavailable", "The agent endpoint folder could not be created.",
                                              folder.string() + ": " + std::strerror(errno)});
    }
    // Opened without following a link, so the checks and the mode change concern the very folder that is used.
    platform::UniqueFd handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!handle.is_open()) return std::unexpected(owner_only_refused(folder, std::strerror(errno)));
    if (::fstat(handle.get(), &status) != 0) return std::unexpected(owner_only_refused(folder, std::strerror(errno)));
    // A restrictive umask leaves the folder just made without the owner's bits, and every later start would be
    // refused for good: the folder made here gets exactly 0700.
    if (made && S_ISDIR(status.st_mode) && status.st_uid == places.user && (status.st_mode & 07777) != 0700) {
        if (::fchmod(handle.get(), 0700) != 0 || ::fstat(handle.get(), &status) != 0)
            return std::unexpected(owner_only_refused(folder, std::strerror(errno)));
    }
    if (!is_private_folder(status, places.user))
        return std::unexpected(owner_only_refused(folder, "not an owner-only folder"));
    return folder;
}

Result<fs::path> endpointFolder() { return endpointFolder(EndpointPlaces::current()); }

}  // namespace tessary::agent
