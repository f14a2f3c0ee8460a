/*
 * Turns the `signals` member of a request into checked facts per asset, and places those facts on
 * the edited video. read_signals goes down through deserialize_assets and the read helpers, which
 * hand back a value or the first error message, and then calls check_signals, because the readers
 * test the shape of the JSON but not range order, score bounds or list sizes. reel_silences and
 * reel_shots take signals that have been read and share place, which clips ranges to the played
 * pieces and shifts them to video time. They differ in which pieces count, which list they take
 * and when neighbours join.
 */
#include "editcore/agent/signals/signals.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "editcore/agent/order/record_order.hpp"
#include "editcore/agent/view/project_view.hpp"
#include "editcore/core/json/messages.hpp"

namespace tessary::agent::signals {
namespace {

template <class T> using Read = std::expected<T, std::string>;

// Stands where invalid_length takes the expected shape, for arrays with more items than the record
// has positions.
constexpr std::string_view kTooLong = "fewer elements in array";

// The phrase for what was met in the JSON, used as the first half of an invalid-type message.
// Booleans, numbers and strings show their value, while arrays and objects are named by kind only.
std::string found(const json::Value& value) {
    switch (value.kind()) {
    case json::Value::Kind::null: return "unit value";
    case json::Value::Kind::boolean: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case json::Value::Kind::number: return json::describe(value.as_number());
    case json::Value::Kind::string: return json::describe_string(value.as_string());
    case json::Value::Kind::array: return "sequence";
    case json::Value::Kind::object: return "map";
    case json::Value::Kind::packed: break;  // made for answers only, never read
    }
    return "unit value";
}

std::unexpected<std::string> wrong_type(const json::Value& value, std::string_view expected) {
    return std::unexpected(json::invalid_type(found(value), expected));
}

// The first member not among `keys`, as the unknown-field message.
std::optional<std::string> unknown_member(const json::Value& object, std::span<const std::string_view> keys) {
    // Stops at the first stranger in the object's own iteration order, so one message is given
    // even when several members are unknown.
    for (const auto& [key, value] : object.as_object())
        if (std::ranges::find(keys, key) == keys.end()) return json::unknown_field(key, keys);
    return std::nullopt;
}

// Accepts integers only: a floating number is a wrong type even when its value is whole. An
// unsigned value above INT64_MAX is reported as an invalid value instead, since its type is right
// but it does not fit, as with 9223372036854775808.
Read<std::int64_t> read_i64(const json::Value& value) {
    if (value.kind() != json::Value::Kind::number) return wrong_type(value, "i64");
    const auto& number = value.as_number();
    switch (number.kind) {
    case json::Number::Kind::negative_integer: return number.negative_value;
    case json::Number::Kind::unsigned_integer:
        // Must come before the cast below, which would otherwise turn a value such as 2^63 into a
        // negative number.
        if (number.unsigned_value > static_cast<std::uint64_t>(INT64_MAX))
            return std::unexpected(json::invalid_value(json::describe(number), "i64"));
        return static_cast<std::int64_t>(number.unsigned_value);
    case json::Number::Kind::floating: break;
    }
    return wrong_type(value, "i64");
}

// The two members of a pair record given as an object with `keys` or as a positional array; the
// expectations name the record in the messages.
using Pair = std::array<const json::Value*, 2>;
// The returned pointers borrow from `value` and are never null on success, so callers may
// dereference both while `value` lives. In the object form an unknown member is reported before a
// missing one.
Read<Pair> pair_members(const json::Value& value, const std::array<std::string_view, 2>& keys, std::string_view record,
                        std::string_view record_of_two) {
    if (value.is_object()) {
        if (auto unknown = unknown_member(value, keys)) return std::unexpected(*unknown);
        Pair members{value.find(keys[0]), value.find(keys[1])};
        for (std::size_t i = 0; i < 2; ++i)
            if (!members[i]) return std::unexpected(json::missing_field(keys[i]));
        return members;
    }
    if (!value.is_array()) return wrong_type(value, record);
    const auto& items = value.as_array();
    // A short array names the record and its size in the message, while a long one uses the
    // general too-long text. One item gives "invalid length 1, expected struct TimeRange with 2
    // elements".
    if (items.size() < 2) return std::unexpected(json::invalid_length(items.size(), record_of_two));
    if (items.size() > 2) return std::unexpected(json::invalid_length(items.size(), kTooLong));
    return Pair{&items[0], &items[1]};
}

// Reads both integers before building the time, so a wrong type is reported ahead of a bad value.
// MediaTime::create has the last word and refuses, for example, a timescale of 0.
Read<time::MediaTime> read_time(const json::Value& value) {
    auto parts = pair_members(value, {"value", "timescale"}, "struct Wire", "struct Wire with 2 elements");
    if (!parts) return std::unexpected(parts.error());
    auto number = read_i64(*(*parts)[0]);
    if (!number) return std::unexpected(number.error());
    auto timescale = read_i64(*(*parts)[1]);
    if (!timescale) return std::unexpected(timescale.error());
    auto time = time::MediaTime::create(*number, *timescale);
    if (!time) return std::unexpected(time.error().message);
    return *time;
}

// Does not compare the two ends: a range from 2 to 1 reads without error here and is refused later
// by check_signal_ranges, which can name the asset.
Read<time::TimeRange> read_range(const json::Value& value) {
    auto ends = pair_members(value, {"start", "end"}, "struct TimeRange", "struct TimeRange with 2 elements");
    if (!ends) return std::unexpected(ends.error());
    auto start = read_time(*(*ends)[0]);
    if (!start) return std::unexpected(start.error());
    auto end = read_time(*(*ends)[1]);
    if (!end) return std::unexpected(end.error());
    return time::TimeRange{*start, *end};
}

// Takes any JSON number, integers included, so 1 reads as 1.0. The bounds 0 to 1 are left to
// check_signals.
Read<double> read_score(const json::Value& value) {
    if (value.kind() != json::Value::Kind::number) return wrong_type(value, json::kFloatName);
    return value.as_number().as_double();
}

// A null pointer (member absent) and a JSON null both mean no score. Anything else must be a
// number.
Read<std::optional<double>> read_optional_score(const json::Value* value) {
    if (!value || value->is_null()) return std::optional<double>();
    auto score = read_score(*value);
    if (!score) return std::unexpected(score.error());
    return std::optional<double>(*score);
}

Read<ShotQuality> read_quality(const json::Value& value) {
    static constexpr std::array<std::string_view, 4> kKeys{"sharpness", "faceQuality", "eyesOpen", "stability"};
    // Both input forms fill the same four slots in kKeys order, so the reading below is shared.
    // Slots 1 and 2 may stay null, but each branch has to guarantee 0 and 3, which are
    // dereferenced without a test.
    const json::Value* fields[4] = {nullptr, nullptr, nullptr, nullptr};
    if (value.is_object()) {
        if (auto unknown = unknown_member(value, kKeys)) return std::unexpected(*unknown);
        for (std::size_t i = 0; i < 4; ++i) fields[i] = value.find(kKeys[i]);
        // Only `sharpness` and `stability` are required. The two positions between them go through
        // read_optional_score.
        for (std::size_t i : {0u, 3u})
            if (!fields[i]) return std::unexpected(json::missing_field(kKeys[i]));
    } else if (value.is_array()) {
        const auto& items = value.as_array();
        if (items.size() > 4) return std::unexpected(json::invalid_length(items.size(), kTooLong));
        // The two optional positions in between count as none when missing, so a short array misses
        // `stability` (position 3), or `sharpness` (position 0) when it is empty.
        if (items.size() < 4)
            return std::unexpected(json::invalid_length(items.empty() ? 0 : 3, "struct ShotQuality with 4 elements"));
        for (std::size_t i = 0; i < 4; ++i) fields[i] = &items[i];
    } else {
        return wrong_type(value, "struct ShotQuality");
    }
    auto sharpness = read_score(*fields[0]);
    if (!sharpness) return std::unexpected(sharpness.error());
    auto face = read_optional_score(fields[1]);
    if (!face) return std::unexpected(face.error());
    auto eyes = read_optional_score(fields[2]);
    if (!eyes) return std::unexpected(eyes.error());
    auto stability = read_score(*fields[3]);
    if (!stability) return std::unexpected(stability.error());
    return ShotQuality{*sharpness, *face, *eyes, *stability};
}

// A null pointer, meaning the list was left out, gives an empty list, whereas a JSON null is
// refused as not being a sequence. The first bad item ends the reading and its message is passed
// on unchanged.
template <class T, class ReadOne> Read<std::vector<T>> read_list(const json::Value* value, ReadOne read_one) {
    std::vector<T> out;
    if (!value) return out;
    if (!value->is_array()) return wrong_type(*value, "a sequence");
    for (const auto& item : value->as_array()) {
        auto read = read_one(item);
        if (!read) return std::unexpected(read.error());
        out.push_back(std::move(*read));
    }
    return out;
}

Read<AssetSignals> read_asset(const json::Value& value) {
    const json::Value* lists[3] = {nullptr, nullptr, nullptr};
    if (value.is_object()) {
        static constexpr std::array<std::string_view, 3> kKeys{"silences", "shots", "quality"};
        if (auto unknown = unknown_member(value, kKeys)) return std::unexpected(*unknown);
        for (std::size_t i = 0; i < 3; ++i) lists[i] = value.find(kKeys[i]);
    } else if (value.is_array()) {
        const auto& items = value.as_array();
        if (items.size() > 3) return std::unexpected(json::invalid_length(items.size(), kTooLong));
        // A short array leaves the trailing slots null, which read_list takes as empty lists. So
        // `[]` is an asset with nothing measured, and `[silences]` one without shots or scores.
        for (std::size_t i = 0; i < items.size(); ++i) lists[i] = &items[i];
    } else {
        return wrong_type(value, "struct AssetSignals");
    }
    AssetSignals asset;
    auto silences = read_list<time::TimeRange>(lists[0], read_range);
    if (!silences) return std::unexpected(silences.error());
    auto shots = read_list<time::TimeRange>(lists[1], read_range);
    if (!shots) return std::unexpected(shots.error());
    auto quality = read_list<ShotQuality>(lists[2], read_quality);
    if (!quality) return std::unexpected(quality.error());
    return AssetSignals{std::move(*silences), std::move(*shots), std::move(*quality)};
}

}  // namespace

std::expected<std::map<std::string, AssetSignals, std::less<>>, std::string> deserialize_assets(
    const json::Value& value) {
    if (!value.is_object()) return wrong_type(value, "a map");
    std::map<std::string, AssetSignals, std::less<>> assets;
    // One bad entry fails the whole map, and the message does not say which asset it came from.
    // Entries are met in the object's order here, while check_signals walks them in id order.
    for (const auto& [id, entry] : value.as_object()) {
        auto asset = read_asset(entry);
        if (!asset) return std::unexpected(asset.error());
        assets.emplace(id, std::move(*asset));
    }
    return assets;
}

}  // namespace tessary::agent::signals

