#pragma once

#include <cstdlib>
#include <filesystem>

namespace tessary::project::testing {

// The stand-in edit core built beside the tests (its path comes from ctest's environment).
inline std::filesystem::path test_core() {
    const char* path = std::getenv("TESSARY_STORE_TEST_CORE");
    return path != nullptr ? std::filesystem::path(path) : std::filesystem::path();
}

}  // namespace tessary::project::testing
