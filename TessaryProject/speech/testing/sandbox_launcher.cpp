// Plays the application started from a shell: given a helper program, it starts it as the speech service starts
// a helper (the service's own sandbox line), then relays each line of its input there and each answer back.
//   tessary_sandbox_launcher <helper>

#include <unistd.h>

#include <iostream>
#include <string>

#include "TessaryProject/speech/helper_sandbox.hpp"
#include "platform/child_process.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 64;
    tessary::speech::SpeechEngine engine;
    engine.helper = argv[1];
    engine.model = "/dev/null";
    auto launch = tessary::speech::sandboxed_helper_request(engine, {});
    if (!launch) return 2;
    auto child = tessary::platform::ChildProcess::spawn(launch->request);
    if (!child) return 2;
    std::string line;
    while (std::getline(std::cin, line)) {
        line.push_back('\n');
        if (::write(child->input.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
        std::string answer;
        char byte = 0;
        while (::read(child->output.get(), &byte, 1) == 1 && byte != '\n') answer.push_back(byte);
        std::cout << answer << std::endl;
    }
    return 0;
}