namespace tessary::agent::lib {

namespace {
// Both limits are inclusive: 10,000 assets pass and 10,001 do not. They are applied after the JSON
// has been read.
constexpr std::size_t kMaxAssets = 10'000;
constexpr std::size_t kMaxRanges = 100'000;

// Both ends count as valid, so 0 and 1 pass while -0.0001, 1.0000001 and NaN fail.
bool is_score(double value) { return std::isfinite(value) && value >= 0 && value <= 1; }

// Where measured ranges of one asset play on the edited video.
struct Placed {
    // Both pointers borrow, `asset` from the signals map and `clip` from the render plan's piece,
    // so a Placed must not outlive them. The reel functions copy the clip id and scores out before
    // returning.
    const std::string* clip = nullptr;
    const signals::AssetSignals* asset = nullptr;
    std::size_t index = 0;  // of the range in its list
    double start = 0;
    double end = 0;
};

// Every played piece of the compiled video that `plays` accepts, with each range of its asset's `list`
// clipped to the piece's source and moved onto the video; pieces in timeline order, ranges in list order.
// Pieces of one clip that meet on the video are joined back when `joins` says the two belong together, so a
// silence that spans a cut in the transcript reads as one stretch.
template <class Plays, class List, class Joins> std::vector<Placed> place(const signals::Signals* signals,
                                                                          const edit::Snapshot& snapshot, Plays plays,
                                                                          List list, Joins joins) {
    std::vector<Placed> out;
    if (!signals) return out;
    for (const compile::Placed<compile::RenderSpan> placed_piece : snapshot.render_plan.spans()) {
        const compile::RenderSpan& piece = *placed_piece;
        const auto asset = signals->assets.find(piece.asset_id);
        if (asset == signals->assets.end() || !plays(piece)) continue;
        const time::TimeRange& source = piece.source;
        // Added to a source time, this gives the video time. A piece playing source 6-10 s from 3
        // s on the video has offset -3, so source 8 s falls at 5 s.
        const double offset = view::seconds_of(placed_piece.timeline.start) - view::seconds_of(source.start);
        const std::vector<time::TimeRange>& ranges = list(asset->second);
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            // Clipping is done on MediaTime, and only the result is turned into seconds, so the
            // emptiness test below does not depend on floating-point rounding.
            const time::MediaTime start = std::max(ranges[i].start, source.start);
            const time::MediaTime end = std::min(ranges[i].end, source.end);
            // Drops ranges that lie outside the piece or merely touch its edge.
            if (!(start < end)) continue;
            Placed placed{&piece.segment_id, &asset->second, i, offset + view::seconds_of(start),
                          offset + view::seconds_of(end)};
            // Only the last entry is a candidate, which is enough because pieces come in timeline
            // order and ranges in list order. Take a silence at 4.5-6.5 s with 5-6 s cut: the
            // pieces give 2.5-3 and 3-3.5 on the video, which join to 2.5-3.5. The tolerance
            // absorbs rounding, as the two ends are computed with different offsets.
            if (!out.empty() && *out.back().clip == piece.segment_id && joins(out.back(), placed) &&
                std::abs(placed.start - out.back().end) < 0.000001) {
                // Only the end moves, so the joined entry keeps the index of its first range.
                out.back().end = placed.end;
                continue;
            }
            out.push_back(placed);
        }
    }
    // Has to follow the joining, which depends on the order in which entries were pushed.
    order::sort_by_double(out, [](const Placed& placed) { return placed.start; });
    return out;
}

}  // namespace

