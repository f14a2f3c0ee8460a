#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "TessaryMedia/media_render_error.hpp"
#include "TessaryMedia/media_source_identity.hpp"
#include "TessaryMedia/subject_track.hpp"
#include "TessaryProject/store_error.hpp"
#include "project-model/asset.hpp"
#include "project-model/render_plan.hpp"

namespace tessary::project {

// Subject tracks by asset id; only followed assets are ever entered.
using SubjectTrackMap = std::map<std::string, media::SubjectTrack>;

// The tracks behind Follow Subject: which assets of a render plan are followed, the tracks kept for them in the
// project's library cache ("subject.json" of each source's folder), and the making of the missing ones. A track's
// cuts are never kept with it: they come from the source's cached shots every time a track is read or made.
// Every operation may run on any thread; none keeps state between calls.
struct SubjectTracks {
    // What making a track calls, each with the stop token of the call: the proof that a file holds an asset's
    // content, and the subject analysis. Injectable so that tests can count and steer them.
    struct Readers {
        std::function<media::MediaResult<media::MediaSourceVerification>(
            const std::filesystem::path&, const std::string& assetID, const std::string& expectedHash, std::stop_token)>
            verify;
        std::function<media::MediaResult<media::SubjectTrack>(const std::filesystem::path&, std::stop_token)> analyze;

        // The media layer's verification (through its identity cache) and subject analysis.
        [[nodiscard]] static Readers standard();
    };

    // The videos whose picture follows its subject in a shown span or overlay, in the plan's asset order, each
    // once; a still, a 360° source (any projection) and a video without a content hash are never followed.
    [[nodiscard]] static std::vector<model::Asset> followed(const model::RenderPlan& plan);
    // The followed assets without an entry in `tracks`, in the same order.
    [[nodiscard]] static std::vector<model::Asset> missing(const model::RenderPlan& plan,
                                                           const SubjectTrackMap& tracks);
    // The followed assets' tracks kept in the cache and still usable, with the cuts of their cached shots. Makes
    // no folder.
    [[nodiscard]] static SubjectTrackMap cached(const model::RenderPlan& plan,
                                                const std::filesystem::path& projectDirectory);
    // The cached tracks plus new ones for the followed assets still missing, one asset after another: each file is
    // verified against its content hash, analysed, checked again unchanged, and its track kept only when valid
    // (and, with `persist`, written to the source's cache folder; a failed write still uses the track). An asset
    // whose file is missing or changed, whose analysis fails or whose track is invalid is left out. Fails only with
    // "cancelled", once `stop` asks; tracks written before stay on disk.
    [[nodiscard]] static Result<SubjectTrackMap> prepare(const model::RenderPlan& plan,
                                                         const std::filesystem::path& projectDirectory, bool persist,
                                                         std::stop_token stop,
                                                         const Readers& readers = Readers::standard());
};

}  // namespace tessary::project
