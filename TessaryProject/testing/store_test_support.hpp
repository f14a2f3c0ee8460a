#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace tessary::project::testing {

// The stand-in edit core built beside the tests (its path comes from ctest's environment).
inline std::filesystem::path test_core() {
    const char* path = std::getenv("TESSARY_STORE_TEST_CORE");
    return path != nullptr ? std::filesystem::path(path) : std::filesystem::path();
}

// A fresh folder for one test, removed afterwards. On tmpfs when there is one: the tests kill processes, they
// do not cut power, so the disk's own flushing only costs time.
class TempFolder {
public:
    TempFolder() {
        const std::filesystem::path base =
            std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::random_device device;
        m_path = base / ("tessary-store-" + std::to_string(device()) + std::to_string(device()));
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

}  // namespace tessary::project::testing
