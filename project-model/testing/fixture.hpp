#pragma once

// The project-model tests' fixture files, read from testdata/ beside the test program's working folder.

#include <fstream>
#include <sstream>
#include <string>

namespace tessary::model::testing {

// The whole file testdata/<name>; empty when it cannot be read (the test then fails on the empty text).
inline std::string fixture(const char* name) {
    std::ifstream file(std::string("testdata/") + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace tessary::model::testing
