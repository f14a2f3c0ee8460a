/*
 * Turns the JSON input text into a NormalizerInput, or into an "invalidInput" error whose message
 * starts with the path of the offending part. The text is first parsed into a held document; small
 * typed readers then look members up by name, and larger ones build the identity, the audio map
 * and the words from them. TRY hands the first error straight back to the caller, so no partly
 * filled result gets out. The audio map is also checked as a whole, because the later mapping from
 * samples to source time relies on its order.
 */
#include "transcript-normalizer/normalizer_input.hpp"

#include <utility>

#include "base/try.hpp"
#include "editcore/core/json/held_value.hpp"
#include "editcore/core/json/text_reader.hpp"

namespace tessary::speech {
namespace {

using json::HeldValue;
using time::MediaTime;

[[nodiscard]] std::unexpected<NormalizeError> malformed(std::string_view where, std::string_view what) {
    return refuse(kInvalidInput, std::string(where) + ": " + std::string(what));
}

// A member of a held object: none when absent; a key given twice is refused, because readers disagree on
// which of the two counts.
[[nodiscard]] Result<std::optional<HeldValue>> find_member(HeldValue object, std::string_view key,
                                                           std::string_view where) {
    // The scan goes on after a match, since a second copy of the key may come later. A member
    // whose value is null still counts as found.
    std::optional<HeldValue> found;
    for (const json::HeldMember& member : object.members()) {
        if (member.key != key) continue;
        if (found) return malformed(where, "repeated member " + std::string(key));
        found = member.value;
    }
    return found;
}

// Builds on find_member, so a repeated key is refused here too. Absent and wrongly typed members
// get the same message, and a null is of the wrong type. The last arm of the message choice stands
// for boolean, the only other kind asked for in this file; asking for a further kind needs an arm
// of its own.
[[nodiscard]] Result<HeldValue> require_member(HeldValue object, std::string_view key, HeldValue::Kind kind,
                                               std::string_view where) {
    const std::optional<HeldValue> found = TRY(find_member(object, key, where));
    if (!found || found->kind() != kind) {
        const char* expected = kind == HeldValue::Kind::object   ? "an object"
                               : kind == HeldValue::Kind::array  ? "an array"
                               : kind == HeldValue::Kind::string ? "a string"
                               : kind == HeldValue::Kind::number ? "a number"
                                                                 : "a boolean";
        return malformed(where, std::string(key) + " must be " + expected);
    }
    return *found;
}

[[nodiscard]] Result<std::string> require_text(HeldValue object, std::string_view key, std::string_view where) {
    const HeldValue value = TRY(require_member(object, key, HeldValue::Kind::string, where));
    return std::string(value.string());
}

[[nodiscard]] Result<std::int64_t> require_integer(HeldValue object, std::string_view key, std::string_view where) {
    const HeldValue value = TRY(require_member(object, key, HeldValue::Kind::number, where));
    const json::Number number = value.number();
    if (number.kind == json::Number::Kind::negative_integer) return number.negative_value;
    // The bound is checked while the value is still unsigned, so the cast cannot overflow:
    // 9007199254740991 passes and 9007199254740992 is refused. A number of neither integer kind
    // falls through to the error.
    if (number.kind == json::Number::Kind::unsigned_integer && number.unsigned_value <= time::kMaxSafeInteger) {
        return static_cast<std::int64_t>(number.unsigned_value);
    }
    return malformed(where, std::string(key) + " must be an integer of at most 2^53 - 1");
}

[[nodiscard]] Result<MediaTime> require_time(HeldValue object, std::string_view key, std::string_view where) {
    const HeldValue value = TRY(require_member(object, key, HeldValue::Kind::object, where));
    // Errors inside the time name the nested path, such as "result.audioMap.sourceDuration:
    // timescale must be a number".
    const std::string inner = std::string(where) + "." + std::string(key);
    const std::int64_t numerator = TRY(require_integer(value, "value", inner));
    const std::int64_t timescale = TRY(require_integer(value, "timescale", inner));
    // MediaTime decides whether the pair makes a valid time; its reason is passed on under the
    // nested path.
    auto time = MediaTime::create(numerator, timescale);
    if (!time) return malformed(inner, time.error().message);
    return *time;
}

[[nodiscard]] Result<TranscriptIdentity> read_identity(HeldValue identity) {
    constexpr std::string_view where = "identity";
    TranscriptIdentity result;
    result.asset_id = TRY(require_text(identity, "assetId", where));
    // Read without require_integer, because generation is a full 64-bit unsigned value and that
    // helper refuses anything above 2^53 - 1.
    const HeldValue generation = TRY(require_member(identity, "generation", HeldValue::Kind::number, where));
    if (generation.number().kind != json::Number::Kind::unsigned_integer) {
        return malformed(where, "generation must be an unsigned integer");
    }
    result.generation = generation.number().unsigned_value;
    result.content_hash = TRY(require_text(identity, "contentHash", where));
    result.engine = TRY(require_text(identity, "engine", where));
    result.model = TRY(require_text(identity, "model", where));
    result.boundary_policy = TRY(require_text(identity, "boundaryPolicy", where));
    return result;
}

// Checks one span's own members only. Whether its samples and source range fit its neighbours is
// for read_audio_map, which knows where the previous span ended.
[[nodiscard]] Result<SpeechMapSpan> read_span(HeldValue span, const std::string& where) {
    SpeechMapSpan result;
    const std::string kind = TRY(require_text(span, "kind", where));
    if (kind != "audio" && kind != "silence") return malformed(where, "kind must be audio or silence");
    result.is_audio = kind == "audio";
    result.sample_start = TRY(require_integer(span, "sampleStart", where));
    result.sample_end = TRY(require_integer(span, "sampleEnd", where));
    const HeldValue source = TRY(require_member(span, "source", HeldValue::Kind::object, where));
    result.source.start = TRY(require_time(source, "start", where + ".source"));
    result.source.end = TRY(require_time(source, "end", where + ".source"));
    return result;
}

[[nodiscard]] Result<SpeechAudioMap> read_audio_map(HeldValue map) {
    constexpr std::string_view where = "result.audioMap";
    SpeechAudioMap result;
    result.sample_rate = TRY(require_integer(map, "sampleRate", where));
    result.sample_count = TRY(require_integer(map, "sampleCount", where));
    result.source_duration = TRY(require_time(map, "sourceDuration", where));
    // SourceGrid::create divides by the rate, so zero must not get past this point.
    if (result.sample_rate < 1) return malformed(where, "sampleRate must be positive");
    if (result.sample_count < 0) return malformed(where, "sampleCount must not be negative");
    if (result.source_duration.is_negative()) return malformed(where, "sourceDuration must not be negative");
    const HeldValue spans = TRY(require_member(map, "spans", HeldValue::Kind::array, where));
    // Both carry the end of the previous span and start at zero, so the first span must begin at
    // sample 0 and not before time zero.
    std::int64_t next_sample = 0;
    MediaTime previous_end;
    result.spans.reserve(spans.elements().size());
    for (const HeldValue element : spans.elements()) {
        // Accepted spans are pushed one by one, so the size so far is the index of this element.
        const std::string span_where = std::string(where) + ".spans[" + std::to_string(result.spans.size()) + "]";
        if (element.kind() != HeldValue::Kind::object) return malformed(span_where, "must be an object");
        SpeechMapSpan span = TRY(read_span(element, span_where));
        // The mapping walks the spans by sample and by time at once; both must rise, or a later word could
        // land before an earlier one.
        if (span.sample_start != next_sample || span.sample_end <= span.sample_start) {
            return malformed(span_where, "spans must tile the samples, each holding at least one");
        }
        // Samples must join exactly, but source ranges may leave a gap: after a span ending at 2
        // s, the next may start at 2 s or 3 s, not at 1 s. An empty source range is accepted.
        if (span.source.start < previous_end || span.source.end < span.source.start ||
            span.source.end > result.source_duration) {
            return malformed(span_where, "source ranges must rise within the source duration");
        }
        next_sample = span.sample_end;
        previous_end = span.source.end;
        result.spans.push_back(std::move(span));
    }
    // With sampleCount 24000, spans 0 to 16000 and 16000 to 24000 pass; the first alone is
    // refused. No spans at all pass only with sampleCount 0.
    if (next_sample != result.sample_count) return malformed(where, "spans must end at sampleCount");
    return result;
}

// One word in one pass over its members (an hour of speech holds some ten thousand). A time is none unless
// its member is a number: the helper cannot write a time that is not finite.
[[nodiscard]] Result<RecognisedWord> read_word(HeldValue word, std::size_t index) {
    // A function rather than a string, so that the path is built only for a word that fails.
    const auto where = [index] { return "result.recognition.words[" + std::to_string(index) + "]"; };
    if (word.kind() != HeldValue::Kind::object) return malformed(where(), "must be an object");
    RecognisedWord result;
    bool has_text = false;
    bool has_start = false;
    bool has_end = false;
    for (const json::HeldMember& member : word.members()) {
        if (member.key == "word") {
            if (has_text) return malformed(where(), "repeated member word");
            // Leaving the loop with has_text still false leads to the "word must be a string"
            // error below.
            if (member.value.kind() != HeldValue::Kind::string) break;
            has_text = true;
            result.text = std::string(member.value.string());
        } else if (member.key == "start" || member.key == "end") {
            const bool is_start = member.key == "start";
            bool& seen = is_start ? has_start : has_end;
            if (seen) return malformed(where(), "repeated member " + std::string(member.key));
            // Set before the kind is looked at, so a null start followed by a numeric one is
            // refused as repeated instead of being quietly replaced.
            seen = true;
            if (member.value.kind() == HeldValue::Kind::number) {
                (is_start ? result.start : result.end) = member.value.number().as_double();
            }
        }
    }
    if (!has_text) return malformed(where(), "word must be a string");
    return result;
}

[[nodiscard]] Result<std::vector<RecognisedWord>> read_words(HeldValue words) {
    std::vector<RecognisedWord> result;
    result.reserve(words.elements().size());
    // The size before the push is the index of the word being read, which its errors name.
    for (const HeldValue element : words.elements()) result.push_back(TRY(read_word(element, result.size())));
    return result;
}

}  // namespace

Result<NormalizerInput> read_normalizer_input(std::string_view text) {
    json::TextReader reader(text);
    auto document = reader.read_held();
    if (!document) return malformed("input", document.error().display());
    // Anything but the end of the text after the first JSON value is refused, such as a second
    // document.
    if (auto end = reader.end(); !end) return malformed("input", end.error().display());
    if (document->kind() != HeldValue::Kind::object) return malformed("input", "must be a JSON object");

    NormalizerInput input;
    const HeldValue identity = TRY(require_member(*document, "identity", HeldValue::Kind::object, "input"));
    input.identity = TRY(read_identity(identity));
    const HeldValue result = TRY(require_member(*document, "result", HeldValue::Kind::object, "input"));
    input.has_audio = TRY(require_member(result, "hasAudio", HeldValue::Kind::boolean, "result")).boolean();
    // The hash is optional: absent, null or not a string leaves it empty of a value, yet a
    // repeated member still fails.
    const std::optional<HeldValue> source_sha256 = TRY(find_member(result, "sourceSha256", "result"));
    if (source_sha256 && source_sha256->kind() == HeldValue::Kind::string) {
        input.source_sha256 = std::string(source_sha256->string());
    }
    // The map and the recognition are required whatever hasAudio says.
    input.audio_map = TRY(read_audio_map(TRY(require_member(result, "audioMap", HeldValue::Kind::object, "result"))));
    const HeldValue recognition = TRY(require_member(result, "recognition", HeldValue::Kind::object, "result"));
    input.language = TRY(require_text(recognition, "language", "result.recognition"));
    input.words =
        TRY(read_words(TRY(require_member(recognition, "words", HeldValue::Kind::array, "result.recognition"))));
    return input;
}

}  // namespace tessary::speech