// The join test accepts any two neighbours, so different silences that touch within a clip also
// become one span: 1-3 s and 3-4 s of the source come out as a single stretch.
std::vector<SilenceSpan> reel_silences(const signals::Signals* signals, const edit::Snapshot& snapshot) {
    const auto placed = place(
        signals, snapshot, [](const compile::RenderSpan& piece) { return piece.play_audio; },
        [](const signals::AssetSignals& asset) -> const auto& { return asset.silences; },
        [](const Placed&, const Placed&) { return true; });
    std::vector<SilenceSpan> out;
    out.reserve(placed.size());
    for (const Placed& span : placed) out.push_back(SilenceSpan{*span.clip, span.start, span.end});
    return out;
}

// Joins parts only when they carry the same shot index. Two shots that touch at 4 s therefore stay
// apart, while one shot interrupted by a cut word becomes a single span again.
std::vector<ShotSpan> reel_shots(const signals::Signals* signals, const edit::Snapshot& snapshot) {
    const auto placed = place(
        signals, snapshot, [](const compile::RenderSpan& piece) { return piece.show_video; },
        [](const signals::AssetSignals& asset) -> const auto& { return asset.shots; },
        [](const Placed& last, const Placed& next) { return last.index == next.index; });
    std::vector<ShotSpan> out;
    out.reserve(placed.size());
    for (const Placed& span : placed) {
        // The checks allow scores only as one entry per shot.
        const auto& quality = span.asset->quality;
        out.push_back(ShotSpan{span.index < quality.size() ? std::optional(quality[span.index]) : std::nullopt,
                               *span.clip, span.index, span.start, span.end});
    }
    return out;
}

