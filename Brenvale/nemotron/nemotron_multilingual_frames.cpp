// The multilingual decoder's settings, mel window, frame slices, arg-max and the small numeric helpers.
#include "Brenvale/nemotron/detail/multilingual_state.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tessary::brenvale::multilingual {

using model_runtime::DataType;
using model_runtime::MultiArray;

namespace {

// Keeps an unset variable apart from one set to an empty string, a difference blankRescueActive
// relies on.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string lowered(std::string text) {
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char can hold for bytes above 127.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A decimal float of the whole value (C locale), or nothing; NaN and the infinities are no thresholds and are
// rejected like any other value that does not read.
std::optional<float> parseFloat(const std::optional<std::string>& value) {
    // strtof would skip leading white space by itself, so it is refused here to keep the
    // whole-value rule.
    if (!value || value->empty() || std::isspace(static_cast<unsigned char>(value->front()))) return std::nullopt;
    char* end = nullptr;
    const float parsed = std::strtof(value->c_str(), &end);
    // The end pointer must reach the end of the string: "0.01" passes, "0.01x" does not.
    if (end != value->c_str() + value->size() || !std::isfinite(parsed)) return std::nullopt;
    return parsed;
}

// A base-10 integer of the whole value (an optional sign), or nothing.
std::optional<std::int64_t> parseInteger(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::nullopt;
    std::string_view text(*value);
    // from_chars accepts a minus sign but no plus, so "+3" needs its sign removed first.
    if (text.front() == '+') text.remove_prefix(1);
    std::int64_t parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return parsed;
}

// True for an explicit "0", "false" or "no" in any letter case. An unset or empty variable is not
// switched off.
bool switchedOff(const std::optional<std::string>& value) {
    if (!value) return false;
    const std::string v = lowered(*value);
    return v == "0" || v == "false" || v == "no";
}

}  // namespace

// Read once for the process, so later changes to the environment have no effect. A value outside
// the open range 0 to 1, such as "1.5", gives 0, which turns the gate off.
float vadRmsThreshold() {
    static const float threshold = [] {
        const std::optional<float> value = parseFloat(environment("BRENVALE_VAD_RMS_THRESHOLD"));
        return value && *value > 0 && *value < 1 ? *value : 0.0f;
    }();
    return threshold;
}

// Also read once. "1" lets the gate skip the very first quiet chunk; "0", negative or unreadable
// values fall back to 2.
std::int64_t vadHangoverChunks() {
    static const std::int64_t hangover = [] {
        const std::optional<std::int64_t> value = parseInteger(environment("BRENVALE_VAD_HANGOVER_CHUNKS"));
        return value && *value >= 1 ? *value : std::int64_t{2};
    }();
    return hangover;
}

bool blankRescueActive() {
    static const bool active = [] {
        const std::optional<std::string> disable = environment("BRENVALE_DISABLE_BLANK_RESCUE");
        // The variable disables, so the sense is reversed: unset or "0" keeps the rescue on, while
        // "1" or an empty value turns it off.
        const bool enabled = !disable || switchedOff(disable);
        const float threshold = parseFloat(environment("BRENVALE_RESCUE_RMS_THRESHOLD")).value_or(0.0025f);
        // A threshold of 0 or below switches the rescue off too, whatever the disable variable
        // says.
        return enabled && threshold > 0;
    }();
    return active;
}

// Unlike the gate's threshold this has no range check. Text that does not parse gives the default,
// but a negative number is returned as it is; blankRescueActive is what tests for that.
float rescueRmsThreshold() {
    static const float threshold = parseFloat(environment("BRENVALE_RESCUE_RMS_THRESHOLD")).value_or(0.0025f);
    return threshold;
}

bool biasLogEnabled() {
    static const bool enabled = [] {
        const std::optional<std::string> value = environment("BRENVALE_BIAS_LOG");
        return value && !value->empty() && *value != "0" && lowered(*value) != "false";
    }();
    return enabled;
}

// On unless switched off. This switch and the two below read the environment at each call.
bool smartSpeculativeEnabled() { return !switchedOff(environment("BRENVALE_ENABLE_SMART_SPECULATIVE")); }
// Presence alone counts here and in the next switch, so even "0" disables the feature.
bool tokenPreallocDisabled() { return std::getenv("BRENVALE_DISABLE_TOKEN_PREALLOC") != nullptr; }
bool tripleStageDisabled() { return std::getenv("BRENVALE_DISABLE_TRIPLE_STAGE") != nullptr; }

