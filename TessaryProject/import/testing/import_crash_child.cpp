// The child of the import crash test: imports one file twice per operation, with an expected revision, in a loop
// until it is killed.
//   import_crash_child <project folder> <edit-core library> <file> <first index> [<retry operation> <revision>]
// With a retry operation it first runs that operation again with its revision. Before each import it prints
// "begin <operation> <revision>", after it "done <operation> <clips>" or "error <operation> <code>".

#include "TessaryProject/import/import_coordinator.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace tessary;

class NoSpeech final : public project::SpeechService {
public:
    project::Result<Recognition> recognize(const model::Asset&, const std::filesystem::path&, const std::string&,
                                           std::uint64_t, bool, const std::function<void(Stage)>&,
                                           std::stop_token) override {
        return std::unexpected(project::StoreError{"speech_model_unavailable", "No speech here."});
    }
    void cancel() override {}
    bool defaultModelReady() const override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 64;
    auto store = project::ProjectStoreActor::open(argv[1], false, std::nullopt, std::filesystem::path(argv[2]));
    if (!store) {
        std::printf("error open %s\n", store.error().code.c_str());
        return 1;
    }
    NoSpeech speech;
    const std::filesystem::path file = argv[3];
    const auto import = [&](const std::string& operation, std::uint64_t revision) {
        // A fresh coordinator per import keeps the worker of one import from moving the next one's revision.
        project::ImportCoordinator coordinator(**store, speech, nullptr, nullptr);
        std::printf("begin %s %llu\n", operation.c_str(), static_cast<unsigned long long>(revision));
        std::fflush(stdout);
        const auto result =
            coordinator.importFilesWithResult({file, file}, project::ImportDestination::main(), operation, revision);
        coordinator.cancelAll();
        if (!result) {
            std::printf("error %s %s\n", operation.c_str(), result.error().code.c_str());
            std::fflush(stdout);
            return false;
        }
        std::printf("done %s %zu\n", operation.c_str(), result->snapshot.project.main.size());
        std::fflush(stdout);
        return true;
    };
    if (argc >= 7) {
        if (!import(argv[5], std::strtoull(argv[6], nullptr, 10))) return 1;
        if (std::getenv("IMPORT_CRASH_ONCE")) return 0;  // only the retry
    }
    for (long index = std::strtol(argv[4], nullptr, 10);; ++index) {
        const auto revision = (*store)->committedSnapshot().project.revision;
        if (!import("op-" + std::to_string(index), revision)) return 1;
    }
}
