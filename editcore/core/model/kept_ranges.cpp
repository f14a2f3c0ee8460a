/*
 * Works out which stretches of a clip still play and adds up their lengths, for one clip or the
 * whole main sequence. Both kept_ranges overloads share kept_ranges_with and differ only in how
 * the atom of a pause edit is looked up. It gathers everything removed into one list, which sweep
 * then subtracts from the clip's source. The first error met ends the work and is returned.
 */
#include "editcore/core/model/durations.hpp"

#include <algorithm>

#include "base/try.hpp"
#include "editcore/core/model/transcript_index.hpp"
#include "editcore/core/time/time_sum.hpp"

namespace tessary::timeline {
namespace {

using time::MediaTime;
using time::TimeRange;

// Adds the parts of the pause atom's range outside the retained stretch to `removed`.
void add_trimmed_pause(const Atom& pause, const TimeRange& retained, std::vector<TimeRange>& removed) {
    // A pause of 10 to 20 retained from 12 to 15 removes 10 to 12 and 15 to 20; one retained whole
    // removes nothing.
    if (pause.range.start < retained.start) removed.push_back({pause.range.start, retained.start});
    if (retained.end < pause.range.end) removed.push_back({retained.end, pause.range.end});
}

// Sweeps the removed ranges (sorted by start) across `source` and returns what stays.
std::vector<TimeRange> sweep(const TimeRange& source, std::vector<TimeRange> removed) {
    std::ranges::stable_sort(removed, {}, &TimeRange::start);  // by start, as order::range_start
    std::vector<TimeRange> kept;
    // All of `source` before the cursor is already settled as kept or removed, which holds only
    // because the ranges come sorted. With source 0 to 10 and removals 2 to 4, 3 to 6 and 8 to 12,
    // what stays is 0 to 2 and 6 to 8.
    MediaTime cursor = source.start;
    for (const TimeRange& range : removed) {
        MediaTime start = std::max(range.start, source.start);
        MediaTime end = std::min(range.end, source.end);
        // A range that is empty or wholly outside `source` must not split a kept stretch in two.
        if (!(start < end)) continue;
        if (cursor < start) kept.push_back({cursor, start});
        // A range nested in an earlier one must not pull the cursor back: after 2 to 8, 3 to 4
        // leaves it at 8.
        cursor = std::max(cursor, end);
    }
    if (cursor < source.end) kept.push_back({cursor, source.end});
    return kept;
}

template <class FindPause>
Result<std::vector<TimeRange>> kept_ranges_with(const MainSegment& clip, FindPause find_pause) {
    std::vector<TimeRange> removed;
    // Each pause adds two ranges at most, one on either side of what it retains.
    removed.reserve(clip.omissions.size() + 2 * clip.pauses.size());
    for (const Omission& omission : clip.omissions) removed.push_back(omission.source);
    for (const PauseEdit& pause : clip.pauses) {
        const Atom* atom = TRY(find_pause(pause));
        add_trimmed_pause(*atom, pause.retained, removed);
    }
    return sweep(clip.source, std::move(removed));
}

}  // namespace

Result<std::vector<time::TimeRange>> MainSegment::kept_ranges(std::span<const Transcript> transcripts) const {
    return kept_ranges_with(*this, [&](const PauseEdit& pause) {
        return find_pause_atom(transcripts, asset_id, pause.transcript_id, pause.atom_id);
    });
}

Result<std::vector<time::TimeRange>> MainSegment::kept_ranges(const TranscriptIndex& transcripts) const {
    return kept_ranges_with(*this, [&](const PauseEdit& pause) {
        return transcripts.find_pause_atom(asset_id, pause.transcript_id, pause.atom_id, pause.retained.start);
    });
}

}  // namespace tessary::timeline

namespace tessary::time {
namespace {

// Ranges made by sweep never overlap, so no time is counted twice; a clip removed entirely has
// none and adds nothing.
Result<MediaTime> sum_of_lengths(const std::vector<TimeRange>& ranges) {
    time::TimeSum total;
    for (const TimeRange& range : ranges) TRY_VOID(total.add(TRY(range.duration())));
    return total.total();
}

}  // namespace

Result<MediaTime> kept_duration(const timeline::MainSegment& clip, const timeline::Project& project) {
    return sum_of_lengths(TRY(clip.kept_ranges(project.transcripts)));
}

Result<MediaTime> timeline_duration(const timeline::Project& project) {
    // One index is built here and serves the pause look-ups of all clips.
    return timeline_duration(project, timeline::TranscriptIndex(project.transcripts));
}

Result<MediaTime> kept_duration(const timeline::MainSegment& clip, const timeline::TranscriptIndex& transcripts) {
    return sum_of_lengths(TRY(clip.kept_ranges(transcripts)));
}

Result<MediaTime> timeline_duration(const timeline::Project& project, const timeline::TranscriptIndex& transcripts) {
    TimeSum total;
    for (const timeline::MainSegment& clip : project.main) TRY_VOID(total.add(TRY(kept_duration(clip, transcripts))));
    return total.total();
}

}  // namespace tessary::time
