#include "examples/media_import.hpp"

#include "TessaryProject/import/import_coordinator.hpp"
#include "examples/stop_signals.hpp"
#include "platform/json/json_value.hpp"

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::examples {
namespace {

using platform::JsonValue;

// Refuses every recognition: the command line waits for the commit, not for captions.
class NoSpeech final : public project::SpeechService {
public:
    project::Result<Recognition> recognize(const model::Asset&, const std::filesystem::path&, const std::string&,
                                           std::uint64_t, bool, const std::function<void(Stage)>&,
                                           std::stop_token) override {
        return std::unexpected(project::StoreError{"speech_model_unavailable",
                                                   "The accurate speech model isn\u2019t available right now."});
    }
    void cancel() override {}
    bool defaultModelReady() const override { return false; }
};

int print_json(const JsonValue& json, int status) {
    auto text = platform::write_json(json, platform::JsonStyle::pretty);
    if (!text) return 70;
    std::printf("%s\n", text->c_str());
    return status;
}

// The refusal: its sentence, and what the system reported (the file and the reason) as "detail".
int print_error(const project::StoreError& error) {
    JsonValue::Object refusal{{"code", error.code}, {"message", error.message}};
    if (!error.detail.empty()) refusal.emplace("detail", error.detail);
    return print_json(JsonValue::Object{{"error", std::move(refusal)}}, 1);
}

}  // namespace

int run_import(int argc, char** argv) {
    std::optional<std::filesystem::path> library;
    std::vector<std::string> arguments;
    for (int i = 2; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--library" && i + 1 < argc)
            library = argv[++i];
        else
            arguments.emplace_back(argument);
    }
    if (arguments.size() < 2) {
        std::fputs("usage: tessary-media-example import [--library <lib>] <project folder> <file>...\n", stderr);
        return 64;
    }
    const StopSignals stopSignals;
    // A folder without a project gets a new one.
    auto store = project::ProjectStoreActor::open(arguments[0], true, std::nullopt, library);
    if (!store) return print_error(store.error());
    NoSpeech speech;
    // The first status of every asset: what the import itself set, before the worker moves it on.
    std::mutex mutex;
    std::map<std::string, project::ImportStatus> first;
    project::ImportCoordinator coordinator(**store, speech, nullptr, [&](const project::ImportStatus& status) {
        std::scoped_lock lock(mutex);
        first.emplace(status.assetID, status);
    });
    const std::stop_callback onSignal(stopSignals.token(), [&coordinator] { coordinator.cancelAll(); });
    std::vector<std::filesystem::path> files;
    for (std::size_t i = 1; i < arguments.size(); ++i)
        files.push_back(std::filesystem::absolute(arguments[i]).lexically_normal());
    // Running the same import again after it was cut short finishes it instead of adding the files twice.
    auto result = coordinator.importFilesOnce(files, project::ImportDestination::main());
    if (!result && stopSignals.received()) {
        std::fputs("Import cancelled; running it again finishes it without adding anything twice.\n", stderr);
        return stopSignals.exitStatus();
    }
    if (!result) return print_error(result.error());
    coordinator.cancelAll();
    JsonValue::Array statuses;
    {
        std::scoped_lock lock(mutex);
        for (const auto& [id, status] : first) statuses.push_back(project::to_json(status));
    }
    JsonValue::Array ids(result->importedAssetIDs.begin(), result->importedAssetIDs.end());
    return print_json(JsonValue::Object{{"revision", result->snapshot.project.revision},
                                        {"importedAssetIDs", std::move(ids)},
                                        {"statuses", std::move(statuses)}},
                      0);
}

}  // namespace tessary::examples
