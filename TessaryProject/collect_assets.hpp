#pragma once

#include "TessaryProject/collection_record.hpp"
#include "TessaryProject/collection_store.hpp"
#include "TessaryProject/store_error.hpp"
#include "project-model/asset.hpp"
#include "project-model/snapshot.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace tessary::project {

// Collect Assets: copies the file of every asset, with its SRT companion, into the project's assets folder
// under content-derived names, proves every copy against the digest recorded at import, and relinks all
// assets to their copies in one committed, undoable request. Nothing in the project changes until every copy
// exists and is proven; no existing file of the assets folder is ever replaced; running it again on a
// collected project copies nothing and links the same files.
class AssetCollector {
public:
    explicit AssetCollector(CollectionStore& store) : m_store(store) {}

    [[nodiscard]] CollectionStore& store() const { return m_store; }

    // Called with each source right after its SRT companion was read; its error ends the collection.
    std::function<Result<void>(const std::filesystem::path& source)> onCompanionsRead;
    // Called once after all copies exist, before the final companion recheck and the commit.
    std::function<Result<void>()> afterCopiesPrepared;

    // Collects every asset and commits the relinks. Without an expected revision (the editor) the store moves
    // the request onto its current revision and records it during the commit; with one (an agent) the plan is
    // recorded before the commit, a mismatch is stale_revision, and a retry with the same id and revision
    // replays the recorded plan without copying. Gives the committed snapshot, or the unchanged one for a
    // project without assets. A stop request ends it at the next check without committing. Blocks on file
    // work for as long as the copies take: call it from a worker thread.
    [[nodiscard]] Result<model::Snapshot> collectAll(const std::string& operationId,
                                                     std::optional<std::uint64_t> expectedRevision,
                                                     std::stop_token stop) const;

    // Collects one asset's file (already resolved to `source`) into assetsFolder: proves its content is the
    // asset's recorded digest, places it under its content-addressed name (reusing a proven copy), and brings
    // its subtitle along under a companion-bound name. Never changes the source, its companion or an existing
    // file of the folder; removes only its own temporary files.
    [[nodiscard]] Result<CollectedAsset> collect(const std::filesystem::path& source, const model::Asset& asset,
                                                 const std::filesystem::path& assetsFolder, std::stop_token stop) const;

private:
    CollectionStore& m_store;
};

// The extension text of a collected name: the source's extension, lower-cased, ASCII letters and digits only
// (MOV gives mov, mp_4 gives mp4, .tar.gz gives gz, none gives "").
[[nodiscard]] std::string collected_extension(const std::filesystem::path& source);

// The fingerprint of a companion digest (or of none) that names a companion-bound media file.
[[nodiscard]] std::string companion_fingerprint(const std::optional<std::string>& companionHash);

// Places subtitle bytes at a final name: a fresh temporary file, flushed, hard-linked to the name (which is
// never replaced); the name, new or found, must hold bytes with the given digest. The temporary file is
// removed on every path.
[[nodiscard]] Result<void> writeCollectedCompanion(std::string_view data, const std::filesystem::path& path,
                                                   std::string_view hash);

// Removes a file, ignoring every failure (used only for a step's own temporary files).
void removeTemporaryFile(const std::filesystem::path& path) noexcept;

}  // namespace tessary::project
