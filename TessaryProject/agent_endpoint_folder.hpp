#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "TessaryProject/store_error.hpp"

namespace tessary::agent {

// Where the per-user folder of the agent sockets may lie. The defaults are this process's own; tests point the
// roots at folders of their own.
struct EndpointPlaces {
    std::optional<std::filesystem::path> runtimeFolder;  // $XDG_RUNTIME_DIR when set, absolute and not empty
    std::filesystem::path runUserRoot = "/run/user";     // holds the login manager's per-user folders
    std::filesystem::path temporaryRoot = "/tmp";
    uid_t user = 0;

    // This process's places: its environment and real user id.
    [[nodiscard]] static EndpointPlaces current();
};

// The folder that holds every agent socket of this user, made when missing: <runtime>/tessary, else
// /run/user/<uid>/tessary when that parent is the user's own 0700 folder (agents may start the command-line
// tool without $XDG_RUNTIME_DIR), else /tmp/tessary-<uid>. Servers and clients both call it, so they meet in
// the same folder. A folder it makes is set to 0700 whatever the umask; an existing one is never changed. Fails
// with "unsafe_endpoint" when the folder is a link, not a folder, not the user's or not exactly 0700 (another
// user could otherwise plant or watch the sockets), "endpoint_unavailable" when it cannot be made.
[[nodiscard]] project::Result<std::filesystem::path> endpointFolder(const EndpointPlaces& places);
[[nodiscard]] project::Result<std::filesystem::path> endpointFolder();

}  // namespace tessary::agent
