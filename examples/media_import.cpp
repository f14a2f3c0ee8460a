#include "examples/media_import.hpp"

#include "examples/open_project.hpp"
#include "examples/project_composition.hpp"
#include "examples/stop_signals.hpp"
#include "platform/json/json_value.hpp"

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::examples {
namespace {

using platform::JsonValue;

bool is_working(const project::ImportStatus& status) {
    for (const char* state : {"queued", "hashing", "identifying", "extracting", "transcribing"})
        if (status.state == state) return true;
    return false;
}

// The first status of every asset (what the import itself set, before the worker moves it on) and the latest;
// a changed message of a working asset is told on standard error, as the window's status line would show it.
struct Statuses final : editor::SessionObserver {
    std::map<std::string, project::ImportStatus> first;
    std::map<std::string, project::ImportStatus> latest;
    void importStatusChanged(const project::ImportStatus& status) override {
        first.emplace(status.assetID, status);
        const auto previous = latest.find(status.assetID);
        const bool told = previous != latest.end() && previous->second.state == status.state &&
                          previous->second.message == status.message;
        if (is_working(status) && !told)
            std::fprintf(stderr, "%s: %s\n", status.assetID.c_str(), status.message.value_or(status.state).c_str());
        latest.insert_or_assign(status.assetID, status);
    }
};

}  // namespace

int run_import(int argc, char** argv) {
    std::optional<std::filesystem::path> library;
    Captions captions = Captions::transcribe;
    std::vector<std::string> arguments;
    for (int i = 2; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--library" && i + 1 < argc)
            library = argv[++i];
        else if (argument == "--no-captions")
            captions = Captions::skip;
        else
            arguments.emplace_back(argument);
    }
    if (arguments.size() < 2) {
        std::fputs("usage: tessary-media-example import [--library <lib>] [--no-captions] <project folder> <file>...\n",
                   stderr);
        return 64;
    }
    const StopSignals stopSignals;
    // A folder without a project gets a new one.
    auto opened = OpenProject::open(arguments[0], true, library, captions);
    if (!opened) return print_store_error(opened.error());
    OpenProject& project = **opened;
    Statuses statuses;
    project.session().subscribe(statuses);
    const std::stop_callback onSignal(stopSignals.token(), [&project] {
        project.loop().post([&project] { project.session().cancelImports([] {}); });
    });
    std::vector<std::filesystem::path> files;
    for (std::size_t i = 1; i < arguments.size(); ++i)
        files.push_back(std::filesystem::absolute(arguments[i]).lexically_normal());
    // Running the same import again after it was cut short finishes it instead of adding the files twice.
    auto result = project.await<project::Result<project::ImportSelectionResult>>([&](auto done) {
        project.session().importFilesOnce(files, project::ImportDestination::main(), std::move(done));
    });
    // The captions of what was imported: until every imported asset's status has left the working states.
    if (result && captions == Captions::transcribe)
        project.loop().run_until([&] {
            if (stopSignals.received()) return true;
            for (const std::string& id : result->importedAssetIDs) {
                const auto status = statuses.latest.find(id);
                if (status == statuses.latest.end() || is_working(status->second)) return false;
            }
            return true;
        });
    project.session().unsubscribe(statuses);
    if (!result && stopSignals.received()) {
        std::fputs("Import cancelled; running it again finishes it without adding anything twice.\n", stderr);
        return stopSignals.exitStatus();
    }
    if (!result) return print_store_error(result.error());
    JsonValue::Array first;
    for (const auto& [id, status] : statuses.first) first.push_back(project::to_json(status));
    JsonValue::Array ids(result->importedAssetIDs.begin(), result->importedAssetIDs.end());
    JsonValue::Object answer{{"revision", result->snapshot.project.revision},
                             {"importedAssetIDs", std::move(ids)},
                             {"statuses", std::move(first)}};
    if (captions == Captions::transcribe) {
        JsonValue::Array latest;
        for (const auto& [id, status] : statuses.latest) latest.push_back(project::to_json(status));
        answer["captions"] = std::move(latest);
    }
    return print_json(JsonValue(std::move(answer)), 0);
}

}  // namespace tessary::examples