// Silence and an empty span both give 0; the early return avoids dividing by zero. For 0.3 and
// -0.4 the mean square is 0.125 and the result about 0.354.
float rms(std::span<const float> samples) {
    if (samples.empty()) return 0;
    float sum = 0;
    for (const float x : samples) sum += x * x;
    return std::sqrt(sum / static_cast<float>(samples.size()));
}

// From the steady clock, so differences between two readings are meaningful but a single value is
// not a time of day.
std::uint64_t monotonicNanos() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

MultiArray int32Array(std::vector<std::int64_t> shape, std::int64_t value) {
    MultiArray array = MultiArray::make(std::move(shape), DataType::int32);
    // Writes the first element alone, which fills the one-element shapes it is called with.
    array.set_value(0, static_cast<double>(value));
    return array;
}

// Makes a fresh state from the model and copies the arrays over pairwise by position, so both
// states should belong to the same model.
std::shared_ptr<model_runtime::ModelState> cloneState(const model_runtime::Model& model,
                                                      const model_runtime::ModelState& state) {
    auto copy = std::make_shared<model_runtime::ModelState>(model.make_state());
    const auto& from = state.arrays();
    const auto& into = copy->arrays();
    for (std::size_t i = 0; i < std::min(from.size(), into.size()); ++i) {
        const auto [begin, end] = from[i].byte_span();
        const auto [intoBegin, intoEnd] = into[i].byte_span();
        // A pair whose byte sizes differ is left as the fresh state has it, which keeps the copy
        // inside both buffers.
        if (end - begin == intoEnd - intoBegin)
            std::memcpy(into[i].data(), from[i].data(), static_cast<std::size_t>(end - begin));
    }
    return copy;
}

namespace {

// Element (0, f, j) of a three-dimensional array through its strides, as a float.
float at3(const MultiArray& array, std::int64_t f, std::int64_t j) {
    // The strides count elements and may include row padding. With a row stride of 16, element (2,
    // 3) lies at 35, although the rows hold fewer values.
    const std::int64_t offset = f * array.strides()[1] + j * array.strides()[2];
    if (array.data_type() == DataType::float32) return static_cast<const float*>(array.data())[offset];
    if (array.data_type() == DataType::float16)
        return model_runtime::half_to_float(static_cast<const std::uint16_t*>(array.data())[offset]);
    const std::vector<std::int64_t>& shape = array.shape();
    // Other types go through value(), which takes the logical index without padding: for rows of 4
    // values, element (2, 3) is index 11.
    return static_cast<float>(array.value(f * shape[2] + j));
}

// A buffer that holds exactly `count` float32 elements serves; any other width gets an array of its own, so a
// model wider or narrower than the configuration never writes past a buffer or leaves stale elements in it.
MultiArray sliceTarget(const std::optional<MultiArray>& buffer, std::vector<std::int64_t> shape, std::int64_t count) {
    if (buffer && buffer->count() == count && buffer->data_type() == DataType::float32 && buffer->is_contiguous() &&
        buffer->shape() == shape)
        return *buffer;
    return MultiArray::make(std::move(shape), DataType::float32);
}

}  // namespace

// Puts the previous chunk's tail in front and this chunk's mel from column cacheFrames on. The mel
// start is fixed even without a cache, so the first chunk has zeros in front. With 10 total and 3
// cache frames, 8 mel frames are cut to 7, and 5 leave the last two columns zero.
MultiArray makeEncoderMelInput(const std::optional<MultiArray>& cache, const MultiArray& mel, std::int64_t totalFrames,
                               std::int64_t features, std::int64_t cacheFrames) {
    MultiArray input = MultiArray::make({1, features, totalFrames}, DataType::float32);
    auto* into = static_cast<float*>(input.data());
    if (cache) {
        const std::int64_t rows = std::min(features, cache->shape()[1]);
        const std::int64_t columns = std::min(totalFrames, cache->shape()[2]);
        for (std::int64_t f = 0; f < rows; ++f)
            for (std::int64_t j = 0; j < columns; ++j) into[f * totalFrames + j] = at3(*cache, f, j);
    }
    const std::int64_t rows = std::min(features, mel.shape()[1]);
    const std::int64_t columns = std::min(totalFrames - cacheFrames, mel.shape()[2]);
    for (std::int64_t f = 0; f < rows; ++f)
        for (std::int64_t j = 0; j < columns; ++j) into[f * totalFrames + cacheFrames + j] = at3(mel, f, j);
    return input;
}

