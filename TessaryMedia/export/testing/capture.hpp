#pragma once

// Test support only: what a shell command printed on its standard output (the tests' own paths, quoted '').

#include <cstdio>
#include <string>

namespace tessary::media::testing {

inline std::string capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        (void)::pclose(pipe);  // the output is what the tests compare
    }
    return out;
}

}  // namespace tessary::media::testing
