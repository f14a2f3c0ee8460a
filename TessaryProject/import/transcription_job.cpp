#include "TessaryProject/import/transcription_queue.hpp"

#include "TessaryProject/import/import_rules.hpp"

#include "TessaryMedia/media_probe.hpp"
#include "TessaryProject/store_json.hpp"
#include "base/try.hpp"

namespace tessary::project {

namespace fs = std::filesystem;

Result<TranscriptionQueue::Job> TranscriptionQueue::transcriptionJob(const model::Asset& asset,
                                                                     std::optional<bool> verifyIdentity,
                                                                     std::stop_token stop) const {
    const fs::path root = m_store.directory();
    const fs::path source = TRY(from_model(asset.locator.resolve(root)));

    if (!asset.contentHash) {
        // Not yet identified by its bytes: the identity record written at import is the only proof.
        const std::string projectID = m_store.committedSnapshot().project.id;
        const auto found = TRY(ImportSourceRecord::read(root, projectID, asset.id));
        const StoreError missing{"missing_import_identity",
                                 "This source has no verified import identity. Import it again before transcription."};
        if (!found || resolvedPath(found->record.source) != resolvedPath(source)) return std::unexpected(missing);
        if (TRY(source_stamp_of(source)) != found->record.stamp) return std::unexpected(recording_changed());
        return Job{asset.id, source, found->record.trackID, found->record.stamp, verifyIdentity, {}, {}, {}, {}, {}};
    }

    bool forLibrary = false;
    {
        std::scoped_lock lock(m_mutex);
        forLibrary = m_libraryIDs.contains(asset.id);
    }
    const SourceStamp before = TRY(source_stamp_of(source));
    const auto probed = media::MediaProbe().probe(source.string(), asset.id, forLibrary, asset.projection, stop);
    if (!probed) return std::unexpected(StoreError{probed.error().code, probed.error().message, source.string()});
    if (TRY(source_stamp_of(source)) != before) return std::unexpected(recording_changed());
    std::optional<std::string> trackID;
    std::size_t audioTracks = 0;
    for (const auto& track : probed->native.tracks) {
        if (track.mediaType != "audio") continue;
        ++audioTracks;
        trackID = std::to_string(track.trackID);
    }
    if (audioTracks > 1)
        return std::unexpected(StoreError{"multiple_audio_tracks", "Choose a source with one speech track."});
    if (!same_media(probed->asset, asset))
        return std::unexpected(
            StoreError{"changed_source",
                       "The linked source no longer matches the imported media. Import the changed file "
                       "separately."});
    return Job{asset.id, source, trackID, before, verifyIdentity, {}, {}, {}, {}, {}};
}

}  // namespace tessary::project
