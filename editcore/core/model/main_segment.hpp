#pragma once

#include <span>
#include <string>
#include <vector>

#include "editcore/core/error.hpp"
#include "editcore/core/model/transcript.hpp"
#include "editcore/core/model/transform.hpp"
#include "editcore/core/time/time_range.hpp"

namespace tessary::timeline {

class TranscriptIndex;

// A cut of one to eight contiguous original word atoms inside one clip.
struct Omission {
    std::string id;
    time::TimeRange source;  // the removed source stretch
    std::string transcript_id;
    IdList atom_ids;  // compact: a request may name millions, which validation then refuses

    friend bool operator==(const Omission&, const Omission&) = default;
};

// One shortened pause inside one clip: the part of the pause atom's range that stays.
struct PauseEdit {
    std::string transcript_id;
    std::string atom_id;
    time::TimeRange retained;

    friend bool operator==(const PauseEdit&, const PauseEdit&) = default;
};

// One clip of the main sequence. Clips and overlays share one id space (the placement ids); clips with one
// occurrence id come from one use of a stretch of source.
struct MainSegment {
    std::string id;
    std::string occurrence_id;
    std::string asset_id;
    time::TimeRange source;           // the part of the asset that plays
    time::TimeRange original_source;  // the domain the clip may be trimmed back out to; holds `source`
    std::vector<Omission> omissions;
    std::vector<PauseEdit> pauses;
    bool show_video = true;
    bool play_audio = true;
    double volume = 1;
    Transform transform;

    // The stretches of `source` that play once omissions and trimmed pause parts are removed, in time
    // order; the error of find_pause_atom when a pause edit names no pause of the current transcript.
    [[nodiscard]] Result<std::vector<time::TimeRange>> kept_ranges(std::span<const Transcript> transcripts) const;
    [[nodiscard]] Result<std::vector<time::TimeRange>> kept_ranges(const TranscriptIndex& transcripts) const;

    friend bool operator==(const MainSegment&, const MainSegment&) = default;
};

}  // namespace tessary::timeline
