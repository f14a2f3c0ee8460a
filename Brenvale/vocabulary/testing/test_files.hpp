#pragma once

// Writes the files a test model set carries beside its packs (vocabularies, tables).

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tessary::brenvale::testing {

// Replaces the file with the bytes, creating missing folders; false when any step fails, so a set that could not
// be written fails where it is made rather than when it is loaded.
inline bool writeTestFile(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return false;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace tessary::brenvale::testing
