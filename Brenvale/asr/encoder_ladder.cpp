// The encoder ladder: the fixed-window functions of a multi-function encoder file, loaded as models of their
// own, from which a window's inference picks by length.
#include "Brenvale/asr/asr_models.hpp"

#include "Brenvale/asr/detail/asr_models_support.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "model-runtime/pack_manifest.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace tessary::brenvale {

namespace {

// A name needs both affixes to count as a ladder function, so "enc_5000ms" qualifies and a
// function named otherwise stays out of the ladder.
constexpr std::string_view kPrefix = "enc_";
constexpr std::string_view kSuffix = "ms";

// The milliseconds of a ladder function's name: "enc_" + a decimal integer (optional sign) + "ms".
std::optional<std::int64_t> ladder_milliseconds(std::string_view name) {
    // The size test demands at least one character between the affixes: "enc_ms" has six
    // characters, equal to both affixes together, and is refused. That also keeps `digits.front()`
    // below from reading an empty view.
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix) || name.size() <= kPrefix.size() + kSuffix.size())
        return std::nullopt;
    std::string_view digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    bool negative = false;
    // The sign is taken off by hand because `std::from_chars` accepts a minus but no plus. Just
    // one sign is removed, so "enc_+-5ms" fails the digit test that follows.
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A lone sign leaves nothing here, and `std::all_of` is true for an empty range, hence the
    // separate test for empty.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number too large for 64 bits makes `from_chars` report an error, and the name is then
    // treated as no ladder function instead of getting a wrapped length.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // `value` was parsed without its sign and is zero or more, so negating it cannot overflow.
    return negative ? -value : value;
}

// The last dimension of the model's "mel" input; nothing when it has none or it is not fixed.
std::optional<std::int64_t> mel_frame_count(const model_runtime::Model& model) {
    // The first input named "mel" decides the answer; the loop returns there whether or not its
    // length is fixed.
    for (const model_runtime::FeatureDescription& input : model.description().function.inputs)
        if (input.name == "mel") {
            if (input.shape.empty() || input.shape.back() <= 0) return std::nullopt;
            return input.shape.back();
        }
    return std::nullopt;
}

}  // namespace

// Reads the function names out of the manifest alone, without loading a model. A file that cannot
// be opened or parsed gives an empty list, which callers cannot tell from a manifest with no
// functions.
std::vector<std::string> AsrModels::encoderFunctionNames(const std::filesystem::path& encoderPath) {
    std::ifstream file(encoderPath / model_runtime::kManifestFileName, std::ios::binary);
    if (!file) return {};
    std::ostringstream bytes;
    bytes << file.rdbuf();
    const auto manifest = model_runtime::parse_pack_manifest(bytes.str(), encoderPath.filename().string());
    if (!manifest) return {};  // an unreadable asset has no functions to offer
    std::vector<std::string> names;
    for (const model_runtime::FunctionDescription& function : manifest->functions) names.push_back(function.name);
    return names;
}

// Walks the manifest's function names, skips those that do not parse as a duration, and either
// reuses the base model or loads the function as its own model. A failed load costs just that
// entry, so the result can be shorter than the manifest suggests, or empty.
std::vector<EncoderLadderFunction> AsrModels::loadEncoderLadder(const std::filesystem::path& encoderPath,
                                                                model_runtime::ComputeUnits computeUnits,
                                                                const model_runtime::Model& baseEncoder) {
    const std::optional<std::int64_t> baseFrames = mel_frame_count(baseEncoder);
    std::vector<EncoderLadderFunction> ladder;
    for (const std::string& name : encoderFunctionNames(encoderPath)) {
        const auto milliseconds = ladder_milliseconds(name);
        if (!milliseconds) continue;
        const double seconds = static_cast<double>(*milliseconds) / 1000.0;
        // One hundred frames per second plus one, with the fraction cut off: "enc_5000ms" is 5.0 s
        // and gives 501 frames.
        const std::int64_t expectedFrames = static_cast<std::int64_t>(seconds * 100.0) + 1;
        // An empty `baseFrames` compares unequal to any number, so a base encoder without a fixed
        // length leads to a load for every ladder name. With 1501 base frames, "enc_15000ms"
        // matches and needs no second load.
        if (baseFrames == expectedFrames) {
            ladder.push_back({seconds, *baseFrames, baseEncoder});  // the base model serves this window itself
            continue;
        }
        model_runtime::ModelConfiguration configuration;
        configuration.compute_units = computeUnits;
        configuration.allow_low_precision_accumulation_on_gpu = true;
        configuration.function_name = name;
        const auto started = std::chrono::steady_clock::now();
        auto model = model_runtime::Model::load(encoderPath, configuration);
        if (!model) {
            detail::asr_models_logger().warning(
                "Encoder function " + name + " failed to load: " + model.error().message +
                (model.error().detail.empty() ? "" : " (" + model.error().detail + ")"));
            continue;
        }
        // The steady clock keeps the logged time right even when the system clock is changed
        // during a load.
        const double elapsed =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        char milliText[32];
        std::snprintf(milliText, sizeof milliText, "%.1f", elapsed);
        // The loaded model's own input length wins over the computed one, which fills in when the
        // length is not fixed. Braced initialisers run left to right, so the frame count is read
        // before the model is moved away.
        ladder.push_back({seconds, mel_frame_count(*model).value_or(expectedFrames), *std::move(model)});
        detail::asr_models_logger().info("Loaded encoder function " + name + " in " + milliText + " ms");
    }
    // Shortest window first, whatever the manifest order; functions of equal length keep the
    // manifest's order.
    std::stable_sort(ladder.begin(), ladder.end(), [](const EncoderLadderFunction& a, const EncoderLadderFunction& b) {
        return a.seconds < b.seconds;
    });
    return ladder;
}

// Windows of 5 and 7.5 seconds read "Encoder ladder: 5.0 s, 7.5 s"; an empty ladder leaves just
// the label.
std::string AsrModels::encoderLadderDescription(const std::vector<EncoderLadderFunction>& ladder) {
    std::string text;
    for (const EncoderLadderFunction& function : ladder) {
        char buffer[64];
        const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, function.seconds);
        std::string seconds = error == std::errc() ? std::string(buffer, end) : std::to_string(function.seconds);
        // The shortest form that reads back the same, with a whole number keeping one digit after the point.
        if (seconds.find_first_of(".enia") == std::string::npos) seconds += ".0";
        text += (text.empty() ? "" : ", ") + seconds + " s";
    }
    return "Encoder ladder: " + text;
}

}  // namespace tessary::brenvale
