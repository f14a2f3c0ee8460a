/*
 * Builds the job that the transcription queue runs, after showing that the asset's file is still
 * the imported one. An asset without a digest relies on the record written at import, one with a
 * digest is probed again. upgrade_job tries the record first and falls back on transcription_job.
 */
#include "TessaryProject/import/transcription_job.hpp"

#include "TessaryProject/import/import_rules.hpp"

#include "TessaryMedia/media_probe.hpp"
#include "TessaryProject/store_json.hpp"
#include "base/try.hpp"

namespace tessary::project {

namespace fs = std::filesystem;

Result<ImportJob> transcription_job(ProjectStoreActor& store, const model::Asset& asset,
                                    std::optional<bool> verifyIdentity, bool forLibrary, std::stop_token stop) {
    const fs::path root = store.directory();
    const fs::path source = TRY(from_model(asset.locator.resolve(root)));

    if (!asset.contentHash) {
        // Not yet identified by its bytes: the identity record written at import is the only proof.
        const std::string projectID = store.committedSnapshot().project.id;
        const auto found = TRY(ImportSourceRecord::read(root, projectID, asset.id));
        const StoreError missing{"missing_import_identity",
                                 "This source has no verified import identity. Import it again before transcription."};
        // Resolved paths are compared, so a link and its target count as the same file.
        if (!found || resolvedPath(found->record.source) != resolvedPath(source)) return std::unexpected(missing);
        if (TRY(source_stamp_of(source)) != found->record.stamp) return std::unexpected(recording_changed());
        return ImportJob{asset.id, source, found->record.trackID, found->record.stamp, verifyIdentity, {}, {}, {},
                         {},       {}};
    }

    // Taken before the probe and compared after it, so the track found and the stamp put in the
    // job describe the same state of the file.
    const SourceStamp before = TRY(source_stamp_of(source));
    const auto probed = media::MediaProbe().probe(source.string(), asset.id, forLibrary, asset.projection, stop);
    if (!probed) return std::unexpected(StoreError{probed.error().code, probed.error().message, source.string()});
    if (TRY(source_stamp_of(source)) != before) return std::unexpected(recording_changed());
    std::optional<std::string> trackID;
    std::size_t audioTracks = 0;
    // Without an audio track trackID stays empty, which is no error here: the job then ends as
    // "noAudio". With two or more, trackID would hold the last one, but the count refuses the
    // source first.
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
    return ImportJob{asset.id, source, trackID, before, verifyIdentity, {}, {}, {}, {}, {}};
}

Result<ImportJob> upgrade_job(ProjectStoreActor& store, const model::Asset& asset, const std::string& projectID,
                              bool forLibrary) {
    const fs::path root = store.directory();
    const fs::path location = TRY(from_model(asset.locator.resolve(root)));
    // A record that cannot be read is treated like an absent one; neither ends the upgrade.
    auto record = ImportSourceRecord::read(root, projectID, asset.id);
    if (record && *record) {
        const ImportSourceRecord& found = (*record)->record;
        // A failed stamp is not returned from here either: transcription_job takes the stamp again
        // and reports the failure.
        const auto stamp = source_stamp_of(location);
        if (resolvedPath(found.source) == resolvedPath(location) && stamp && *stamp == found.stamp)
            return ImportJob{asset.id, location, found.trackID, found.stamp, {}, {}, {}, {}, {}, {}};
    }
    // The record does not settle it (gone, or of another file): prove the file as any transcription is.
    return transcription_job(store, asset, std::nullopt, forLibrary, {});
}

}  // namespace tessary::project
