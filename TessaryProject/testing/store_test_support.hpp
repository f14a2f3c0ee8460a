#pragma once

#include <cstdlib>
#include <filesystem>

#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::project::testing {

// The stand-in edit core built beside the tests (its path comes from ctest's environment).
inline std::filesystem::path test_core() {
    const char* path = std::getenv("TESSARY_STORE_TEST_CORE");
    return path != nullptr ? std::filesystem::path(path) : std::filesystem::path();
}

}  // namespace tessary::project::testing

// The names the store's tests share: `using namespace store_tests;` in a test brings them in.
namespace tessary::project::store_tests {

namespace fs = std::filesystem;
using test_support::FolderPlace;
using test_support::read_file;
using test_support::TemporaryFolder;
using test_support::write_file;
using testing::test_core;

}  // namespace tessary::project::store_tests
