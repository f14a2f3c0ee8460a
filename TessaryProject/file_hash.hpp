#pragma once

#include "TessaryProject/store_error.hpp"
#include "platform/error.hpp"

#include <filesystem>
#include <stop_token>
#include <string>

namespace tessary::project {

// A failure of the platform layer as the project layer reports it: a honoured stop request becomes code
// "cancelled"; anything else is code "file_error" with a sentence for the kind of failure (a full disk, a
// refused permission, a file that could not be read or saved) and the platform's diagnostic as its detail.
[[nodiscard]] StoreError store_error(const platform::Error& error);

// The error of a stop request seen by the project layer itself.
[[nodiscard]] StoreError cancelled_error();

// The digest string of everything readable from the descriptor's current position, read in 1 MiB pieces with
// a stop check before each, so hashing a long recording can be cancelled. Fails with "cancelled" or the read
// error.
[[nodiscard]] Result<std::string> fileHash(int fd, const std::filesystem::path& path, std::stop_token stop);

}  // namespace tessary::project
