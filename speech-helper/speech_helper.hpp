#pragma once

#include "speech-helper/speech_recognizer.hpp"

#include <string_view>

namespace tessary::speech_helper {

// The text printed after the usage line for "--help".
extern const std::string_view kHelpText;

// Runs a speech helper program to its end and gives the exit status: prints the help, or watches the parent
// (status 70 the moment it is gone), moves standard output aside as the protocol channel, reads the command
// line, constructs the recogniser through `factory`, announces it and answers request lines one at a time
// until a quit request or the end of input ("--once": one request; "--prepare": none). Ends the process
// itself with status 1 after a model change or a line that cannot be written.
[[nodiscard]] int run_speech_helper(int argc, char** argv, std::string_view usage, const RecognizerFactory& factory);

}  // namespace tessary::speech_helper
