// The child of the import crash test: imports one file twice per operation, with an expected revision, in a loop
// until it is killed.
//   import_crash_child <project folder> <edit-core library> <file> <first index> [<retry operation> <revision>]
// With a retry operation it first runs that operation again with its revision. Before each import it prints
// "begin <operation> <revision>", after it "done <operation> <clips>" or "error <operation> <code>".

#include "TessaryProject/import/import_coordinator.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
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

// Waits, for a bounded time, until the jobs of these assets have ended (an asset with no job has none to end).
void wait_for_jobs(const project::ImportCoordinator& coordinator, const std::vector<std::string>& assetIDs) {
    static const std::set<std::string> running = {"queued", "identifying", "transcribing"};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<project::ImportStatus> statuses = coordinator.statuses();
        const bool busy = std::any_of(statuses.begin(), statuses.end(), [&](const project::ImportStatus& status) {
            return running.contains(status.state) &&
                   std::find(assetIDs.begin(), assetIDs.end(), status.assetID) != assetIDs.end();
        });
        if (!busy) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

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
        // A run meant to end lets its jobs end first: the recordings' identities are then committed by this run,
        // not by whichever later run happens to queue the same recordings again.
        if (result && std::getenv("IMPORT_CRASH_ONCE")) wait_for_jobs(coordinator, result->importedAssetIDs);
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
