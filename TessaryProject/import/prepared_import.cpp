/*
 * Proves once more that a stored import request can be committed and collects the source checks
 * and reuse proofs that must still hold at that moment. The request's revision is compared with
 * the snapshot first, then the store dry-runs the request, and only then are the jobs' files
 * examined. Empty checks are a success that leaves the answer to the commit, while a failed proof
 * ends the whole run.
 */
#include "TessaryProject/import/prepared_import.hpp"
#include "TessaryProject/file_hash.hpp"

#include "TessaryProject/import/origin_reuse.hpp"
#include "TessaryProject/import/source_hashing.hpp"

#include "TessaryProject/store_json.hpp"
#include "base/try.hpp"
#include "platform/json/json_value.hpp"

#include <algorithm>
#include <thread>

namespace tessary::project {

namespace fs = std::filesystem;

namespace {

// The 40th busy answer is returned without another wait, so there are at most 39 waits of 10 ms,
// about 390 ms besides the dry runs themselves.
constexpr int kDryRunAttempts = 40;
constexpr std::chrono::milliseconds kDryRunBusyWait{10};

Result<void> check_stop(std::stop_token stop) {
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    return {};
}

// Resolves the path now, so a link that is pointed elsewhere later fails the check's verify.
SourceCheck check_of(const fs::path& source, const SourceStamp& stamp) {
    return SourceCheck{source, resolvedPath(source).string(), stamp};
}

}  // namespace

Result<PreparedChecks> verify_prepared_import(ProjectStoreActor& store, const TranscriptionQueue& transcriptions,
                                              std::string_view request, const std::vector<ImportJob>& jobs,
                                              const model::Snapshot& snapshot, std::uint64_t epoch,
                                              std::stop_token stop) {
    const auto parsed = platform::parse_json(request);
    if (!parsed)
        return std::unexpected(
            StoreError{"invalid_request", "The prepared import does not read.", parsed.error().message});
    // A request that is not an object leaves this null and gets the same refusal as one without
    // the key.
    const platform::JsonValue* revision = parsed->is_object() ? parsed->find("expectedRevision") : nullptr;
    if (!revision || !revision->is_number())
        return std::unexpected(StoreError{"invalid_operation", "The prepared import is missing its source revision."});
    // A plan of another revision is either committed already or stale: the commit answers from the store's
    // receipt or refuses it, and no file needs looking at.
    if (!revision->is_unsigned() || revision->as_uint64() != snapshot.project.revision) return PreparedChecks{};

    for (int attempt = 1;; ++attempt) {
        // The lambda may capture by reference because get() blocks until the store has answered.
        // The caller's stop is therefore looked at between attempts, not during one.
        const auto dryRun = store
                                .submit([&](ProjectStore& opened, std::stop_token) -> Result<model::Snapshot> {
                                    return opened.check(request);
                                })
                                .get();
        if (dryRun) break;
        const std::string& code = dryRun.error().code;
        if (code == "recovery_pending" || code == "stale_revision") return PreparedChecks{};
        // Only project_busy is worth another try; other errors are returned at once.
        if (code != "project_busy" || attempt == kDryRunAttempts) return std::unexpected(dryRun.error());
        TRY_VOID(check_stop(stop));
        std::this_thread::sleep_for(kDryRunBusyWait);
        TRY_VOID(check_stop(stop));
    }

    const model::Project& project = snapshot.project;
    PreparedChecks result;
    for (const ImportJob& job : jobs) {
        TRY_VOID(check_stop(stop));
        // Checked again for each job, so a long list is given up soon after the queue moves on to
        // another epoch.
        TRY_VOID(transcriptions.checkEpoch(epoch));
        // The stored resolved path is preferred, since it exposes a link changed after
        // preparation; resolving now only fills in when none was stored.
        SourceCheck own{job.source, job.resolvedPath.value_or(resolvedPath(job.source).string()), job.stamp};
        TRY_VOID(own.verify());
        result.checks.push_back(std::move(own));

        // value_or returns a temporary, which the const reference keeps alive for the rest of the
        // iteration.
        const std::string& lookup = job.interpretationSourceID.value_or(job.assetID);
        const auto asset = std::find_if(project.assets.begin(), project.assets.end(),
                                        [&](const model::Asset& a) { return a.id == lookup; });
        if (asset == project.assets.end()) {
            // A plain new import: the stored request registers its asset.
            if (!job.interpretationSourceID && job.reusesPlacementSource != true && !job.originReuse) continue;
            return std::unexpected(
                StoreError{"missing_asset", "The prepared import source is no longer in this project."});
        }
        if (job.originReuse) {
            // The proof covers both the selected original and the collected file, so such a job
            // needs no transcription source.
            result.proofs.push_back(TRY(reproven_origin_reuse(job, project, store.directory(), stop)));
            continue;
        }
        const ImportJob current = TRY(transcriptions.transcriptionJob(*asset, std::nullopt, stop));
        TRY_VOID(verify_linked_content(*asset, current.source, current.stamp, stop));
        result.checks.push_back(check_of(current.source, current.stamp));
        if (job.interpretationSourceID) {
            // Proves that the stored job's own file is the bound asset's current file.
            SourceCheck binding{job.source, resolvedPath(current.source).string(), current.stamp};
            // Passes only when job.source now resolves to the same file as current.source and
            // bears its stamp. A job source that is a link to the asset's file passes; a separate
            // copy of it does not.
            TRY_VOID(binding.verify());
            result.checks.push_back(std::move(binding));
        }
    }
    return result;
}

}  // namespace tessary::project
