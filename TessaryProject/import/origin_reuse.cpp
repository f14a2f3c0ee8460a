#include "TessaryProject/import/origin_reuse.hpp"

#include "TessaryProject/file_hash.hpp"
#include "TessaryProject/import/import_rules.hpp"
#include "TessaryProject/import/source_hashing.hpp"
#include "TessaryProject/store_json.hpp"
#include "base/try.hpp"

#include <ranges>

namespace tessary::project {
namespace {

namespace fs = std::filesystem;

Result<void> check_reuse_stop(std::stop_token stop) {
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    return {};
}

// A collected recording lies directly in the project's assets folder.
bool collected_locator(const model::Locator& locator) {
    if (locator.kind != "relative" || !locator.path.starts_with("assets/")) return false;
    auto pieces = locator.path | std::views::split('/') |
                  std::views::filter([](const auto& piece) { return !std::ranges::empty(piece); });
    return std::ranges::distance(pieces) == 2;
}

StoreError prepared_source_changed() {
    return StoreError{"changed_source",
                      "The original or collected source changed after this import was prepared. Existing edits were "
                      "preserved."};
}

// A collected recording that may stand for the file it was collected from: the asset and its identity record.
struct OriginCandidate {
    model::Asset asset;
    ImportSourceRecord::Stamped record;
};

// The file's SRT companion; nothing when it cannot be read (too large, unreadable). changed_source when it
// changed while read.
Result<std::optional<CollectionCompanion>> read_companion(const fs::path& file, std::stop_token stop) {
    auto companion = CollectionCompanion::read(file, stop);
    if (companion) return std::optional<CollectionCompanion>(std::move(*companion));
    if (companion.error().code == "cancelled") return std::unexpected(companion.error());
    if (companion.error().code == "collection_companion_changed")
        return std::unexpected(StoreError{"changed_source",
                                          "An SRT companion changed while checking this source. Existing sources and "
                                          "edits were preserved."});
    // A companion that is too large or cannot be read safely cannot be proven: no reuse.
    TRY_VOID(check_reuse_stop(stop));
    return std::optional<CollectionCompanion>();
}

// Proves the selected file against the candidates in order: same bytes, same SRT companion bytes, and a
// collected file that still lies where its locator says. changed_source when the chosen collected copy no
// longer hashes to the original's bytes.
Result<std::optional<OriginReuse>> prove_origin_reuse(const SourceCheck& selected,
                                                      const std::vector<OriginCandidate>& candidates,
                                                      const fs::path& root, std::stop_token stop) {
    const fs::path& source = selected.source;
    TRY_VOID(check_reuse_stop(stop));
    TRY_VOID(selected.verify());
    const auto selectedCompanion = TRY(read_companion(source, stop));
    if (!selectedCompanion) return std::optional<OriginReuse>();
    const std::string selectedHash = TRY(hash_regular_file(source, stop));
    TRY_VOID(selected.verify());

    const OriginCandidate* chosen = nullptr;
    SourceCheck retained;
    std::optional<CollectionCompanion> retainedCompanion;
    for (const OriginCandidate& candidate : candidates) {
        if (candidate.asset.contentHash != selectedHash) continue;
        TRY_VOID(check_reuse_stop(stop));
        const fs::path collected = (root / candidate.asset.locator.path).lexically_normal();
        // The locator resolves links; a collected file that is itself a link resolves elsewhere and is not taken.
        const fs::path location = TRY(from_model(candidate.asset.locator.resolve(root)));
        if (location.lexically_normal() != (resolvedPath(root) / candidate.asset.locator.path).lexically_normal())
            continue;
        SourceCheck check{collected, resolvedPath(collected).string(), TRY(source_stamp_of(collected))};
        auto companion = TRY(read_companion(collected, stop));
        if (!companion || companion->data != selectedCompanion->data) continue;
        chosen = &candidate;
        retained = std::move(check);
        retainedCompanion = std::move(companion);
        break;
    }
    if (!chosen) return std::optional<OriginReuse>();

    OriginReuseProof proof{chosen->record.record,
                           chosen->record.receiptStamp,
                           selected,
                           retained,
                           selectedCompanion->binding,
                           retainedCompanion->binding,
                           selectedCompanion->data ? std::optional(digest(*selectedCompanion->data)) : std::nullopt};
    TRY_VOID(proof.verify(root));
    if (TRY(hash_regular_file(retained.source, stop)) != selectedHash)
        return std::unexpected(
            StoreError{"changed_source",
                       "The collected recording changed. Restore its original bytes before reusing this source."});
    TRY_VOID(check_reuse_stop(stop));
    TRY_VOID(proof.verify(root));
    return std::optional(OriginReuse{chosen->asset, std::move(proof)});
}

// changed_source unless both files and their companions still hold the bytes the proof was made from.
Result<void> recheck_origin_reuse(const OriginReuseProof& proof, const fs::path& root, const std::string& contentHash,
                                  std::stop_token stop) {
    TRY_VOID(check_reuse_stop(stop));
    TRY_VOID(proof.verify(root));
    const auto selected = TRY(read_companion(proof.selected.source, stop));
    const auto retained = TRY(read_companion(proof.retained.source, stop));
    if (!selected || !retained || selected->data != retained->data) return std::unexpected(prepared_source_changed());
    const std::optional<std::string> companionHash =
        selected->data ? std::optional(digest(*selected->data)) : std::nullopt;
    if (companionHash != proof.companionHash) return std::unexpected(prepared_source_changed());
    if (TRY(hash_regular_file(proof.selected.source, stop)) != contentHash)
        return std::unexpected(prepared_source_changed());
    if (TRY(hash_regular_file(proof.retained.source, stop)) != contentHash)
        return std::unexpected(prepared_source_changed());
    TRY_VOID(check_reuse_stop(stop));
    return proof.verify(root);
}

}  // namespace

Result<std::optional<OriginReuse>> find_origin_reuse(const SourceCheck& selected, const model::Asset& probed,
                                                     const model::Project& project, const fs::path& root,
                                                     std::stop_token stop) {
    const fs::path source = selected.source.lexically_normal();
    std::vector<OriginCandidate> candidates;
    for (const model::Asset& asset : project.assets) {
        if (!asset.contentHash || !collected_locator(asset.locator) || !same_media(asset, probed)) continue;
        TRY_VOID(check_reuse_stop(stop));
        // A record that does not read only rules this asset out.
        auto record = ImportSourceRecord::read(root, project.id, asset.id);
        if (!record || !*record || !(*record)->record.source.is_absolute() ||
            (*record)->record.source.lexically_normal() != source)
            continue;
        candidates.push_back(OriginCandidate{asset, **record});
    }
    if (candidates.empty()) return std::optional<OriginReuse>();
    // Runs on the calling import's thread, outside the coordinator's lock; cancelAll reaches it through the token.
    return prove_origin_reuse(selected, candidates, root, stop);
}

Result<OriginReuseProof> reproven_origin_reuse(const ImportJob& job, const model::Project& project,
                                               const fs::path& root, std::stop_token stop) {
    const model::Asset* asset = nullptr;
    for (const model::Asset& candidate : project.assets)
        if (candidate.id == job.assetID) asset = &candidate;
    if (!asset)
        return std::unexpected(StoreError{"missing_asset", "The prepared import source is no longer in this project."});
    const OriginReuseProof& proof = *job.originReuse;
    const StoreError mismatch{"invalid_operation",
                              "The prepared original source no longer matches its selected asset."};
    if (job.interpretationSourceID || proof.record.assetID != job.assetID || proof.record.projectID != project.id ||
        proof.retained.source.lexically_normal() != job.source.lexically_normal() || proof.retained.stamp != job.stamp)
        return std::unexpected(mismatch);
    const fs::path location = TRY(from_model(asset->locator.resolve(root)));
    if (location.lexically_normal() != resolvedPath(proof.retained.source)) return std::unexpected(mismatch);
    // Proven again before it is committed: only an asset known by its bytes can be.
    if (!asset->contentHash)
        return std::unexpected(
            StoreError{"invalid_operation", "An original source can only reuse a verified collected recording."});
    TRY_VOID(recheck_origin_reuse(proof, root, *asset->contentHash, stop));
    return proof;
}

}  // namespace tessary::project