std::expected<signals::Signals, std::string> read_signals(const json::Value& request) {
    const json::Value* value = request.find("signals");
    signals::Signals out;
    // Absent and null both give empty signals, and this is no failure. A null `assets` inside the
    // object is different: find returns a pointer to it and deserialize_assets refuses it.
    if (!value || value->is_null()) return out;
    if (!value->is_object()) return std::unexpected("signals must be an object");
    static constexpr std::array<std::string_view, 1> kKeys{"assets"};
    for (const auto& [key, member] : value->as_object())
        if (key != "assets") return std::unexpected("signals: " + json::unknown_field(key, kKeys));
    if (const json::Value* assets = value->find("assets")) {
        auto read = signals::deserialize_assets(*assets);
        // The readers' messages come without the prefix, so it is added here. Those from
        // check_signals already carry it and are passed on as they are.
        if (!read) return std::unexpected("signals: " + read.error());
        out.assets = std::move(*read);
    }
    if (auto checked = check_signals(out); !checked) return std::unexpected(checked.error());
    return out;
}

// Comparing each range with the one before it is enough, because check() has already made sure
// that every range so far has positive length, so ends keep rising. 0-1 followed by 1-2 passes,
// 0-2 followed by 1-3 fails.
std::expected<void, std::string> check_signal_ranges(std::string_view asset_id, std::string_view list_name,
                                                     const std::vector<time::TimeRange>& ranges) {
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (auto valid = ranges[i].check(); !valid)
            return std::unexpected("signals: " + std::string(asset_id) + ": " + valid.error().message);
        if (i > 0 && ranges[i].start < ranges[i - 1].end)
            return std::unexpected("signals: " + std::string(asset_id) + ": " + std::string(list_name) +
                                   " must be ordered and nonoverlapping");
    }
    return {};
}

