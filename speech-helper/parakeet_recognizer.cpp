/*
 * Turns a verified model folder into a recogniser and its token output into the JSON answer.
 * `create` verifies first and loads afterwards, keeping the fingerprints so that
 * `requireUnchanged` can later compare the files with what was verified. `transcribe` picks a
 * single pass or the windowed driver by length, then lets ParakeetWords::group build the words
 * from which both the text and the word list are made.
 */
#include "speech-helper/parakeet_recognizer.hpp"

#include "Brenvale/asr/asr_manager.hpp"
#include "base/try.hpp"
#include "speech-helper/parakeet_words.hpp"
#include "speech-helper/speech_helper.hpp"

#include <chrono>

namespace tessary::speech_helper {

using platform::JsonValue;

namespace {
constexpr std::int64_t kModelWindow = 240'000;  // samples the models take in one pass (15 s)
}  // namespace

// Defined here because the header only forward-declares AsrManager, and destroying the unique_ptr
// needs the complete type.
ParakeetRecognizer::~ParakeetRecognizer() = default;

HelperResult<std::unique_ptr<SpeechRecognizer>> ParakeetRecognizer::create(const std::filesystem::path& modelPath,
                                                                           const PinnedModel& pins) {
    // The constructor is private, so std::make_unique cannot be used.
    std::unique_ptr<ParakeetRecognizer> recognizer(new ParakeetRecognizer());
    recognizer->m_engine = std::string(pins.engine);
    recognizer->m_model = std::string(pins.model);
    const auto started = std::chrono::steady_clock::now();
    std::error_code error;
    // Verification and loading both use the resolved path, so re-pointing a link in between cannot
    // switch folders. If resolving fails, the given path goes on to `verify`, which words the
    // refusal.
    std::filesystem::path folder = std::filesystem::canonical(modelPath, error);
    if (error) folder = modelPath;
    recognizer->m_verified = TRY(ParakeetArtifacts::verify(folder, pins));
    recognizer->m_verificationMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

    auto models = brenvale::AsrModels::loadLocal(folder, brenvale::AsrModelVersion::ultra, std::nullopt,
                                                 brenvale::ParakeetEncoderPrecision::int8);
    if (!models)
        return std::unexpected(SpeechFailure::engine("The Parakeet speech model could not be loaded: " +
                                                     models.error().errorDescription()));
    recognizer->m_manager =
        std::make_unique<brenvale::AsrManager>(brenvale::ASRConfig::defaultConfig(), std::move(models).value());
    return std::unique_ptr<SpeechRecognizer>(std::move(recognizer));
}

HelperResult<void> ParakeetRecognizer::requireUnchanged() const {
    return require_unchanged_files(m_verified, "The Parakeet model changed after it was verified.");
}

HelperResult<JsonValue> ParakeetRecognizer::transcribe(std::shared_ptr<const std::vector<float>> samples) {
    // Taken before `samples` may be moved away; the word timing below still needs the real count.
    const auto n = std::int64_t(samples->size());
    brenvale::AsrResult<brenvale::ASRResult> result;
    // Exactly 240,000 samples still fit the single pass; 240,001 go to the windowed driver.
    if (n > kModelWindow) {
        // Long audio goes to the windowed driver over the job's own samples: an hour is 230 MB, never copied.
        result = m_manager->processSource(brenvale::ArrayAudioSampleSource(std::move(samples)));
    } else {
        // The job's samples are shared and const, so padding needs a copy, here at most 240,000
        // floats.
        std::vector<float> input = *samples;
        if (n < 16000) input.resize(16000, 0.0f);
        // A new decoder state for each call keeps one recording's context out of the next.
        brenvale::TdtDecoderState state = brenvale::TdtDecoderState::make(m_manager->decoderLayerCount());
        result = m_manager->transcribe(std::move(input), state);
    }
    if (!result)
        return std::unexpected(
            SpeechFailure::engine("Parakeet recognition failed: " + result.error().errorDescription()));

    std::vector<ParakeetWords::Token> tokens;
    // Without timings there are no words, and the answer is a success with empty text.
    if (result->tokenTimings)
        for (const brenvale::TokenTiming& timing : *result->tokenTimings)
            tokens.push_back({timing.token, timing.startTime, timing.endTime, double(timing.confidence)});
    // For 8,000 samples the model hears one second but the duration is 0.5, so a word ending at
    // 0.8 is cut to 0.5.
    const std::vector<ParakeetWords::Word> words = ParakeetWords::group(tokens, double(n) / 16000.0);
    std::string text;
    JsonValue::Array objects;
    for (const ParakeetWords::Word& word : words) {
        if (!text.empty()) text += ' ';
        text += word.word;
        objects.push_back(word.json());
    }
    return JsonValue(JsonValue::Object{{"text", std::move(text)}, {"language", "en"}, {"words", std::move(objects)}});
}

int run_parakeet_helper(int argc, char** argv, const PinnedModel& pins) {
    // `pins` is captured by reference and must outlive the helper's run.
    return run_speech_helper(
        argc, argv, "Usage: tessary-speech --model /absolute/parakeet-ultra [--once|--prepare]",
        [&pins](const std::filesystem::path& model) { return ParakeetRecognizer::create(model, pins); });
}

}  // namespace tessary::speech_helper
