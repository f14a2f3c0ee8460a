/*
 * Builds the segment lists of composition tracks and answers which segment and which source time
 * belong to a composition time. Segments are appended at a track's end, or the last one is
 * stretched, which keeps them in order without gaps; segmentAt needs that for its search.
 * sourcePosition maps a time within a segment to a fraction in 128-bit arithmetic, and
 * is_at_or_before compares stream timestamps with that fraction, rounding only when a product
 * overflows.
 */
#include "TessaryMedia/composition/composition_track.hpp"

#include "base/try.hpp"

#include <cmath>

namespace tessary::media {

namespace {
using Int128 = __int128;

MediaRenderError insert_failed(const char* detail) { return render_error("insert_failed", detail); }

// a × b, or nothing when it overflows.
std::optional<Int128> product(Int128 a, Int128 b) {
    Int128 out = 0;
    if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
    return out;
}
}  // namespace

NativeTimeRange CompositionTrack::timeRange() const {
    // A track without segments ends at zero, so a first insertion later than zero gets an empty
    // segment before it.
    if (m_segments.empty()) return {{0, 1}, {0, 1}};
    return range_from_to({0, 1}, m_segments.back().target.end());
}

const TrackSegment* CompositionTrack::segmentAt(NativeTime t) const {
    // Segments are ordered and gapless: binary search by start.
    std::size_t lo = 0, hi = m_segments.size();
    // Finds the first segment that ends after t. With segments 0–2 s and 2–5 s, t = 2 s skips the
    // first, whose end is exclusive, and stops at the second.
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (m_segments[mid].target.end() <= t)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Past the last segment lo equals the size, and a time before zero stops at the first segment
    // without lying in it, so both tests are needed.
    if (lo < m_segments.size() && m_segments[lo].target.contains(t)) return &m_segments[lo];
    return nullptr;
}

MediaResult<void> CompositionTrack::insertTimeRange(NativeTimeRange sourceRange, const std::string& sourceKey,
                                                    NativeTime at) {
    const NativeTime end = timeRange().end();
    // Exactness is settled before the times are compared and before anything is appended, so a
    // refused insertion leaves the track as it was.
    if (!end.isExact() || !at.isExact() || !sourceRange.start.isExact() || !sourceRange.duration.isExact())
        return std::unexpected(time_arithmetic_error());
    if (at < end) return std::unexpected(insert_failed("media can only be added at the track's end"));
    if (end < at) TRY_VOID(insertEmptyTimeRange(range_from_to(end, at)));
    // The target takes the source's duration, so media plays at its own speed until scaleTimeRange
    // changes that.
    m_segments.push_back({{at, sourceRange.duration}, sourceKey, sourceRange});
    return {};
}

MediaResult<void> CompositionTrack::insertEmptyTimeRange(NativeTimeRange range) {
    if (!range.start.isExact() || !range.duration.isExact()) return std::unexpected(time_arithmetic_error());
    if (!same_time(range.start, timeRange().end()))
        return std::unexpected(insert_failed("empty time can only be added at the track's end"));
    if (range.duration.value <= 0) return {};
    m_segments.push_back({range, std::nullopt, {}});
    return {};
}

MediaResult<void> CompositionTrack::scaleTimeRange(NativeTimeRange range, NativeTime duration) {
    if (m_segments.empty() || !same_time(m_segments.back().target.start, range.start) ||
        !same_time(m_segments.back().target.duration, range.duration))
        return std::unexpected(insert_failed("only the last inserted range can be stretched"));
    if (!duration.isExact()) return std::unexpected(time_arithmetic_error());
    // The source range stays as it is; sourcePosition gets the speed from the two durations.
    // Stretching an earlier segment would make it overlap the next one.
    m_segments.back().target.duration = duration;
    return {};
}

CompositionTrack& TrackComposition::addTrack(TrackMediaType type) {
    // The id is the index plus one, which find and track rely on. Adding a track can move the
    // others in memory, so references from earlier calls must not be used afterwards.
    return m_tracks.emplace_back(static_cast<std::int32_t>(m_tracks.size() + 1), type);
}

const CompositionTrack* TrackComposition::find(std::int32_t trackID) const {
    if (trackID < 1 || std::size_t(trackID) > m_tracks.size()) return nullptr;
    return &m_tracks[std::size_t(trackID - 1)];
}

std::int32_t AudioTrackPool::track(TrackComposition& composition, float volume) {
    if (auto found = m_trackIndexByVolume.find(volume); found != m_trackIndexByVolume.end())
        return m_tracks[found->second];
    const std::int32_t id = composition.addTrack(TrackMediaType::audio).trackID();
    // The index is taken before the push below, so it is the position the new id will have.
    m_trackIndexByVolume.emplace(volume, m_tracks.size());
    m_tracks.push_back(id);
    m_parameters.push_back({id, volume});
    return id;
}

SourcePosition sourcePosition(const TrackSegment& segment, NativeTime t) {
    // s = S + (t - T) × Sd / Td as one fraction over the product of the timescales.
    const NativeTime into = subtract(t, segment.target.start);
    const auto& sd = segment.source.duration;
    const auto& td = segment.target.duration;
    // With equal durations the mapping is a plain addition; a sum that is not exact goes on to the
    // general fraction.
    if (same_time(sd, td)) {
        const NativeTime s = add(segment.source.start, into);
        if (s.isExact()) return {s.value, s.timescale};
    }
    // into.v/into.ts × sd.v/sd.ts × td.ts/td.v
    auto numerator = product(Int128(into.value) * sd.value, td.timescale);
    // Example: a source from 10 s lasting 2 s fills 1 s, and t lies 1/2 s into it. The numerator
    // is 1 × 2 × 1 = 2 and the denominator 2 × 1 × 1 = 2, so the sum is (10 × 2 + 2) / 2 = 11 s.
    auto denominator = product(Int128(into.timescale) * sd.timescale, td.value);
    auto startScaled = denominator ? product(segment.source.start.value, *denominator) : std::nullopt;
    if (numerator && denominator && startScaled && *denominator > 0 && segment.source.start.timescale > 0) {
        auto b = product(*numerator, segment.source.start.timescale);
        auto d = product(*denominator, segment.source.start.timescale);
        Int128 sum = 0;
        if (b && d && !__builtin_add_overflow(*startScaled, *b, &sum)) return {sum, *d};
    }
    // Beyond 128 bits (no real edit comes near): the nearest microsecond-exact position.
    const long double seconds = static_cast<long double>(segment.source.start.seconds()) +
                                static_cast<long double>(into.seconds()) * sd.seconds() / td.seconds();
    return {static_cast<Int128>(std::floor(seconds * 1'000'000'000.0L)), 1'000'000'000};
}

bool is_at_or_before(std::int64_t value, std::int64_t num, std::int64_t den, const SourcePosition& position) {
    // value × num / den <= p.n / p.d  ⇔  value × num × p.d <= p.n × den (den, p.d > 0)
    auto left = product(Int128(value) * num, position.denominator);
    auto right = product(position.numerator, den);
    if (left && right) return *left <= *right;
    return static_cast<long double>(value) * num / den <=
           static_cast<long double>(position.numerator) / static_cast<long double>(position.denominator);
}

}  // namespace tessary::media
