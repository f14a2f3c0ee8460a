/*
 * Loads a whole file into a string in binary mode, so no byte is translated, and hands a failure
 * back as a value.
 */
#include "Brenvale/lfm3/lfm3_files.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tessary::brenvale::lfm3 {

LFM3Result<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::unexpected(LFM3AudioError::passedThrough(
            LFM3AudioError::Kind::fileFailed,
            "The file " + path.filename().string() + " couldn't be opened: " + std::strerror(errno)));
    std::ostringstream bytes;
    bytes << file.rdbuf();
    // An empty file sets a fail flag on `bytes` only, so it succeeds with an empty string.
    if (file.bad())
        return std::unexpected(LFM3AudioError::passedThrough(
            LFM3AudioError::Kind::fileFailed, "The file " + path.filename().string() + " couldn't be read."));
    return std::move(bytes).str();
}

}  // namespace tessary::brenvale::lfm3