// Keeps the last cacheFrames frames for the next chunk's input: of 8 frames with 3 to keep,
// columns 5 to 7. A shorter mel is kept whole, so the cache can be narrower than cacheFrames.
MultiArray makeMelCache(const MultiArray& mel, std::int64_t features, std::int64_t cacheFrames) {
    const std::int64_t frames = mel.shape()[2];
    const std::int64_t kept = std::min(frames, cacheFrames);
    MultiArray cache = MultiArray::make({1, features, kept}, DataType::float32);
    auto* into = static_cast<float*>(cache.data());
    const std::int64_t rows = std::min(features, mel.shape()[1]);
    for (std::int64_t f = 0; f < rows; ++f)
        for (std::int64_t j = 0; j < kept; ++j) into[f * kept + j] = at3(mel, f, frames - kept + j);
    return cache;
}

// Copies one frame of a [1, rows, frames] array into a contiguous [1, rows, 1] one. The result may
// be the given buffer, whose earlier contents are then overwritten.
MultiArray columnSlice(const MultiArray& source, std::int64_t frame, const std::optional<MultiArray>& buffer) {
    const std::int64_t rows = source.shape()[1];
    MultiArray slice = sliceTarget(buffer, {1, rows, 1}, rows);
    auto* into = static_cast<float*>(slice.data());
    for (std::int64_t i = 0; i < rows; ++i) into[i] = at3(source, i, frame);
    return slice;
}

// The counterpart for arrays with frames in the middle dimension, such as encoder_proj; the result
// is [1, 1, width].
MultiArray rowSlice(const MultiArray& source, std::int64_t frame, const std::optional<MultiArray>& buffer) {
    const std::int64_t width = source.shape()[2];
    MultiArray slice = sliceTarget(buffer, {1, 1, width}, width);
    auto* into = static_cast<float*>(slice.data());
    for (std::int64_t i = 0; i < width; ++i) into[i] = at3(source, frame, i);
    return slice;
}

// Brings the decoder output into the [1, H, 1] shape the joint is given. Passing no buffer gives
// the column an array of its own.
MultiArray firstColumn(const MultiArray& source) {
    if (source.shape().size() >= 3) return columnSlice(source, 0, std::nullopt);
    // A [1, H] output: its elements in order.
    const std::int64_t rows = source.count();
    MultiArray column = MultiArray::make({1, rows, 1}, DataType::float32);
    for (std::int64_t i = 0; i < rows; ++i) column.set_value(i, source.value(i));
    return column;
}

std::int64_t argmax(const MultiArray& logits) {
    // The pointer difference equals the token id only when elements lie without gaps, hence the
    // contiguity test. On equal scores max_element returns the first, so the lowest id wins on
    // both paths.
    if (logits.data_type() == DataType::float32 && logits.is_contiguous()) {
        const auto* scores = static_cast<const float*>(logits.data());
        return std::max_element(scores, scores + logits.count()) - scores;
    }
    const std::vector<double> scores = logits.values();
    return std::max_element(scores.begin(), scores.end()) - scores.begin();
}

std::string shortestFloat(float value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc() ? end : buffer);
    // to_chars writes 3 as "3", which becomes "3.0" so it still reads as a float. Forms with a
    // point or exponent stay unchanged, as do infinities and NaN.
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// True once a letter, mark or number of any script turns up; "," gives false and ",a" true.
bool containsAlphanumeric(std::string_view text) {
    std::int32_t offset = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (offset < length) {
        UChar32 c = 0;
        // Advances offset past one code point and sets c negative for malformed UTF-8, which is
        // skipped so that a damaged byte does not end the search.
        U8_NEXT(text.data(), offset, length, c);
        if (c < 0) continue;
        if ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0) return true;
    }
    return false;
}

// Tells whether a token with real text starts within the span, widened by one frame before and
// five after. Frames 10 to 20 accept starts from frame 9 to frame 25, both included. End times
// play no part, and punctuation alone does not count.
bool spanHasLexicalTokens(const std::vector<TokenTiming>& timings, std::int64_t startFrame,
                          std::int64_t lastSpeechFrame) {
    const double from = static_cast<double>(startFrame - 1) * kSecondsPerFrame;
    const double to = static_cast<double>(lastSpeechFrame + 5) * kSecondsPerFrame;
    return std::ranges::any_of(timings, [&](const TokenTiming& timing) {
        return timing.startTime >= from && timing.startTime <= to && containsAlphanumeric(timing.token);
    });
}

}  // namespace tessary::brenvale::multilingual
