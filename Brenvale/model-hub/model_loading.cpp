// Loading a repository's models with one recovery: delete the damaged cache, download again, load again.
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/model_hub.hpp"
#include "Brenvale/model-hub/model_registry.hpp"
#include "Brenvale/model-hub/system_info.hpp"
#include "base/try.hpp"

#include <chrono>
#include <cstdio>

namespace tessary::brenvale::ModelHub {
namespace {

namespace fs = std::filesystem;

// Gives `["a", "b"]` for two names and `[]` for none; for log texts only, as quotes inside a name
// are not escaped.
std::string list_notation(const std::vector<std::string>& names) {
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "\"" : ", \"") + names[i] + "\"";
    return text + "]";
}

// The presence check: the names of `toVerify` the cache lacks (all of them when the folder is not at the
// expected revision) are downloaded with the repository's set, unless the hub is offline.
HubResult<bool> ensureModelsPresent(Repo repo, const fs::path& directory, const NameSet& toVerify, OptionalText variant,
                                    const NameSet& additional, const DownloadConfig& config,
                                    const ProgressHandler& progressHandler, std::stop_token stop) {
    // Returns true when a download ran and false when the cache already sufficed. `additional`
    // must cover every name of `toVerify` outside the repository's catalogue set, because the
    // download is given that set and `additional`, not the list of missing names.
    const fs::path folder = directory / fs::path(std::string(folderName(repo)));
    const std::string expected = ModelRegistry::applyRevisionOverride(remotePath(repo), revision(repo));
    const MarkerReading marker = readRevisionMarker(folder);
    // A folder without a readable marker is trusted for "main" alone. A marker that is not UTF-8
    // never counts as current, and neither does a pinned marker when "main" is expected.
    const bool current = marker.state == MarkerReading::State::unreadable ? expected == "main"
                         : marker.state == MarkerReading::State::notUtf8  ? false
                                                                          : marker.revision == expected;
    std::vector<std::string> missing;
    // At the wrong revision every name is missing, however complete its files look, since they
    // belong to other content. With three names and a stale marker all three are listed without a
    // look at the disk.
    for (const std::string& name : toVerify)
        if (!current || isArtifactIncomplete(name, folder)) missing.push_back(name);
    if (missing.empty()) {
        downloadLogger().info("Found " + std::string(folderName(repo)) + " locally, no download needed");
        return false;
    }
    // Checked only after the presence test, so a complete cache keeps working offline and only a
    // gap in it is an error.
    if (offlineMode()) {
        downloadLogger().error("Offline mode: required models missing or incomplete at " + folder.string() + ": " +
                               list_notation(missing));
        return std::unexpected(
            HubError::fromDownload(DownloadError::modelMissing(std::string(folderName(repo)), std::move(missing))));
    }
    downloadLogger().info("Models missing or incomplete in cache at " + folder.string() + ": " +
                          list_notation(missing));
    TRY_VOID(download(repo, directory, variant, additional, config, progressHandler, stop));
    return true;
}

// Set difference, used to hand the download just the names that the catalogue does not already
// bring.
NameSet without(const NameSet& names, const NameSet& removed) {
    NameSet rest;
    for (const std::string& name : names)
        if (!removed.contains(name)) rest.insert(name);
    return rest;
}

// The decision after a first failed load: nothing when a second attempt may cure it.
std::optional<HubError> preserving_decision(HubError error, bool honoursCachePreserving) {
    // The order of the checks decides which reason is logged when several apply. A returned error
    // is the original one, unchanged, so the caller sees why the load failed.
    const std::string description = error.localizedDescription();
    // Comes first because recovery begins with a deletion: offline, the deleted files could not be
    // fetched again.
    if (offlineMode()) {
        downloadLogger().warning("Offline mode: load failed and re-download blocked. " + description);
        return error;
    }
    if (RetryPolicy::isCancellation(error)) {
        downloadLogger().info("Load cancelled; preserving model cache. " + description);
        return error;
    }
    // A network failure says nothing against the files on disk, and deleting them would throw away
    // partial files from which the next download can resume.
    if (RetryPolicy::isTransient(error)) {
        downloadLogger().warning("Load failed with transient network error; preserving model cache for resume. " +
                                 description);
        return error;
    }
    // An error that does not say whether it preserves the cache counts as "no", so recovery goes
    // ahead. `loadModels` passes false and thereby ignores the flag; `loadWithRecoveryImpl`
    // honours it.
    if (honoursCachePreserving && error.preservesModelCache.value_or(false)) {
        downloadLogger().warning("Load failed for a reason outside the model cache; preserving it. " + description);
        return error;
    }
    downloadLogger().warning("First load failed: " + description);
    return std::nullopt;
}

// One complete attempt of `loadModels`: presence check, file check, then the loads. Since the
// download is part of it, a download failure also reaches `preserving_decision`, unlike in
// `loadWithRecoveryImpl`, where it returns at once.
HubResult<std::map<std::string, model_runtime::Model>> ensureAndLoadModels(
    Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory,
    model_runtime::ComputeUnits computeUnits, OptionalText variant, const DownloadConfig& config,
    const ProgressHandler& progressHandler, std::stop_token stop, const std::function<HubResult<void>()>& checkFiles) {
    std::error_code error;
    fs::create_directories(directory, error);
    if (error) return std::unexpected(HubError::posix(error.value(), directory.string()));
    const NameSet catalogue = ModelNames::requiredModels(repo, variant);
    NameSet names(modelNames.begin(), modelNames.end());
    // The whole catalogue set is verified along with the requested names, so a missing companion
    // file triggers a download even when all requested models are there.
    NameSet toVerify = catalogue;
    toVerify.insert(names.begin(), names.end());
    const bool downloaded = TRY(ensureModelsPresent(repo, directory, toVerify, variant, without(names, catalogue),
                                                    config, progressHandler, stop));
    // Must stay between the presence check and the first load. It runs in the second attempt too,
    // so files downloaded again are checked as well.
    if (checkFiles) TRY_VOID(checkFiles());
    // Loading fills the upper half of the progress range. Without a download nothing has reported
    // the lower half, so the progress moves to 0.5 here.
    if (!downloaded && progressHandler) progressHandler({0.5, DownloadPhase::downloading(0, 0)});
    const model_runtime::ModelConfiguration configuration =
        MLModelConfigurationUtils::defaultConfiguration(computeUnits);
    const fs::path folder = directory / fs::path(std::string(folderName(repo)));
    std::map<std::string, model_runtime::Model> models;
    const std::size_t count = modelNames.size();
    // Loads in the caller's order. The first failure returns at once and the models loaded so far
    // are released with the map, so the caller gets all of them or none.
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& name = modelNames[i];
        const fs::path model = folder / name;
        TRY_VOID(validateCompiledModel(model, name));
        // The fraction counts models already finished: with four models it reads 0.5, 0.625, 0.75
        // and 0.875, and 1.0 follows after the loop. The division is reached only inside the loop,
        // so `count` is never zero here.
        if (progressHandler)
            progressHandler(
                {0.5 + 0.5 * static_cast<double>(i) / static_cast<double>(count), DownloadPhase::compiling(name)});
        const auto started = std::chrono::steady_clock::now();
        auto loaded = model_runtime::Model::load(model, configuration);
        if (!loaded) return std::unexpected(modelError(loaded.error()));
        // A name given twice is loaded twice and the later model replaces the earlier one, so the
        // map can be smaller than `modelNames`.
        models.insert_or_assign(name, std::move(*loaded));
        char milliseconds[32];
        std::snprintf(milliseconds, sizeof milliseconds, "%.2f",
                      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        downloadLogger().info("Compiled model " + name + " in " + milliseconds + " ms :: " + SystemInfo::summary());
    }
    if (progressHandler) progressHandler({1.0, DownloadPhase::compiling("")});
    return models;
}

}  // namespace

