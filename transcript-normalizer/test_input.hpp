/*
 * Builds a helper result in memory as plain structs and prints it as the JSON text a test feeds to
 * the normaliser. A test usually starts from `one_span`, appends entries made with `word`, changes
 * whichever fields the case is about, and calls `document()` last, since that call reads the
 * fields as they stand. Nothing here checks or corrects the values, so an inconsistent map or a
 * badly typed word time reaches the output just as the test set it.
 */
#pragma once

// Input documents for the normaliser's tests and benchmark: a helper result described as plain values,
// written as the speech service writes it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "editcore/core/json/value.hpp"
#include "editcore/core/time/media_time.hpp"
#include "transcript-normalizer/boundary_policy.hpp"

namespace tessary::speech::testing {

// A SHA-256 text in the form the project stores.
inline constexpr std::string_view kContentHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// One stretch of the sample stream and the source time it stands for. `sample_end` is one past the
// last sample, so a span covering a whole stream ends at the sample count. A silence span carries
// source times too.
struct TestSpan {
    std::int64_t sample_start = 0;
    std::int64_t sample_end = 0;
    time::MediaTime source_start;
    time::MediaTime source_end;
    bool is_audio = true;
};

// A word's times are JSON values so that a test can give null or text where a number belongs.
struct TestWord {
    std::string text;
    json::Value start;
    json::Value end;
};

// The defaults describe a stream with no samples, spans or words. `sample_count`,
// `source_duration` and `spans` are independent fields: adding a span updates neither of the
// others, so a test that changes one must keep the rest in step unless the mismatch is its
// subject.
struct TestResult {
    std::string asset_id = "asset-1";
    std::uint64_t generation = 1;
    std::string content_hash = std::string(kContentHash);
    std::string engine = "parakeet-tdt/0.6b-v2";
    std::string model = "parakeet-tdt-0.6b-v2/int8";
    std::string boundary_policy = std::string(kBoundaryPolicy);
    bool has_audio = true;
    std::int64_t sample_rate = 16000;
    std::int64_t sample_count = 0;
    time::MediaTime source_duration;
    std::vector<TestSpan> spans;
    std::string language = "en";
    std::vector<TestWord> words;

    // The input document `{identity, result}` as compact JSON.
    [[nodiscard]] std::string document() const {
        const auto time_value = [](time::MediaTime t) {
            json::Value value = json::Value::object();
            value.set("value", t.value);
            value.set("timescale", t.timescale);
            return value;
        };
        json::Value identity = json::Value::object();
        identity.set("jobId", "4B1C2C9E-7D7B-4E0F-9B6A-0C4E2D1F3A5B");
        identity.set("assetId", asset_id);
        identity.set("generation", generation);
        // Only the identity takes `content_hash`; `sourceSha256` below stays at `kContentHash`, so
        // setting the field makes the two hashes differ. `engine` and `model` go to both places
        // and always agree.
        identity.set("contentHash", content_hash);
        identity.set("audioTrackId", "1");
        identity.set("engine", engine);
        identity.set("model", model);
        identity.set("configuration", "parakeet-default");
        identity.set("boundaryPolicy", boundary_policy);

        json::Value map = json::Value::object();
        map.set("sampleRate", sample_rate);
        map.set("sampleCount", sample_count);
        map.set("sourceDuration", time_value(source_duration));
        json::Value span_list = json::Value::array();
        for (const TestSpan& span : spans) {
            json::Value source = json::Value::object();
            source.set("start", time_value(span.source_start));
            source.set("end", time_value(span.source_end));
            json::Value value = json::Value::object();
            // The flag changes only this text; sample and source ranges are written alike for both
            // kinds.
            value.set("kind", span.is_audio ? "audio" : "silence");
            value.set("sampleStart", span.sample_start);
            value.set("sampleEnd", span.sample_end);
            value.set("source", std::move(source));
            span_list.push_back(std::move(value));
        }
        map.set("spans", std::move(span_list));

        json::Value word_list = json::Value::array();
        std::string text;
        for (const TestWord& word : words) {
            json::Value value = json::Value::object();
            value.set("word", word.text);
            value.set("start", word.start);
            value.set("end", word.end);
            value.set("probability", 0.93);
            word_list.push_back(std::move(value));
            // The full text is derived from the words, joined by single spaces: "hello" and
            // "world" give "hello world". The separator depends on the text so far, so an empty
            // first word adds no leading space.
            text += (text.empty() ? "" : " ") + word.text;
        }
        json::Value recognition = json::Value::object();
        recognition.set("language", language);
        recognition.set("text", text);
        recognition.set("words", std::move(word_list));

        json::Value result = json::Value::object();
        result.set("type", "result");
        result.set("id", "4B1C2C9E-7D7B-4E0F-9B6A-0C4E2D1F3A5B");
        result.set("engine", engine);
        result.set("model", model);
        result.set("sourceSha256", std::string(kContentHash));
        result.set("pcmSha256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        result.set("hasAudio", has_audio);
        result.set("audioTrackId", "1");
        result.set("audioMap", std::move(map));
        result.set("recognition", std::move(recognition));
        result.set("footprintBytes", 0);
        result.set("peakResidentBytes", 0);

        json::Value input = json::Value::object();
        input.set("identity", std::move(identity));
        input.set("result", std::move(result));
        return json::print(input);
    }
};

// A result whose stream is one audio span of whole seconds starting at source time zero.
inline TestResult one_span(std::int64_t seconds) {
    // For 2 seconds this gives 32000 samples and one span over samples 0 to 32000. The 16000
    // matches the default `sample_rate`; changing that field afterwards does not rescale the count
    // or the span.
    TestResult result;
    result.sample_count = seconds * 16000;
    result.source_duration = time::MediaTime::seconds(seconds);
    result.spans.push_back(TestSpan{0, result.sample_count, {}, result.source_duration, true});
    return result;
}

// Takes numeric times only; for null or text, build a `TestWord` directly.
inline TestWord word(std::string text, double start, double end) { return TestWord{std::move(text), start, end}; }

}  // namespace tessary::speech::testing
