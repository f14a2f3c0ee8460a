/*
 * Turns detected shots into ordered ranges that do not overlap, and keeps them as a JSON record in
 * a source's cache folder. Writing encodes the record and hands the bytes to the folder. Reading
 * decodes the bytes, checks them with isValid against the source key and duration, and then trims
 * late ends. decode checks little more than the record's shape, so a decoded record must pass
 * isValid before its shots are used.
 */
#include "TessaryProject/library/library_shots.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "TessaryProject/library/library_time_json.hpp"
#include "TessaryProject/store_json.hpp"
#include "base/try.hpp"

namespace tessary::project {

std::vector<ShotSignal> libraryShotSignals(const std::vector<media::DetectedShot>& shots, model::MediaTime duration) {
    std::vector<ShotSignal> kept;
    for (const media::DetectedShot& shot : shots) {
        // Checked before std::max, which would pass a NaN first argument through, because
        // comparisons with NaN are false.
        if (!std::isfinite(shot.start) || !std::isfinite(shot.end)) continue;
        auto start = model::MediaTime::fromSeconds(std::max(shot.start, 0.0), 1000);
        auto end = model::MediaTime::fromSeconds(std::max(shot.end, 0.0), 1000);
        if (!start || !end) continue;
        // Only the end is limited. A shot wholly past the source gets an end before its start,
        // such as 11 to 10 for a 10 s source, and the next check drops it.
        const model::TimeRange range{*start, std::min(*end, duration)};
        if (!(range.start < range.end)) continue;
        // The comparison is with the last kept shot, not the last detected one. Of 0 to 2, 1.5 to
        // 3 and 3 to 4, the second is dropped and the third is still kept.
        if (!kept.empty() && range.start < kept.back().range.end) continue;
        kept.push_back(ShotSignal{range, shot.quality});
        if (kept.size() == LibraryShots::kMaximumShots) break;
    }
    return kept;
}

namespace {

using platform::JsonValue;

constexpr std::string_view kShotsRecord = "shots.json";

bool withinUnit(double value) { return std::isfinite(value) && value >= 0 && value <= 1; }

// A missing faceQuality or eyesOpen passes; one that is present must lie in 0...1 like the other
// measures.
bool qualityWithinRules(const media::ShotQuality& quality) {
    return withinUnit(quality.sharpness) && withinUnit(quality.stability) &&
           (!quality.faceQuality || withinUnit(*quality.faceQuality)) &&
           (!quality.eyesOpen || withinUnit(*quality.eyesOpen));
}

}  // namespace

bool LibraryShots::isValid(const std::string& expectedIdentity, model::MediaTime duration) const {
    if (version != kVersion || sourceIdentity != expectedIdentity || shots.size() > kMaximumShots) return false;
    // Starting from zero holds the first shot to the same ordering rule as the later ones.
    model::MediaTime previousEnd = model::MediaTime::zero;
    for (const ShotSignal& shot : shots) {
        if (!followsWithinSource(shot.range, previousEnd, duration) || !qualityWithinRules(shot.quality)) return false;
        // This is the stored end, before any trimming by read. After a shot stored as ending at
        // 10.001 s in a 10 s source, no further shot can be valid.
        previousEnd = shot.range.end;
    }
    return true;
}

std::optional<std::vector<ShotSignal>> LibraryShots::read(const LibraryCacheFolder& folder,
                                                          const std::string& sourceIdentity,
                                                          model::MediaTime duration) {
    auto bytes = folder.read_if_sound(kFileName, kShotsRecordLimit);
    // Every failure here gives nullopt, while a valid record with no shots gives an empty list.
    // Callers can so tell "not known" from "none found".
    if (!bytes || bytes->empty()) return std::nullopt;
    auto record = decode(*bytes);
    if (!record || !record->isValid(sourceIdentity, duration)) return std::nullopt;
    // Runs after isValid, which allows an end up to 1 ms late: 10.001 s becomes 10 s. The trimmed
    // shot is not empty, because isValid also requires its start to lie before the trimmed end.
    for (ShotSignal& shot : record->shots)
        if (shot.range.end > duration) shot.range.end = duration;
    return std::move(record->shots);
}

Result<void> LibraryShots::write(const LibraryCacheFolder& folder) const {
    // Encoding comes first, so a record that cannot be encoded returns its error before the
    // folder's file is touched.
    const std::string bytes = TRY(encoded());
    return folder.write(kFileName, bytes, kShotsRecordLimit);
}

Result<std::string> LibraryShots::encoded() const {
    JsonValue::Array list;
    list.reserve(shots.size());
    for (const ShotSignal& shot : shots)
        list.push_back(JsonValue(
            JsonValue::Object{{"quality", media::to_json(shot.quality)}, {"range", range_to_json(shot.range)}}));
    return write_compact(JsonValue(JsonValue::Object{{"shots", JsonValue(std::move(list))},
                                                     {"sourceIdentity", JsonValue(sourceIdentity)},
                                                     {"version", JsonValue(version)}}));
}

Result<LibraryShots> LibraryShots::decode(std::string_view text) {
    const JsonValue json = TRY(parse_store_json(text, kShotsRecord));
    if (!json.is_object()) return std::unexpected(json_error(kShotsRecord, "not an object"));
    LibraryShots record;
    const std::uint64_t version = TRY(unsigned_member(json, "version", kShotsRecord));
    // A version above INT64_MAX is capped rather than cast into a negative number. The capped
    // value differs from kVersion, so isValid refuses it.
    record.version = static_cast<std::int64_t>(std::min<std::uint64_t>(version, INT64_MAX));
    record.sourceIdentity = TRY(string_member(json, "sourceIdentity", kShotsRecord));
    const JsonValue* list = json.find("shots");
    if (!list || !list->is_array()) return std::unexpected(json_error(kShotsRecord, "shots"));
    // A list past the limit is refused before its shots are decoded.
    if (list->as_array().size() > kMaximumShots) return std::unexpected(json_error(kShotsRecord, "too many shots"));
    record.shots.reserve(list->as_array().size());
    for (const JsonValue& item : list->as_array()) {
        const JsonValue* range = item.is_object() ? item.find("range") : nullptr;
        const JsonValue* quality = item.is_object() ? item.find("quality") : nullptr;
        auto decodedRange = range ? range_from_json(*range) : std::nullopt;
        if (!decodedRange || !quality) return std::unexpected(json_error(kShotsRecord, "shot"));
        // The record reads an unknown measure written as null like a missing one; the media layer's quality
        // reader wants it left out.
        JsonValue measures = *quality;
        // The edit is made on a copy, since the parsed document is const. Just the two optional
        // measures may be null; a null sharpness or stability is left for the quality reader to
        // judge.
        if (measures.is_object())
            for (const char* key : {"faceQuality", "eyesOpen"})
                if (const JsonValue* value = measures.find(key); value && value->is_null())
                    measures.as_object().erase(key);
        auto decodedQuality = media::shot_quality_from_json(measures);
        if (!decodedQuality) return std::unexpected(store_error(decodedQuality.error()));
        record.shots.push_back(ShotSignal{*decodedRange, *decodedQuality});
    }
    return record;
}

}  // namespace tessary::project
