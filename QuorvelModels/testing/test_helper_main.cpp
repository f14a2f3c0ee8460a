// A second process for the cross-process tests of the model store.
//   install <root> <manifest.json> <certificate.pem> [exhaust-descriptors]
//       installs the manifest, printing each phase as a line, then "ok <folder>" or "error <message>";
//       with exhaust-descriptors, every descriptor but one (for the model's lock) is used up first.
//   hold-lock <lock file>
//       takes the lock, prints "locked" (or "busy"), and keeps it until standard input ends.

#include "QuorvelModels/model_file_lock.hpp"
#include "QuorvelModels/model_installer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

namespace {

using tessary::model_store::ModelInstaller;

std::string phase_text(const ModelInstaller::Phase& phase) {
    switch (phase.kind) {
    case ModelInstaller::Phase::Kind::checking: return "checking";
    case ModelInstaller::Phase::Kind::waitingForAnotherApp: return "waiting";
    case ModelInstaller::Phase::Kind::verifying: return "verifying";
    case ModelInstaller::Phase::Kind::ready: return "ready";
    case ModelInstaller::Phase::Kind::downloading:
        return "downloading " + std::to_string(phase.completed) + " " + std::to_string(phase.total);
    }
    return "?";
}

int install(const std::string& root, const std::string& manifest_file, const std::string& certificate, bool exhaust) {
    std::ifstream in(manifest_file);
    const std::string json((std::istreambuf_iterator<char>(in)), {});
    auto manifest = tessary::model_store::ModelManifest::decode(json);
    if (!manifest) {
        std::cout << "error " << manifest.error().log_line() << std::endl;
        return 1;
    }
    auto configuration = ModelInstaller::defaultConfiguration();
    configuration.certificateAuthorities = certificate;
    configuration.lockPollInterval = std::chrono::milliseconds(10);
    // With descriptors used up nothing may be printed until they are back (sanitizer checks need some too).
    ModelInstaller installer(tessary::model_store::ModelStore(root), std::move(*manifest), configuration,
                             [exhaust](const ModelInstaller::Phase& phase) {
                                 if (!exhaust) std::cout << phase_text(phase) << std::endl;
                             });
    std::vector<int> spent;
    if (exhaust) {
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) spent.push_back(fd);
        ::close(spent.back());  // one left: the model's lock
    }
    auto result = installer.installNow({});
    for (const int fd : spent) ::close(fd);
    if (!result) {
        std::cout << "error " << result.error().log_line() << std::endl;
        return 1;
    }
    std::cout << "ok " << result->string() << std::endl;
    return 0;
}

int hold_lock(const std::string& path) {
    auto lock = tessary::model_store::ModelFileLock::tryAcquire(path);
    if (!lock || !*lock) {
        std::cout << "busy" << std::endl;
        return 1;
    }
    std::cout << "locked" << std::endl;
    char byte;
    while (::read(0, &byte, 1) > 0) {}
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 4 && args[0] == "install") return install(args[1], args[2], args[3], args.size() > 4);
    if (args.size() == 2 && args[0] == "hold-lock") return hold_lock(args[1]);
    std::cerr << "usage: quorvel_models_test_helper install <root> <manifest.json> <cert.pem> [exhaust-descriptors]"
                 " | hold-lock <lock file>\n";
    return 64;
}
