#include "TessaryProject/import/import_plan.hpp"

#include "TessaryMedia/media_probe.hpp"
#include "TessaryProject/file_hash.hpp"
#include "TessaryProject/import/import_rules.hpp"
#include "TessaryProject/import/origin_reuse.hpp"
#include "TessaryProject/import/source_hashing.hpp"
#include "TessaryProject/refusal_remedy.hpp"
#include "TessaryProject/store_json.hpp"
#include "base/try.hpp"
#include "project-model/edit_command.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

namespace tessary::project {
namespace {

namespace fs = std::filesystem;

// One selection as it is planned: what was asked, then for every file its asset, its job, the command that
// places it and what proves its source, gathered until the plan is committed.
struct SelectionPlan {
    struct Planned {
        model::Asset asset;
        SourceStamp stamp;
    };

    const ImportSelection& selection;
    bool toLibrary = false;
    const ImportDestination::Overlay* overlay = nullptr;
    const ImportDestination::Main* mainDestination = nullptr;
    std::optional<std::string> projection{};
    const model::MainSegment* parent = nullptr;  // the clip an overlay drops on

    std::map<std::string, Planned> planned{};
    std::set<std::string> registered{};
    ImportPlan result{};

    [[nodiscard]] const model::Project& project() const { return selection.snapshot.project; }
};

// The import identity record must name this very file with its current stamp.
Result<void> require_import_identity(const fs::path& root, const std::string& projectID, const std::string& assetID,
                                     const std::string& resolved, const SourceStamp& stamp) {
    const StoreError missing{"missing_import_identity",
                             "This source has no verified import identity. Restore the original import before using "
                             "it again."};
    const auto found = TRY(ImportSourceRecord::read(root, projectID, assetID));
    if (!found || resolvedPath(found->record.source).string() != resolved) return std::unexpected(missing);
    if (found->record.stamp != stamp) return std::unexpected(recording_changed());
    return {};
}

// Reads where the selection goes; an overlay drops on one existing clip, an index stays in range.
Result<void> check_destination(SelectionPlan& plan) {
    const ImportDestination& destination = plan.selection.destination;
    plan.toLibrary = std::holds_alternative<ImportDestination::Library>(destination.value);
    plan.overlay = std::get_if<ImportDestination::Overlay>(&destination.value);
    plan.mainDestination = std::get_if<ImportDestination::Main>(&destination.value);
    if (const auto* library = std::get_if<ImportDestination::Library>(&destination.value))
        plan.projection = library->projection;
    const StoreError dropOutside{"invalid_overlay_drop", "Drop one overlay inside a main clip."};
    if (plan.overlay) {
        if (plan.selection.files.size() != 1) return std::unexpected(dropOutside);
        for (const model::MainSegment& segment : plan.project().main)
            if (segment.id == plan.overlay->parentID) {
                plan.parent = &segment;
                break;
            }
        if (!plan.parent) return std::unexpected(dropOutside);
    }
    if (plan.mainDestination && plan.mainDestination->index) {
        const std::int64_t index = *plan.mainDestination->index;
        if (index < 0 ||
            index > std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(plan.selection.files.size()))
            return std::unexpected(
                StoreError{"invalid_import", "The import position lies outside the timeline; choose another place."});
    }
    return {};
}

// The command that puts the asset where the selection goes.
Result<void> place(SelectionPlan& plan, const model::Asset& asset, const std::string& key, std::size_t position) {
    const model::Project& project = plan.project();
    if (plan.toLibrary) {
        if (plan.registered.insert(asset.id).second)
            plan.result.commands.push_back(model::to_command(model::commands::RegisterAsset{asset}));
        return {};
    }
    if (plan.overlay) {
        const model::TimeRange anchor = TRY(overlayAnchor(asset, plan.overlay->at, *plan.parent, project.overlays));
        // Only a source with sound may play it: the edit core refuses sound from a silent one.
        const model::Overlay added{
            "overlay-" + key,
            plan.overlay->parentID,
            anchor,
            model::OverlayContent::media(asset.id, model::MediaTime::zero),
            true,
            asset.hasAudio,
            1.0,
            model::Transform{0.5, 0.5, overlayWidthScale(asset, project.output), "fit", std::nullopt, std::nullopt}};
        plan.result.commands.push_back(model::to_command(model::commands::AddOverlay{asset, added}));
        return {};
    }
    // The index was checked to be non-negative with room for every file.
    plan.result.commands.push_back(model::to_command(model::commands::Append{
        asset, "clip-" + key, "occurrence-" + key,
        plan.mainDestination->index
            ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*plan.mainDestination->index) + position)
            : std::nullopt,
        std::nullopt}));
    return {};
}

