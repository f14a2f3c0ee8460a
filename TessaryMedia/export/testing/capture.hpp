#pragma once

// Test support only: what a shell command printed on its standard output (the tests' own paths, quoted '').

#include <string>

#include "TessaryMedia/testing/test_media.hpp"

namespace tessary::media::testing {

inline std::string capture(const std::string& command) { return command_output(command); }

}  // namespace tessary::media::testing
