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

struct FirstStatuses final : editor::SessionObserver {
    std::map<std::string, project::ImportStatus> statuses;
    void importStatusChanged(const project::ImportStatus& status) override { statuses.emplace(status.assetID, status); }
};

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
    auto opened = OpenProject::open(arguments[0], true, library);
    if (!opened) return print_store_error(opened.error());
    OpenProject& project = **opened;
    // The first status of every asset: what the import itself set, before the worker moves it on.
    FirstStatuses first;
    project.session().subscribe(first);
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
    project.session().unsubscribe(first);
    if (!result && stopSignals.received()) {
        std::fputs("Import cancelled; running it again finishes it without adding anything twice.\n", stderr);
        return stopSignals.exitStatus();
    }
    if (!result) return print_store_error(result.error());
    JsonValue::Array statuses;
    for (const auto& [id, status] : first.statuses) statuses.push_back(project::to_json(status));
    JsonValue::Array ids(result->importedAssetIDs.begin(), result->importedAssetIDs.end());
    return print_json(JsonValue::Object{{"revision", result->snapshot.project.revision},
                                        {"importedAssetIDs", std::move(ids)},
                                        {"statuses", std::move(statuses)}},
                      0);
}

}  // namespace tessary::examples