// Counts are tested before the lists they bound are walked, so an oversized request is refused
// without looking at its ranges. Within an asset the order is silences, shots, then quality, which
// decides the message when several rules are broken.
std::expected<void, std::string> check_signals(const signals::Signals& signals) {
    if (signals.assets.size() > kMaxAssets)
        return std::unexpected("signals: at most " + std::to_string(kMaxAssets) + " assets");
    for (const auto& [id, asset] : signals.assets) {
        if (asset.silences.size() > kMaxRanges)
            return std::unexpected("signals: at most " + std::to_string(kMaxRanges) + " silences for " + id);
        if (auto checked = check_signal_ranges(id, "silences", asset.silences); !checked) return checked;
        if (asset.shots.size() > kMaxRanges)
            return std::unexpected("signals: at most " + std::to_string(kMaxRanges) + " shots for " + id);
        if (auto checked = check_signal_ranges(id, "shots", asset.shots); !checked) return checked;
        // reel_shots looks scores up by shot index, so a list of another length would leave some
        // shots unscored or scores without a shot.
        if (!asset.quality.empty() && asset.quality.size() != asset.shots.size())
            return std::unexpected("signals: " + id + ": quality needs one entry per shot");
        for (const auto& quality : asset.quality)
            if (!is_score(quality.sharpness) || !is_score(quality.stability) ||
                (quality.face_quality && !is_score(*quality.face_quality)) ||
                (quality.eyes_open && !is_score(*quality.eyes_open)))
                return std::unexpected("signals: " + id + ": quality scores must be between 0 and 1");
    }
    return {};
}

}  // namespace tessary::agent::lib