HubError modelError(const model_runtime::ModelError& error) {
    HubError hub;
    hub.domain = ErrorDomain::model;
    hub.code = static_cast<int>(error.code);
    hub.description = error.message;
    // The runtime's detail text becomes a nested error of its own, which keeps it apart from the
    // main message; an empty detail adds no underlying error.
    if (!error.detail.empty()) {
        HubError detail;
        detail.domain = ErrorDomain::other;
        detail.description = error.detail;
        hub.underlying = std::make_shared<const HubError>(std::move(detail));
    }
    return hub;
}

HubError audioLanguageModelError(int caseNumber, bool preservesModelCache, std::string description) {
    HubError hub;
    hub.domain = ErrorDomain::model;
    // The offset moves the case numbers up within the domain shared with `modelError`: case 3
    // becomes code 1003.
    hub.code = 1000 + caseNumber;
    hub.description = std::move(description);
    // Read by `preserving_decision` after a first failed load: true keeps the repository folder
    // and ends the recovery there.
    hub.preservesModelCache = preservesModelCache;
    return hub;
}

HubResult<void> loadWithRecoveryImpl(Repo repo, const fs::path& directory, const NameSet& requiredFiles,
                                     OptionalText variant, const DownloadConfig& config,
                                     const ProgressHandler& progressHandler,
                                     const std::function<HubResult<void>()>& load, std::stop_token stop) {
    SystemInfo::logOnce(downloadLogger());
    // Only `requiredFiles` are verified here, not the whole catalogue as in `loadModels`. A
    // download, once needed, still brings the catalogue set, and this adds the names beyond it.
    const NameSet additional = without(requiredFiles, ModelNames::requiredModels(repo, variant));
    // A failure here returns before `load` has run and before anything is deleted. The bool is
    // dropped, as this path reports no loading progress of its own.
    TRY(ensureModelsPresent(repo, directory, requiredFiles, variant, additional, config, progressHandler, stop));
    HubResult<void> first = load();
    if (first) return first;
    if (auto kept = preserving_decision(std::move(first).error(), true)) return std::unexpected(std::move(*kept));
    downloadLogger().info("Deleting cache and re-downloading…");
    // The marker goes with the folder, so the next presence check finds the required files missing
    // and downloads them afresh instead of accepting the damaged ones.
    deleteCorruptedCache(directory / fs::path(std::string(folderName(repo))));
    TRY(ensureModelsPresent(repo, directory, requiredFiles, variant, additional, config, progressHandler, stop));
    HubResult<void> second = load();
    if (second) return second;
    // The second failure is final: nothing more is deleted and its own error is returned. The
    // diagnosis asks the hub for a listing, which a cancelled caller should not have to wait for.
    if (!RetryPolicy::isCancellation(second.error())) diagnoseLoadFailure(repo, directory, requiredFiles, stop);
    return second;
}

