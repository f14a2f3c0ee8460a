#pragma once

#include "TessaryMedia/composition/native_time.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessary::media {

enum class TrackMediaType { video, audio };

// One stretch of a composition track: its target range on the composition and, unless it is empty, the range of
// the source stream it plays (stretched when the two durations differ).
struct TrackSegment {
    NativeTimeRange target;
    std::optional<std::string> sourceKey;  // the asset id, or kClockSource
    NativeTimeRange source;

    [[nodiscard]] bool isEmpty() const noexcept { return !sourceKey.has_value(); }
};

// The source key of the clock's stretched still: a track that keeps the composition's time but draws nothing.
inline constexpr const char* kClockSource = "#clock";

// A track of the composition: ordered, gapless segments from the first insertion on. Media goes in only at or
// after the track's end (the composition is built front to back); a gap before it becomes an empty segment.
class CompositionTrack {
public:
    CompositionTrack(std::int32_t trackID, TrackMediaType type) : m_trackID(trackID), m_type(type) {}

    [[nodiscard]] std::int32_t trackID() const noexcept { return m_trackID; }
    [[nodiscard]] TrackMediaType mediaType() const noexcept { return m_type; }
    [[nodiscard]] const std::vector<TrackSegment>& segments() const noexcept { return m_segments; }
    // From zero to the end of the last segment; zero length when empty.
    [[nodiscard]] NativeTimeRange timeRange() const;
    // The segment whose target range holds t, or none.
    [[nodiscard]] const TrackSegment* segmentAt(NativeTime t) const;

    // Plays `sourceRange` of the source `sourceKey` from `at`: native_time_precision when a time is not exact,
    // insert_failed (detail only) when `at` lies before the track's end.
    [[nodiscard]] MediaResult<void> insertTimeRange(NativeTimeRange sourceRange, const std::string& sourceKey,
                                                    NativeTime at);
    // Appends empty time (the range must start at the track's end).
    [[nodiscard]] MediaResult<void> insertEmptyTimeRange(NativeTimeRange range);
    // Stretches the last segment, which must have the target range `range`, to `duration`.
    [[nodiscard]] MediaResult<void> scaleTimeRange(NativeTimeRange range, NativeTime duration);

private:
    std::int32_t m_trackID;
    TrackMediaType m_type;
    std::vector<TrackSegment> m_segments;
};

// The tracks of one composition, numbered from 1 in order of creation.
class TrackComposition {
public:
    CompositionTrack& addTrack(TrackMediaType type);
    [[nodiscard]] const std::vector<CompositionTrack>& tracks() const noexcept { return m_tracks; }
    [[nodiscard]] CompositionTrack& track(std::int32_t trackID) { return m_tracks.at(std::size_t(trackID - 1)); }
    [[nodiscard]] const CompositionTrack* find(std::int32_t trackID) const;

private:
    std::vector<CompositionTrack> m_tracks;
};

// One audio-mix input: a track and the constant volume it plays at.
struct AudioMixInputParameters {
    std::int32_t trackID = 0;
    float volume = 1;
    friend bool operator==(const AudioMixInputParameters&, const AudioMixInputParameters&) = default;
};

// The audio tracks of one layer of the composition (main or overlays), one per distinct clip volume.
class AudioTrackPool {
public:
    // The track for a volume, made on first use with its volume set from time zero.
    std::int32_t track(TrackComposition& composition, float volume);
    [[nodiscard]] const std::vector<std::int32_t>& tracks() const noexcept { return m_tracks; }
    [[nodiscard]] const std::vector<AudioMixInputParameters>& parameters() const noexcept { return m_parameters; }

private:
    std::map<float, std::size_t> m_trackIndexByVolume;
    std::vector<std::int32_t> m_tracks;
    std::vector<AudioMixInputParameters> m_parameters;
};

// The source time a composition time plays in a segment with media: the source start plus the time into the
// target, scaled by source over target duration; as an exact fraction (numerator, denominator > 0).
struct SourcePosition {
    __int128 numerator = 0;
    __int128 denominator = 1;
};
[[nodiscard]] SourcePosition sourcePosition(const TrackSegment& segment, NativeTime t);
// Whether value × num / den seconds (a stream timestamp) lies at or before a source position.
[[nodiscard]] bool is_at_or_before(std::int64_t value, std::int64_t num, std::int64_t den,
                                   const SourcePosition& position);

}  // namespace tessary::media
