// Stands in for a speech helper that a hostile file has taken over: started like a helper
// (`--model <path>`), it reads one attempt per line on standard input and answers each on standard output
// with "ok" or "refused <errno>":
//   connect <path>   a stream connection to the Unix socket at <path>
//   see <path>       whether <path> is there at all (lstat)
//   tty              opening the controlling terminal, /dev/tty
//   inject           faking one byte of terminal input on standard error (TIOCSTI)
// Started with `--launch` it plays the application started from a shell: it starts the probe as the speech
// service starts a helper (the service's own sandbox line) and relays each attempt there and each answer back.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "TessaryProject/speech/helper_sandbox.hpp"
#include "platform/child_process.hpp"

namespace {

int attempt_connect(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = result == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

int attempt_see(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? 0 : errno;
}

int attempt_tty() {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

int attempt_inject() {
    const char byte = '\n';
    return ::ioctl(STDERR_FILENO, TIOCSTI, &byte) == 0 ? 0 : errno;
}

int launch() {
    tessary::speech::SpeechEngine engine;
    engine.helper = std::filesystem::read_symlink("/proc/self/exe");
    engine.model = "/dev/null";
    auto request = tessary::speech::sandboxed_helper_request(engine, {});
    if (!request) return 2;
    auto child = tessary::platform::ChildProcess::spawn(*request);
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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--launch") return launch();
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::size_t space = line.find(' ');
        const std::string verb = line.substr(0, space);
        const std::string path = space == std::string::npos ? std::string() : line.substr(space + 1);
        int error = EINVAL;
        if (verb == "connect") error = attempt_connect(path);
        if (verb == "see") error = attempt_see(path);
        if (verb == "tty") error = attempt_tty();
        if (verb == "inject") error = attempt_inject();
        std::cout << (error == 0 ? std::string("ok") : "refused " + std::to_string(error)) << std::endl;
    }
    return 0;
}
