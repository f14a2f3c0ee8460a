#pragma once

// File-system failures as hub errors: "no such file" in the file domain (so every not-found test agrees),
// everything else as the errno.

#include "Brenvale/model-hub/hub_error.hpp"

#include <filesystem>
#include <string>
#include <system_error>

namespace tessary::brenvale::detail {

[[nodiscard]] inline HubError file_error(const std::error_code& code, const std::filesystem::path& path,
                                         std::string_view what) {
    HubError posix = HubError::posix(code.value(), path.string());
    posix.description = std::string(what) + " " + path.string() + ": " + code.message();
    if (code == std::errc::no_such_file_or_directory) {
        HubError error = HubError::file(FileErrorCode::noSuchFile, path.string(), posix.description);
        error.underlying = std::make_shared<const HubError>(std::move(posix));
        return error;
    }
    return posix;
}

}  // namespace tessary::brenvale::detail