// Makes the file the project's asset it already is, its flat interpretation or a collected original, once
// proven; a file in the project with other media properties is refused.
Result<void> match_existing(SelectionPlan& plan, const fs::path& file, const std::string& resolved,
                            const SourceStamp& stamp, model::Asset& asset, ImportJob& job) {
    const model::Project& project = plan.project();
    const fs::path& root = plan.selection.root;
    std::vector<const model::Asset*> candidates;
    for (const model::Asset& existing : project.assets) {
        auto location = existing.locator.resolve(root);
        if (location && resolvedPath(*location).string() == resolved) candidates.push_back(&existing);
    }
    const auto match = std::find_if(candidates.begin(), candidates.end(),
                                    [&](const model::Asset* c) { return same_media(*c, asset); });
    const model::Asset* interpretation = nullptr;
    if (match == candidates.end() && plan.projection == "equirectangular" && asset.projection == "equirectangular") {
        // A flat video already in the project, added to the library again as the sphere it really is: the file
        // becomes a new asset bound to the flat one.
        model::Asset flatForm = asset;
        flatForm.projection.reset();
        const auto flat = std::find_if(candidates.begin(), candidates.end(), [&](const model::Asset* c) {
            return c->kind == "video" && same_media(*c, flatForm);
        });
        if (flat != candidates.end()) interpretation = *flat;
    }
    // An existing asset is used only once proven to be this very file: where its locator leads, and its identity
    // record (no digest yet) or its digest; an interpretation source is not hashed.
    const auto proveExisting = [&](const model::Asset& existing, bool hash) -> Result<fs::path> {
        const fs::path location = TRY(from_model(existing.locator.resolve(root)));
        SourceCheck proven{location, resolved, stamp};
        TRY_VOID(proven.verify());
        plan.result.checks.push_back(std::move(proven));
        if (!existing.contentHash)
            TRY_VOID(require_import_identity(root, project.id, existing.id, resolved, stamp));
        else if (hash)
            TRY_VOID(verify_linked_content(existing, location, stamp, plan.selection.stop));
        return location;
    };
    if (interpretation) {
        TRY(proveExisting(*interpretation, false));
        job.interpretationSourceID = interpretation->id;
    } else if (!candidates.empty()) {
        if (match == candidates.end())
            return std::unexpected(StoreError{"changed_source",
                                              "This file is already in the project with different media "
                                              "properties. Import the changed file separately."});
        const model::Asset& existing = **match;
        const fs::path location = TRY(proveExisting(existing, true));
        asset = existing;
        job.assetID = existing.id;
        job.source = location;
        if (plan.toLibrary)
            job.verifyIdentity = true;
        else
            job.reusesPlacementSource = true;
    } else if (auto reuse = TRY(
                   find_origin_reuse(SourceCheck{file, resolved, stamp}, asset, project, root, plan.selection.stop))) {
        // The original of a collected recording: the collected asset is used again, proven by its proof.
        asset = reuse->asset;
        job.assetID = asset.id;
        job.source = reuse->proof.retained.source;
        job.stamp = reuse->proof.retained.stamp;
        job.resolvedPath = reuse->proof.retained.resolvedPath;
        if (!plan.toLibrary) job.reusesPlacementSource = true;
        job.originReuse = reuse->proof;
        plan.result.proofs.push_back(std::move(reuse->proof));
    }
    return {};
}

// Inspects the selection's file at `position` (probe, identity, the asset it already is) and places it.
Result<void> plan_file(SelectionPlan& plan, std::size_t position) {
    if (plan.selection.checkCancelled) TRY_VOID(plan.selection.checkCancelled());
    if (plan.selection.stop.stop_requested()) return std::unexpected(cancelled_error());
    const fs::path file = plan.selection.files[position].lexically_normal();
    const SourceStamp stamp = TRY(source_stamp_of(file));
    const std::string key = digest(plan.selection.operationID + std::string(1, '\0') + std::to_string(position) +
                                   std::string(1, '\0') + file.string());
    const std::string resolved = resolvedPath(file).string();

    if (const auto seen = plan.planned.find(resolved); seen != plan.planned.end()) {
        SourceCheck check{file, resolved, seen->second.stamp};
        TRY_VOID(check.verify());
        plan.result.checks.push_back(std::move(check));
        return place(plan, seen->second.asset, key, position);
    }

    auto probed =
        media::MediaProbe().probe(file.string(), "asset-" + key, plan.toLibrary, plan.projection, plan.selection.stop);
    if (!probed) return std::unexpected(StoreError{probed.error().code, probed.error().message, file.string()});
    if (plan.selection.afterProbe) TRY_VOID(plan.selection.afterProbe());
    model::Asset asset = probed->asset;
    asset.locator = import_locator(file, plan.selection.root);
    SourceCheck check{file, resolved, stamp};
    TRY_VOID(check.verify());
    plan.result.checks.push_back(check);

    ImportJob job{asset.id, file, std::nullopt, stamp, {}, {}, {}, resolved, {}, {}};
    TRY_VOID(match_existing(plan, file, resolved, stamp, asset, job));

    std::size_t audioTracks = 0;
    for (const auto& track : probed->native.tracks) {
        if (track.mediaType != "audio") continue;
        ++audioTracks;
        job.trackID = std::to_string(track.trackID);
    }
    if (audioTracks > 1)
        return std::unexpected(StoreError{"multiple_audio_tracks",
                                          "This clip has several audio tracks. Export it with one speech track "
                                          "before importing."});
    plan.result.jobs.push_back(job);
    plan.planned.emplace(resolved, SelectionPlan::Planned{asset, stamp});
    return place(plan, asset, key, position);
}

}  // namespace

model::Locator import_locator(const fs::path& file, const fs::path& project) {
    const fs::path standard = file.lexically_normal();
    std::error_code error;
    const fs::path folder = fs::canonical(project / "assets", error);
    if (!error && fs::is_regular_file(standard, error) && !error && resolvedPath(standard.parent_path()) == folder)
        return {"relative", "assets/" + standard.filename().string()};
    return {"external", standard.string()};
}

Result<ImportPlan> plan_import(const ImportSelection& selection) {
    SelectionPlan plan{.selection = selection};
    TRY_VOID(check_destination(plan));
    // A refusal of one file of many says which, and what to do about it.
    for (std::size_t position = 0; position < selection.files.size(); ++position)
        if (auto planned = plan_file(plan, position); !planned)
            return std::unexpected(refusal_about(
                std::move(planned).error(), selection.files[position].lexically_normal(), RefusedOperation::importing));
    return std::move(plan.result);
}

}  // namespace tessary::project
