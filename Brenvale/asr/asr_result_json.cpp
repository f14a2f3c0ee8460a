/*
 * Turns transcription results into JSON and back. Writing leaves out the keys of absent optional
 * fields and widens single-precision values to double. Reading goes through small checking helpers
 * that look a key up, test its type and return either the value or an error text; TRY passes the
 * first error straight up, so a caller gets a complete result or one message. The nested readers
 * also serve as element readers for the lists.
 */
#include "Brenvale/asr/asr_result_json.hpp"

#include "base/try.hpp"

namespace tessary::brenvale {

using platform::JsonValue;

namespace {

using Read = std::expected<const JsonValue*, std::string>;

// The member `key`: an error when it is missing (or null) and required, nullptr when optional and absent.
Read member(const JsonValue& object, std::string_view key, bool required = true) {
    // Also catches wrong list elements: a bare 3 inside "tokenTimings" reaches this check through
    // the token reader.
    if (!object.is_object()) return std::unexpected("expected a JSON object");
    const JsonValue* found = object.find(key);
    // From here on null counts as absent: "gpuUtilization": null reads as no value, while "text":
    // null is reported as a missing key.
    if (found && found->is_null()) found = nullptr;
    if (!found && required) return std::unexpected("missing key \"" + std::string(key) + "\"");
    // Never null when `required` is true, which is why `number` and `text` use the pointer
    // unchecked. It points into the caller's JSON value and must not outlive it.
    return found;
}

std::expected<double, std::string> number(const JsonValue& object, std::string_view key) {
    const JsonValue* value = TRY(member(object, key));
    if (!value->is_number()) return std::unexpected("\"" + std::string(key) + "\" is not a number");
    return value->as_number();
}

std::expected<std::string, std::string> text(const JsonValue& object, std::string_view key) {
    const JsonValue* value = TRY(member(object, key));
    if (!value->is_string()) return std::unexpected("\"" + std::string(key) + "\" is not a string");
    return value->as_string();
}

// Keeps three outcomes apart: an error, an absent list (empty optional) and a present one, which
// may have no elements. `read` turns one element into a T or an error.
template <class T, class Reader> std::expected<std::optional<std::vector<T>>, std::string> list(const JsonValue& object,
                                                                                                std::string_view key,
                                                                                                Reader read) {
    const JsonValue* value = TRY(member(object, key, false));
    if (!value) return std::optional<std::vector<T>>{};
    if (!value->is_array()) return std::unexpected("\"" + std::string(key) + "\" is not an array");
    std::vector<T> items;
    // The first bad element fails the whole list, and the items read before it are dropped.
    for (const JsonValue& element : value->as_array()) items.push_back(TRY(read(element)));
    return std::optional{std::move(items)};
}

std::expected<std::string, std::string> plainText(const JsonValue& value) {
    if (!value.is_string()) return std::unexpected("a list element is not a string");
    return value.as_string();
}

JsonValue texts(const std::vector<std::string>& items) {
    JsonValue::Array array;
    for (const std::string& item : items) array.emplace_back(item);
    return array;
}

}  // namespace

// Widening the confidence to double is exact, so narrowing it again on reading gives back the same
// float.
JsonValue to_json(const TokenTiming& timing) {
    return JsonValue::Object{{"token", timing.token},
                             {"tokenId", timing.tokenId},
                             {"startTime", timing.startTime},
                             {"endTime", timing.endTime},
                             {"confidence", static_cast<double>(timing.confidence)}};
}

JsonValue to_json(const WordTiming& word) {
    return JsonValue::Object{{"word", word.word}, {"startTime", word.startTime}, {"endTime", word.endTime}};
}

JsonValue to_json(const ASRPerformanceMetrics& metrics) {
    JsonValue::Object object{
        {"preprocessorTime", metrics.preprocessorTime}, {"encoderTime", metrics.encoderTime},
        {"decoderTime", metrics.decoderTime},           {"totalProcessingTime", metrics.totalProcessingTime},
        {"rtfx", static_cast<double>(metrics.rtfx)},    {"peakMemoryMB", static_cast<double>(metrics.peakMemoryMB)}};
    // Without a reading the key is left out, not written as null; the reader accepts both.
    if (metrics.gpuUtilization) object.emplace("gpuUtilization", static_cast<double>(*metrics.gpuUtilization));
    return object;
}

JsonValue to_json(const ASRResult& result) {
    JsonValue::Object object{{"text", result.text},
                             {"confidence", static_cast<double>(result.confidence)},
                             {"duration", result.duration},
                             {"processingTime", result.processingTime}};
    // Tests for presence, not for content: an empty list is written as [] and so reads back as
    // present and empty.
    if (result.tokenTimings) {
        JsonValue::Array timings;
        for (const TokenTiming& timing : *result.tokenTimings) timings.push_back(to_json(timing));
        object.emplace("tokenTimings", std::move(timings));
    }
    if (result.performanceMetrics) object.emplace("performanceMetrics", to_json(*result.performanceMetrics));
    if (result.ctcDetectedTerms) object.emplace("ctcDetectedTerms", texts(*result.ctcDetectedTerms));
    if (result.ctcAppliedTerms) object.emplace("ctcAppliedTerms", texts(*result.ctcAppliedTerms));
    if (result.ctcReplacements) {
        JsonValue::Array replacements;
        // This overload is defined further down, so the call depends on its declaration in a
        // header.
        for (const auto& replacement : *result.ctcReplacements) replacements.push_back(to_json(replacement));
        object.emplace("ctcReplacements", std::move(replacements));
    }
    return object;
}

JsonValue to_json(const VocabularyRescorer::RescoringResult& replacement) {
    JsonValue::Object object{{"originalWord", replacement.originalWord},
                             {"originalScore", static_cast<double>(replacement.originalScore)},
                             {"shouldReplace", replacement.shouldReplace},
                             {"reason", replacement.reason}};
    if (replacement.replacementWord) object.emplace("replacementWord", *replacement.replacementWord);
    if (replacement.replacementScore)
        object.emplace("replacementScore", static_cast<double>(*replacement.replacementScore));
    return object;
}

// Fields are read in a fixed order, so with several faults in the input the error names the first
// in that order.
std::expected<VocabularyRescorer::RescoringResult, std::string> rescoring_result_from_json(const JsonValue& value) {
    VocabularyRescorer::RescoringResult replacement;
    replacement.originalWord = TRY(text(value, "originalWord"));
    replacement.originalScore = static_cast<float>(TRY(number(value, "originalScore")));
    // Booleans have no helper of their own, so the type is checked here; the key is required, so
    // the pointer is not null.
    const JsonValue* replace = TRY(member(value, "shouldReplace"));
    if (!replace->is_bool()) return std::unexpected("\"shouldReplace\" is not a boolean");
    replacement.shouldReplace = replace->as_bool();
    replacement.reason = TRY(text(value, "reason"));
    // The first lookup only asks whether the key is there; `text` then looks it up again and
    // checks its type. A replacement word of the wrong type is therefore an error, not treated as
    // absent.
    if (TRY(member(value, "replacementWord", false))) replacement.replacementWord = TRY(text(value, "replacementWord"));
    if (TRY(member(value, "replacementScore", false)))
        replacement.replacementScore = static_cast<float>(TRY(number(value, "replacementScore")));
    return replacement;
}

std::expected<TokenTiming, std::string> token_timing_from_json(const JsonValue& value) {
    TokenTiming timing;
    timing.token = TRY(text(value, "token"));
    const JsonValue* id = TRY(member(value, "tokenId"));
    // The id does not go through `number`, which would turn it into a double and lose digits of
    // large ids. A value such as 3.5 is refused, not rounded.
    if (!id->is_int64()) return std::unexpected("\"tokenId\" is not an integer");
    timing.tokenId = id->as_int64();
    timing.startTime = TRY(number(value, "startTime"));
    timing.endTime = TRY(number(value, "endTime"));
    timing.confidence = static_cast<float>(TRY(number(value, "confidence")));
    return timing;
}

std::expected<WordTiming, std::string> word_timing_from_json(const JsonValue& value) {
    WordTiming word;
    word.word = TRY(text(value, "word"));
    word.startTime = TRY(number(value, "startTime"));
    word.endTime = TRY(number(value, "endTime"));
    return word;
}

std::expected<ASRPerformanceMetrics, std::string> performance_metrics_from_json(const JsonValue& value) {
    ASRPerformanceMetrics metrics;
    metrics.preprocessorTime = TRY(number(value, "preprocessorTime"));
    metrics.encoderTime = TRY(number(value, "encoderTime"));
    metrics.decoderTime = TRY(number(value, "decoderTime"));
    metrics.totalProcessingTime = TRY(number(value, "totalProcessingTime"));
    metrics.rtfx = static_cast<float>(TRY(number(value, "rtfx")));
    metrics.peakMemoryMB = static_cast<float>(TRY(number(value, "peakMemoryMB")));
    // Follows the same pattern as the optional replacement fields: look for the key first, then
    // read it with its type check.
    if (TRY(member(value, "gpuUtilization", false)))
        metrics.gpuUtilization = static_cast<float>(TRY(number(value, "gpuUtilization")));
    return metrics;
}

// Only the keys asked for here are looked at, so additional ones in the input are ignored.
std::expected<ASRResult, std::string> asr_result_from_json(const JsonValue& value) {
    ASRResult result;
    result.text = TRY(text(value, "text"));
    result.confidence = static_cast<float>(TRY(number(value, "confidence")));
    result.duration = TRY(number(value, "duration"));
    result.processingTime = TRY(number(value, "processingTime"));
    // An error inside an element comes back as that reader worded it, such as missing key "token",
    // without the list's name or the element's position.
    result.tokenTimings = TRY(list<TokenTiming>(value, "tokenTimings", token_timing_from_json));
    // The pointer is null when the key is absent, and the field then stays empty. A present value
    // that is not an object, such as 5, fails in the metrics reader at its first key.
    if (const JsonValue* metrics = TRY(member(value, "performanceMetrics", false)))
        result.performanceMetrics = TRY(performance_metrics_from_json(*metrics));
    result.ctcDetectedTerms = TRY(list<std::string>(value, "ctcDetectedTerms", plainText));
    result.ctcAppliedTerms = TRY(list<std::string>(value, "ctcAppliedTerms", plainText));
    result.ctcReplacements =
        TRY(list<VocabularyRescorer::RescoringResult>(value, "ctcReplacements", rescoring_result_from_json));
    return result;
}

}  // namespace tessary::brenvale
