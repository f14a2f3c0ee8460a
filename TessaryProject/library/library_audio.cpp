/*
 * Stores the silences of one source as JSON and gives them back only when they fit the source that
 * asks. Writing encodes the record and hands the bytes to the cache folder; reading runs the other
 * way, then checks key, version, count and order before it trims the ends. Each reason for not
 * using a record, from a missing file to a bad range, ends in the same empty optional, whereas an
 * empty list is a real answer: the source has no silences.
 */
#include "TessaryProject/library/library_audio.hpp"

#include <algorithm>
#include <cstdint>

#include "TessaryProject/library/library_time_json.hpp"
#include "TessaryProject/store_json.hpp"
#include "base/try.hpp"

namespace tessary::project {

using platform::JsonValue;

bool LibraryAudio::isValid(const std::string& expectedIdentity, model::MediaTime duration) const {
    if (version != kVersion || sourceIdentity != expectedIdentity) return false;
    if (silences.size() > kMaximumSilences) return false;
    // Starting from zero puts the first silence under the same rule as the later ones: it cannot
    // begin before the source does.
    model::MediaTime previousEnd = model::MediaTime::zero;
    for (const model::TimeRange& silence : silences) {
        if (!followsWithinSource(silence, previousEnd, duration)) return false;
        previousEnd = silence.end;
    }
    return true;
}

std::optional<std::vector<model::TimeRange>> LibraryAudio::read(const LibraryCacheFolder& folder,
                                                                const std::string& sourceIdentity,
                                                                model::MediaTime duration) {
    auto bytes = folder.read_if_sound(kFileName, kAudioRecordLimit);
    if (!bytes) return std::nullopt;
    auto record = decode(*bytes);
    // Validity is checked before the ends are trimmed. In the other order, an end 2 ms late would
    // be cut back and pass as valid.
    if (!record || !record->isValid(sourceIdentity, duration)) return std::nullopt;
    // isValid allows an end up to 1 ms past the duration. For a 2 s source, an end at 4001/2000 s
    // (2.0005 s) becomes 2 s; the start lies before the duration, so the range cannot become
    // empty.
    for (model::TimeRange& silence : record->silences)
        if (silence.end > duration) silence.end = duration;
    return std::move(record->silences);
}

Result<void> LibraryAudio::write(const LibraryCacheFolder& folder) const {
    const std::string bytes = TRY(encoded());
    return folder.write(kFileName, bytes, kAudioRecordLimit);
}

Result<std::string> LibraryAudio::encoded() const {
    JsonValue::Array list;
    list.reserve(silences.size());
    for (const model::TimeRange& silence : silences) list.push_back(range_to_json(silence));
    return write_compact(JsonValue(JsonValue::Object{{"silences", JsonValue(std::move(list))},
                                                     {"sourceIdentity", JsonValue(sourceIdentity)},
                                                     {"version", JsonValue(version)}}));
}

Result<LibraryAudio> LibraryAudio::decode(std::string_view text) {
    const JsonValue json = TRY(parse_store_json(text, "audio.json"));
    if (!json.is_object()) return std::unexpected(json_error("audio.json", "not an object"));
    const JsonValue* list = json.find("silences");
    const JsonValue* version = json.find("version");
    if (!list || !list->is_array()) return std::unexpected(json_error("audio.json", "silences"));
    if (!version || !exact_unsigned(*version) || !version->is_integer())
        return std::unexpected(json_error("audio.json", "version"));
    LibraryAudio record;
    // Clamped so that a huge unsigned version stays positive in the signed field; isValid then
    // refuses it.
    record.version = static_cast<std::int64_t>(std::min<std::uint64_t>(*exact_unsigned(*version), INT64_MAX));
    record.sourceIdentity = TRY(string_member(json, "sourceIdentity", "audio.json"));
    // A list past the limit is refused before its ranges are decoded.
    if (list->as_array().size() > kMaximumSilences) return std::unexpected(json_error("audio.json", "too many"));
    record.silences.reserve(list->as_array().size());
    // One bad range refuses the whole record, since a shortened list would look like a complete
    // answer.
    for (const JsonValue& item : list->as_array()) {
        auto range = range_from_json(item);
        if (!range) return std::unexpected(json_error("audio.json", "silence"));
        record.silences.push_back(*range);
    }
    return record;
}

}  // namespace tessary::project
