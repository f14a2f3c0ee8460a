/*
 * Turns a whole recording into text and tags. Samples are scaled, run through the preprocessor,
 * copied into an input of a length the encoder accepts, and the resulting logits are decoded by
 * greedy CTC. Tags arrive inside the decoded text as <|...|> markers and are split off, while the
 * first three logit rows are also scored for language, emotion and event. Both transcribe
 * overloads end in transcribeDetailed, which takes the mutex, so they must not hold it themselves.
 * The accepted frame counts and tag candidates are worked out once, in the constructor.
 */
#include "Brenvale/offline/sense_voice_manager.hpp"

#include "Brenvale/audio/audio_converter.hpp"
#include "Brenvale/audio/finite_samples.hpp"
#include "Brenvale/offline/logits_helpers.hpp"
#include "Brenvale/offline/offline_text.hpp"
#include "Brenvale/vocabulary/ctc_decoding.hpp"
#include "base/try.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <variant>

namespace tessary::brenvale {
namespace {

using model_runtime::DataType;
using model_runtime::MultiArray;

// A one-element tensor for the encoder's scalar inputs. The value is narrowed, so it must fit in
// 32 bits.
MultiArray int32Value(std::int64_t value) {
    MultiArray array = MultiArray::make({1}, DataType::int32);
    static_cast<std::int32_t*>(array.data())[0] = static_cast<std::int32_t>(value);
    return array;
}

}  // namespace

// The last two initialisers read m_models, not the parameter, which has been moved from by then.
// This works because m_models is declared before them in the class; members are initialised in
// declaration order.
SenseVoiceManager::SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm)
    : m_models(std::move(models)),
      m_language(language),
      m_textNorm(textNorm),
      m_tagCandidates(SenseVoiceTagScoring::makeCandidates(m_models.vocabulary)),
      m_encoderFrameCounts(readEncoderFrameCounts(m_models.encoder)) {}

AsrResult<std::unique_ptr<SenseVoiceManager>> SenseVoiceManager::load(SenseVoiceEncoderPrecision precision,
                                                                      const ProgressHandler& progressHandler,
                                                                      std::stop_token stop) {
    auto models = TRY(SenseVoiceModels::downloadAndLoad(precision, progressHandler, std::move(stop)));
    // Returned by pointer because the manager holds a mutex and can be neither copied nor moved.
    return std::make_unique<SenseVoiceManager>(std::move(models), SenseVoiceConfig::defaultLanguage,
                                               SenseVoiceConfig::defaultTextNorm);
}

std::vector<std::int64_t> SenseVoiceManager::readEncoderFrameCounts(const model_runtime::Model& encoder) {
    const std::vector<std::int64_t> defaults(SenseVoiceConfig::buckets.begin(), SenseVoiceConfig::buckets.end());
    std::vector<std::vector<std::int64_t>> shapes;
    for (const auto& input : encoder.description().function.inputs) {
        if (input.name != "speech") continue;
        // An input without a constraint has one fixed shape, which counts as a list of one. A
        // constraint other than an enumeration gives no list to choose from, so the defaults
        // apply.
        if (std::holds_alternative<std::monostate>(input.constraint))
            shapes.push_back(input.shape);
        else if (const auto* enumerated = std::get_if<model_runtime::EnumeratedShapes>(&input.constraint))
            shapes = enumerated->shapes;
        else
            return defaults;
    }
    // The set sorts and drops repeats: frame axes 200, 100, 200 become 100, 200. runEncoder
    // depends on the order, taking the last entry as the maximum and the first that fits as the
    // bucket.
    std::set<std::int64_t> counts;
    for (const auto& shape : shapes)
        if (shape.size() == 3 && shape[1] > 0) counts.insert(shape[1]);
    if (counts.empty()) return defaults;
    return {counts.begin(), counts.end()};
}

