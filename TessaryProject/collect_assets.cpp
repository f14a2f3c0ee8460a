/*
 * Copies the files of a project's assets into its assets folder and relinks the assets to the
 * copies in one store request. A run first looks for a plan recorded under its operation id and,
 * if there is one, verifies the files it names and applies the recorded request again. Otherwise
 * it checks the revision and digests, copies asset by asset, rechecks the subtitles, then records
 * and commits. The order matters: the commit comes after the copies, and superseded copies go only
 * after the commit.
 */
#include "TessaryProject/collect_assets.hpp"

#include "TessaryProject/adopted_copies.hpp"
#include "TessaryProject/file_hash.hpp"
#include "TessaryProject/operation_file.hpp"
#include "TessaryProject/store_json.hpp"
#include "TessaryProject/subtitle_companion.hpp"
#include "base/try.hpp"
#include "platform/file_status.hpp"
#include "project-model/edit_command.hpp"
#include "project-model/edit_request.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace tessary::project {

namespace {

// Forty attempts have 39 pauses between them, so a store that stays busy costs about 390 ms of
// waiting on top of the attempts themselves.
constexpr int kCommitAttempts = 40;
constexpr std::chrono::milliseconds kBusyWait{10};

StoreError store_error_from_model(const model::ModelError& error) { return StoreError{error.code, error.message}; }

// Compact JSON with sorted keys and every "/" escaped, as the platform serializer writes requests. A "/" can
// only stand inside a string in JSON text, so escaping every one of them is exact.
Result<std::string> serialize(const platform::JsonValue& value) {
    // For example, the path assets/a.mov is written as assets\/a.mov, which a JSON parser reads
    // back as the same string.
    const std::string text = TRY(write_compact(value));
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// Waits the pause between two busy attempts; a stop request ends the wait at once.
Result<void> wait_before_retry(std::stop_token stop) {
    // The mutex and condition are local and nobody notifies them; with a predicate that is never
    // true, the wait ends only by timeout or by the stop token. The _any variant is needed because
    // its wait_for accepts a stop token.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    (void)wake.wait_for(lock, stop, kBusyWait, [] { return false; });
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    return {};
}

// Repeats one commit attempt while the store answers project_busy, at most 40 attempts in all.
template <class Attempt> Result<model::Snapshot> with_busy_retry(Attempt attempt, std::stop_token stop) {
    for (int made = 1;; ++made) {
        auto result = attempt();
        // Success and errors other than project_busy return at once. The 40th busy answer is
        // returned as it is, without another pause.
        if (result || result.error().code != "project_busy" || made == kCommitAttempts) return result;
        TRY_VOID(wait_before_retry(stop));
    }
}

// Reads back what payload_of wrote. One unreadable item fails the whole plan, so a partial list is
// never replayed.
Result<std::vector<CollectedFile>> planned_files(const platform::JsonValue& payload) {
    if (!payload.is_array())
        return std::unexpected(StoreError{"invalid_record", "The prepared collection record is damaged."});
    std::vector<CollectedFile> files;
    for (const platform::JsonValue& item : payload.as_array()) files.push_back(TRY(collected_file_from_json(item)));
    return files;
}

platform::JsonValue payload_of(const std::vector<CollectedFile>& files) {
    platform::JsonValue::Array payload;
    for (const CollectedFile& file : files) payload.push_back(to_json(file));
    return payload;
}

// Creates the assets folder when missing and requires a real directory (a link to one is refused).
Result<std::filesystem::path> prepare_assets_folder(const std::filesystem::path& root) {
    const std::filesystem::path folder = root / "assets";
    auto status = platform::inspect(folder);
    if (!status) return std::unexpected(StoreError{"unsafe_path", "The assets folder could not be inspected."});
    if (!*status) {
        // EEXIST is accepted because something may have created the name since the inspection; the
        // second inspection below decides whether it is usable.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(StoreError{"collection_write", "The assets folder could not be created."});
        TRY_VOID(synchronizeCollected(root, CollectedKind::folder));
    }
    status = platform::inspect(folder);
    if (!status || !*status || !platform::is_folder(**status))
        return std::unexpected(
            StoreError{"unsafe_path", "The assets folder must be an ordinary directory inside the project."});
    return folder;
}

}  // namespace

Result<model::Snapshot> AssetCollector::collectAll(const std::string& operationId,
                                                   std::optional<std::uint64_t> expectedRevision,
                                                   std::stop_token stop) const {
    // The state at the start of this call. The asset list, the project id and the base revision
    // all come from it, so the plan describes one consistent revision.
    const model::Snapshot before = m_store.committedSnapshot();
    std::error_code error;
    const std::filesystem::path root = std::filesystem::canonical(m_store.directory(), error).lexically_normal();
    if (error) return std::unexpected(StoreError{"read_failed", "The project folder could not be inspected."});

    const platform::JsonValue intent = platform::JsonValue::Object{
        {"expectedRevision", expectedRevision ? platform::JsonValue(*expectedRevision) : platform::JsonValue()},
        {"method", "collect"}};
    const OperationFile opFile =
        TRY(OperationFile::create(root, "collect", before.project.id, operationId, TRY(serialize(intent))));
    const std::optional<PreparedRequest> prepared = TRY(opFile.read());
    const auto applyRequest = [&](const std::string& request) {
        return with_busy_retry([&] { return m_store.apply(request, stop); }, stop);
    };

    // This comes before the revision check on purpose. If a first try expecting revision 7
    // committed but its answer was lost, the project may now stand at 8; the retry must reach the
    // store with its recorded request instead of ending as stale_revision.
    if (prepared) {
        // A recorded plan is replayed, never collected again: its files must still be exactly what it placed.
        TRY_VOID(verifyPreparedFiles(TRY(planned_files(prepared->payload)), root, stop));
        if (stop.stop_requested()) return std::unexpected(cancelled_error());
        model::Snapshot committed = TRY(applyRequest(prepared->request));
        removeSupersededCopies(before, root, m_store);
        return committed;
    }

    if (expectedRevision && *expectedRevision != before.project.revision)
        return std::unexpected(
            StoreError{"stale_revision", "The project changed. Inspect it again before collecting assets."});
    // All assets are checked before the folder is made or a file is copied, because collect needs
    // the recorded digest to prove each copy.
    for (const model::Asset& asset : before.project.assets) {
        if (!asset.contentHash)
            return std::unexpected(StoreError{"asset_verification_pending",
                                              "Wait for imported files to finish verification before collecting "
                                              "assets."});
    }
    const std::filesystem::path assetsFolder = TRY(prepare_assets_folder(root));

    // The loop fills three lists: files becomes the recorded payload, bindings feeds the subtitle
    // recheck, and commands becomes the single edit request.
    std::vector<CollectedFile> files;
    std::vector<CompanionBinding> bindings;
    std::vector<model::CommandDictionary> commands;
    for (const model::Asset& asset : before.project.assets) {
        if (stop.stop_requested()) return std::unexpected(cancelled_error());
        auto source = asset.locator.resolve(root);
        if (!source) return std::unexpected(store_error_from_model(source.error()));
        CollectedAsset collected = TRY(collect(*source, asset, assetsFolder, stop));
        files.insert(files.end(), collected.files.begin(), collected.files.end());
        bindings.insert(bindings.end(), collected.companions.begin(), collected.companions.end());
        commands.push_back(model::to_command(model::commands::RelinkAsset{
            asset.id, model::Locator{"relative", collected.media.path}, collected.media.hash}));
    }
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    // Each asset adds one command, so an empty list means a project without assets: nothing is
    // recorded or committed.
    if (commands.empty()) return before;

    if (afterCopiesPrepared) TRY_VOID(afterCopiesPrepared());
    // A subtitle read early in the loop may have changed while later assets were copied. A
    // difference ends the run before anything is recorded or committed, though copies already
    // placed stay in the folder.
    for (const CompanionBinding& binding : bindings) {
        if (stop.stop_requested()) return std::unexpected(cancelled_error());
        const CompanionBinding fresh = TRY(CompanionBinding::of(binding.source));
        if (fresh.candidates != binding.candidates) return std::unexpected(companion_changed_error());
    }

    const std::string request =
        TRY(serialize(model::to_json(model::EditRequest{before.project.id,
                                                        expectedRevision.value_or(before.project.revision),
                                                        operationId,
                                                        std::move(commands),
                                                        {},
                                                        {}})));
    const platform::JsonValue payload = payload_of(files);
    model::Snapshot committed;
    if (!expectedRevision) {
        // The store may move the request to a newer revision, so its final text is known only
        // during the commit and is recorded from this callback. It captures locals by reference
        // and must not outlive this call.
        const CollectionStore::RecordRequest record = [&](std::string_view finalRequest) -> Result<void> {
            return opFile.record(std::string(finalRequest), payload).write(opFile.path());
        };
        if (stop.stop_requested()) return std::unexpected(cancelled_error());
        committed =
            TRY(with_busy_retry([&] { return m_store.commitCollection(request, before.project, record, stop); }, stop));
    } else {
        // The plan is written before the store is asked to apply it, so a run cut off after this
        // point, even by the stop check below, can be replayed under the same operation id.
        TRY(opFile.write(request, payload));
        if (stop.stop_requested()) return std::unexpected(cancelled_error());
        committed = TRY(applyRequest(request));
    }
    removeSupersededCopies(before, root, m_store);
    return committed;
}

}  // namespace tessary::project