HubResult<std::map<std::string, model_runtime::Model>> loadModels(
    Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory,
    model_runtime::ComputeUnits computeUnits, OptionalText variant, const DownloadConfig& config,
    const ProgressHandler& progressHandler, std::stop_token stop, const std::function<HubResult<void>()>& checkFiles) {
    SystemInfo::logOnce(downloadLogger());
    auto first = ensureAndLoadModels(repo, modelNames, directory, computeUnits, variant, config, progressHandler, stop,
                                     checkFiles);
    if (first) return first;
    if (auto kept = preserving_decision(std::move(first).error(), false)) return std::unexpected(std::move(*kept));
    std::string joined;
    for (std::size_t i = 0; i < modelNames.size(); ++i) joined += (i == 0 ? "" : ", ") + modelNames[i];
    downloadLogger().info("Deleting " + joined + " and re-downloading…");
    // Only the requested models go; the marker and the other files of the repository stay, so the
    // second attempt need not fetch everything again.
    deleteCorruptedEntries(modelNames, directory / fs::path(std::string(folderName(repo))));
    auto second = ensureAndLoadModels(repo, modelNames, directory, computeUnits, variant, config, progressHandler, stop,
                                      checkFiles);
    if (second) return second;
    if (!RetryPolicy::isCancellation(second.error())) {
        // The same union of catalogue and requested names that the presence check verified.
        NameSet names = ModelNames::requiredModels(repo, variant);
        names.insert(modelNames.begin(), modelNames.end());
        diagnoseLoadFailure(repo, directory, names, stop);
    }
    return second;
}

// Changes nothing and returns nothing: its findings go to the log, so it cannot replace the load
// error that the caller is about to return.
void diagnoseLoadFailure(Repo repo, const fs::path& directory, const NameSet& fileNames, std::stop_token stop) {
    if (offlineMode()) return;
    const fs::path folder = directory / fs::path(std::string(folderName(repo)));
    const std::string expected = ModelRegistry::applyRevisionOverride(remotePath(repo), revision(repo));
    const OptionalText sub = subPath(repo);
    std::vector<std::string> paths;
    // The hub lists paths from the repository root, while the cache drops the sub-path. With
    // sub-path "s", the local "A.mlmodelc" has to be looked for as "s/A.mlmodelc".
    for (const std::string& name : fileNames) paths.push_back(sub ? std::string(*sub) + "/" + name : name);
    // Lists at the same revision the presence check expects, as sizes from another revision would
    // prove nothing. The filter also accepts the folders above a required entry, so the walk can
    // reach files deeper down.
    const auto listed = listTree(
        remotePath(repo), expected, sub.value_or(""),
        [&](const std::string& path, bool isDirectory) { return matchesRequiredEntry(path, isDirectory, paths); },
        session(), stop);
    if (!listed) {
        downloadLogger().warning("Load-failure size diagnosis unavailable: " + listed.error().localizedDescription());
        return;
    }
    // A required file that is absent locally counts as 0 bytes and is therefore reported too,
    // while a file listed without a size is not.
    const std::vector<std::string> lines = undersizedFiles(*listed, folder, sub);
    const std::string name(folderName(repo));
    if (!lines.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < lines.size(); ++i) joined += (i == 0 ? "" : ", ") + lines[i];
        downloadLogger().error("Load still failing and " + std::to_string(lines.size()) + " " + name +
                               " file(s) are smaller than their published HuggingFace size — the cache is truncated; "
                               "clear it (ModelHub.clearCache) and re-download: " +
                               joined);
    } else {
        downloadLogger().error("Load still failing but all " + std::to_string(listed->size()) + " required " + name +
                               " files match their published HuggingFace sizes — the download is intact and "
                               "re-downloading cannot fix this. The model likely cannot run on this hardware/OS (see "
                               "issue #828); try a different precision or variant.");
    }
}

}  // namespace tessary::brenvale::ModelHub