std::vector<std::int64_t> SenseVoiceManager::collapse(const std::vector<std::int64_t>& ids) {
    std::vector<std::int64_t> kept;
    // No token id is negative, so the first id never counts as a repeat.
    std::int64_t previous = -1;
    for (std::int64_t id : ids) {
        if (id != SenseVoiceConfig::blankId && id != previous) kept.push_back(id);
        // Updated for blanks too, which lets a token return after one. With B as the blank, 5 5 B
        // 5 7 becomes 5 5 7; without this step for blanks the second 5 would be lost.
        previous = id;
    }
    return kept;
}

SenseVoiceTranscription SenseVoiceManager::readTags(const std::string& raw) {
    SenseVoiceTranscription result;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher reads the input in place: it must outlive the matcher.
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(raw);
    // A tag is whatever stands between the bars, as long as it has no bar itself: "<|en|>hello"
    // gives the tag "en" and leaves "hello".
    icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8("<\\|([^|]*)\\|>"), input, 0, status);
    if (U_FAILURE(status)) return result;
    while (matcher.find(status) && U_SUCCESS(status)) {
        std::string tag;
        matcher.group(1, status).toUTF8String(tag);
        result.tags.push_back(std::move(tag));
    }
    // ICU calls do nothing when handed a failed status, so an error left by the loop would keep
    // replaceAll from removing the tags.
    status = U_ZERO_ERROR;
    matcher.reset();
    const icu::UnicodeString replaced = matcher.replaceAll(icu::UnicodeString(), status);
    std::string text;
    replaced.toUTF8String(text);
    result.text = trimHorizontalSpace(text);
    static constexpr std::array<std::string_view, 6> kLanguages{"zh", "en", "yue", "ja", "ko", "nospeech"};
    // The first known language wins wherever it stands: tags "HAPPY", "en" give "en". Without one,
    // the first tag of any kind is used, so "HAPPY" alone becomes the language.
    for (const std::string& tag : result.tags)
        if (std::ranges::find(kLanguages, tag) != kLanguages.end()) {
            result.language = tag;
            break;
        }
    if (!result.language && !result.tags.empty()) result.language = result.tags.front();
    return result;
}

AsrResult<MultiArray> SenseVoiceManager::extractFeatures(std::span<const float> audio) const {
    MultiArray waveform = MultiArray::make({1, static_cast<std::int64_t>(audio.size())}, DataType::float32);
    auto* scaled = static_cast<float*>(waveform.data());
    for (std::size_t i = 0; i < audio.size(); ++i) scaled[i] = audio[i] * SenseVoiceConfig::waveformScale;
    model_runtime::FeatureProvider inputs;
    inputs.set("waveform", std::move(waveform));
    const auto outputs = TRY(from_model(m_models.preprocessor.predict(inputs)));
    const MultiArray* features = outputs.find("features");
    // runEncoder reads the frame axis at index 1 without checking, so the rank has to be settled
    // here.
    if (features == nullptr || features->shape().size() < 3)
        return std::unexpected(ASRError::processingFailed("SenseVoice preprocessor produced no `features`"));
    return *features;
}

