#pragma once

// Helpers shared by the model module's tests.

#include "QuorvelModels/model_manifest.hpp"
#include "platform/sha256.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::model_store::testing {

inline const std::string kRevision = "0123456789abcdef0123456789abcdef01234567";

using test_support::read_file;
using test_support::write_file;

// A test with a fresh folder of its own, `m_temp`, removed with everything in it afterwards.
class TempFolder : public ::testing::Test {
protected:
    test_support::TemporaryFolder m_folder{"quorvel-models"};
    const std::filesystem::path m_temp = m_folder.path();
};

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

}  // namespace tessary::model_store::testing
