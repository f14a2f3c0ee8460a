// A second application for the server tests: one supervisor over a state folder, driven by lines on standard
// input, answering one line each on standard output.
//   usage: quorvel_llama_client <server program> <state folder> <model> <idle timeout ms>
//   "ensure"    -> "endpoint <pid> <port> <shared 0|1>" or "error <sentence>"
//   "activity"  -> "ok" (notes activity: a shared server's client record is refreshed)
//   "release"   -> "ok";  "exit" -> terminates the owned server as at application exit, then "ok"
//   "quit"      -> ends the program
#include "QuorvelModels/llama_server_supervisor.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    using namespace tessary::model_store;
    if (argc != 5) return 2;
    LlamaServerConfiguration configuration(argv[1], argv[2]);
    configuration.idleTimeout = std::chrono::milliseconds(std::atoll(argv[4]));
    configuration.pollInterval = std::chrono::milliseconds(20);
    LlamaServerSupervisor supervisor(configuration);
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "ensure") {
            auto endpoint = supervisor.ensureRunning(argv[3]);
            if (endpoint)
                std::cout << "endpoint " << endpoint->pid << " " << endpoint->port() << " " << endpoint->isShared
                          << std::endl;
            else
                std::cout << "error " << endpoint.error().description() << std::endl;
        } else if (line == "activity") {
            supervisor.noteActivity();
            std::cout << "ok" << std::endl;
        } else if (line == "release") {
            supervisor.release();
            std::cout << "ok" << std::endl;
        } else if (line == "exit") {
            supervisor.terminateForAppExit();
            std::cout << "ok" << std::endl;
        } else if (line == "quit") {
            return 0;
        }
    }
    return 0;
}