AsrResult<SenseVoiceManager::Encoded> SenseVoiceManager::runEncoder(const MultiArray& features) const {
    const std::int64_t frames = features.shape()[1];
    const std::int64_t maxFrames =
        m_encoderFrameCounts.empty() ? SenseVoiceConfig::maxFrames : m_encoderFrameCounts.back();
    // Frames beyond the encoder's largest input would go untranscribed: such audio is refused, not shortened.
    if (frames > maxFrames)
        return std::unexpected(ASRError::processingFailed("SenseVoice audio too long (" + std::to_string(frames) +
                                                          " frames; at most " + std::to_string(maxFrames) + ")"));
    // The smallest accepted length that holds the frames. With counts 100 and 200, 100 frames use
    // 100, 120 use 200 and 201 were refused above. The starting value stands only when the list is
    // empty.
    std::int64_t bucket = maxFrames;
    for (std::int64_t count : m_encoderFrameCounts)
        if (count >= frames) {
            bucket = count;
            break;
        }
    const std::int64_t width = SenseVoiceConfig::featureDim;
    MultiArray speech = MultiArray::make({1, bucket, width}, DataType::float32);
    auto* values = static_cast<float*>(speech.data());
    // A raw copy is right only for float32 values without gaps; other layouts and types go through
    // value(), one element at a time. Both paths take featureDim values per frame.
    if (features.data_type() == DataType::float32 && features.is_contiguous()) {
        std::memcpy(values, features.data(), static_cast<std::size_t>(frames * width) * sizeof(float));
    } else {
        for (std::int64_t i = 0; i < frames * width; ++i) values[i] = static_cast<float>(features.value(i));
    }
    model_runtime::FeatureProvider inputs;
    inputs.set("speech", std::move(speech));
    // The real frame count, not the bucket, since the bucket may be longer than the recording.
    inputs.set("speech_lengths", int32Value(frames));
    inputs.set("language", int32Value(m_language));
    inputs.set("textnorm", int32Value(m_textNorm));
    const auto outputs = TRY(from_model(m_models.encoder.predict(inputs)));
    const MultiArray* logits = outputs.find("ctc_logits");
    if (logits == nullptr || logits->shape().size() < 3)
        return std::unexpected(ASRError::processingFailed("SenseVoice encoder produced no `ctc_logits`"));
    // The query rows come before the speech rows, so 120 frames in a bucket of 200 give 120 plus
    // the query count; later rows belong to the unused part of the bucket.
    return Encoded{*logits, frames + SenseVoiceConfig::numQueryTokens};
}

AsrResult<SenseVoiceTranscription> SenseVoiceManager::transcribeDetailed(std::span<const float> audio) {
    // Checked before the lock, so bad input neither waits for a running call nor reaches a model.
    if (auto invalid = nonFiniteSampleError(audio)) return std::unexpected(ASRError::processingFailed(*invalid));
    std::scoped_lock lock(m_mutex);
    const MultiArray features = TRY(extractFeatures(audio));
    const Encoded encoded = TRY(runEncoder(features));
    // Held within the rows the logits really have. Decoding starts at row 0, query rows included,
    // because their tokens are the tags that readTags takes out.
    const std::int64_t rows = std::max<std::int64_t>(0, std::min(encoded.logits.shape()[1], encoded.frameLimit));
    const std::string raw = decodeCtcTokenIds(collapse(argmaxTokenIds(encoded.logits, rows)), m_models.vocabulary);
    SenseVoiceTranscription result = readTags(raw);
    const auto scored = frameLogitRows(encoded.logits, SenseVoiceConfig::numQueryTokens);
    // With fewer rows the scores stay empty, and emotion() and event() then return nothing.
    if (scored.size() >= 3) {
        result.scores.language = SenseVoiceTagScoring::score(scored[0], m_tagCandidates.language);
        result.scores.emotion = SenseVoiceTagScoring::score(scored[1], m_tagCandidates.emotion);
        result.scores.event = SenseVoiceTagScoring::score(scored[2], m_tagCandidates.event);
    }
    return result;
}

AsrResult<std::string> SenseVoiceManager::transcribe(std::span<const float> audio) {
    auto detailed = TRY(transcribeDetailed(audio));
    // A member of a local is not moved implicitly; without std::move the text would be copied.
    return std::move(detailed.text);
}

AsrResult<std::string> SenseVoiceManager::transcribe(const std::filesystem::path& audioURL) {
    const AudioConverter converter(SenseVoiceConfig::sampleRate);
    auto samples = converter.resampleAudioFile(audioURL);
    // Converter errors are of another type, so their description is carried over into an ASRError.
    if (!samples) return std::unexpected(ASRError::processingFailed(samples.error().errorDescription()));
    return transcribe(std::span<const float>(*samples));
}

}  // namespace tessary::brenvale
