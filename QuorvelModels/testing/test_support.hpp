#pragma once

// Helpers shared by the model module's tests.

#include "QuorvelModels/model_manifest.hpp"
#include "platform/sha256.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tessary::models::testing {

inline const std::string kRevision = "0123456789abcdef0123456789abcdef01234567";

// A fresh folder under the system's temporary folder, removed with everything in it afterwards.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-models-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_temp = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::permissions(m_temp, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(m_temp, ignored);
    }
    std::filesystem::path m_temp;
};

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A manifest file pinned to `bytes`, fetched from `base_url` + "/" + path.
inline ModelFile pinned_file(const std::string& path, const std::string& bytes,
                             const std::string& base_url = "https://hub.example") {
    return ModelFile{path, static_cast<int64_t>(bytes.size()), platform::sha256_hex(bytes), base_url + "/" + path};
}

inline ModelManifest make_manifest(std::vector<ModelFile> files, const std::string& repository = "acme/tiny-model") {
    auto manifest = ModelManifest::create(repository, kRevision, std::move(files));
    if (!manifest) ADD_FAILURE() << manifest.error().message();
    return std::move(manifest).value();
}

}  // namespace tessary::models::testing
