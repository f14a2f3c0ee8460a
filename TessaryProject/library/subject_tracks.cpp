/*
 * Picks the videos of a render plan that follow their subject, reads their tracks from the library
 * cache and makes the absent ones. The other operations all start from followed, so they agree on
 * which assets count. prepare begins with cached, asks missing for the rest and takes each through
 * verification, analysis and a second check. Trouble with one asset skips that asset, while a stop
 * ends the whole call with an error.
 */
#include "TessaryProject/library/subject_tracks.hpp"

#include <algorithm>
#include <set>

#include "TessaryMedia/analysis/subject_analysis.hpp"
#include "TessaryProject/file_hash.hpp"
#include "TessaryProject/library/library_cache_folder.hpp"
#include "TessaryProject/library/library_key.hpp"
#include "TessaryProject/library/library_subject.hpp"

namespace tessary::project {

namespace {

// A hidden picture needs no track. An unset reframe compares unequal to "subject", so it needs no
// test of its own.
bool follows(bool showVideo, const model::Transform& transform) { return showVideo && transform.reframe == "subject"; }

// A track made of another's interval and points with the cuts of the source's cached shots: whatever cuts the
// analysis or an older file had are never used.
media::SubjectTrack with_cached_cuts(media::SubjectTrack track, const std::filesystem::path& projectDirectory,
                                     const std::string& key, const model::Asset& asset) {
    // Cleared first, so that a source without a cache folder ends up with no cuts.
    track.cuts.clear();
    // Looks for the folder without making one, since this also runs when nothing is to be
    // persisted.
    if (const auto folder = LibraryCacheFolder::existing(projectDirectory, key))
        track.cuts = subjectCuts(*folder, key, asset);
    return track;
}

}  // namespace

SubjectTracks::Readers SubjectTracks::Readers::standard() {
    Readers readers;
    readers.verify = [](const std::filesystem::path& file, const std::string& assetID, const std::string& hash,
                        std::stop_token stop) {
        return media::MediaSourceValidation::verify(file, assetID, hash, std::move(stop));
    };
    readers.analyze = [](const std::filesystem::path& file, std::stop_token stop) {
        return media::SubjectAnalysis::read(file, std::move(stop));
    };
    return readers;
}

// Ids are gathered from spans and overlays first, then the plan's assets are walked once, which
// gives the asset order whatever the order of the spans.
std::vector<model::Asset> SubjectTracks::followed(const model::RenderPlan& plan) {
    std::set<std::string> ids;
    for (const model::RenderSpan& span : plan.spans)
        if (follows(span.showVideo, span.transform)) ids.insert(span.assetId);
    for (const model::RenderOverlay& overlay : plan.overlays)
        if (follows(overlay.showVideo, overlay.transform)) ids.insert(overlay.assetId);
    std::vector<model::Asset> assets;
    for (const model::Asset& asset : plan.assets) {
        // The first asset with an id decides: if that one is a still, a later video with the same
        // id is not taken.
        if (!ids.erase(asset.id)) continue;  // erased: an id listed twice among the assets is taken once
        // Requiring the hash here is what lets prepare dereference it without a check.
        if (asset.kind == "video" && asset.contentHash && !asset.projection) assets.push_back(asset);
    }
    return assets;
}

std::vector<model::Asset> SubjectTracks::missing(const model::RenderPlan& plan, const SubjectTrackMap& tracks) {
    std::vector<model::Asset> assets = followed(plan);
    std::erase_if(assets, [&](const model::Asset& asset) { return tracks.contains(asset.id); });
    return assets;
}

SubjectTrackMap SubjectTracks::cached(const model::RenderPlan& plan, const std::filesystem::path& projectDirectory) {
    SubjectTrackMap tracks;
    // An asset without a usable kept track gets no entry, which is how missing finds it
    // afterwards.
    for (const model::Asset& asset : followed(plan))
        if (auto track = cachedSubjectTrack(projectDirectory, asset)) tracks.emplace(asset.id, std::move(*track));
    return tracks;
}

Result<SubjectTrackMap> SubjectTracks::prepare(const model::RenderPlan& plan,
                                               const std::filesystem::path& projectDirectory, bool persist,
                                               std::stop_token stop, const Readers& readers) {
    SubjectTrackMap tracks = cached(plan, projectDirectory);
    // missing returns its own list, so adding to tracks inside the loop doesn't disturb the
    // iteration.
    for (const model::Asset& asset : missing(plan, tracks)) {
        if (stop.stop_requested()) return std::unexpected(cancelled_error());
        const std::string key = libraryKey(asset, *asset.contentHash);
        const auto file = asset.locator.resolve(projectDirectory);
        if (!file) continue;
        // Verified first: a file that is no longer the imported one is never analysed in its place.
        const auto proof = readers.verify(*file, asset.id, *asset.contentHash, stop);
        // The stop is tested beside the error code because verification may fail for another
        // reason after a stop; that would otherwise count as a skipped asset and the call would go
        // on.
        if (stop.stop_requested() || (!proof && proof.error().code == "cancelled"))
            return std::unexpected(cancelled_error());
        if (!proof) continue;
        auto track = readers.analyze(*file, stop);
        // Even a finished analysis is dropped once a stop was asked for.
        if (stop.stop_requested()) return std::unexpected(cancelled_error());
        if (!track) {
            if (track.error().code == "cancelled") return std::unexpected(cancelled_error());
            continue;
        }
        // The file may have changed while it was being analysed, and the track would then describe
        // other content than the hash in its key.
        if (const auto unchanged = proof->check(stop); !unchanged) {
            if (stop.stop_requested() || unchanged.error().code == "cancelled")
                return std::unexpected(cancelled_error());
            continue;
        }
        // Tested before persisting, so an invalid track never reaches the disk.
        if (!track->isValid()) continue;
        if (persist) {
            const auto folder = LibraryCacheFolder::prepare(projectDirectory, key);
            if (!folder) continue;
            // A track that cannot be kept is still used now; the next opening makes it again.
            (void)LibrarySubject::kept(key, *track).write(*folder);
        }
        // Must come after the write, which still reads the track that is moved away here.
        tracks.emplace(asset.id, with_cached_cuts(std::move(*track), projectDirectory, key, asset));
    }
    return tracks;
}

}  // namespace tessary::project
