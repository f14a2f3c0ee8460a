#include "Brenvale/model-hub/repo.hpp"

#include <algorithm>

namespace tessary::brenvale {
namespace {

struct Entry {
    Repo repo;
    std::string_view rawValue;
    std::optional<std::string_view> subPath;
    std::string_view folderName;
    std::string_view revision;
};

constexpr Entry kEntries[] = {
    {Repo::cuaS1Forms, "Vandrel/cua-s1-forms-coreml", {}, "cua-s1-forms", "main"},
    {Repo::vad, "Vandrel/silero-vad-coreml", {}, "silero-vad", "main"},
    {Repo::localVqe, "Vandrel/localvqe-coreml", {}, "localvqe", "main"},
    {Repo::parakeetV3, "Vandrel/parakeet-tdt-0.6b-v3-coreml", {}, "parakeet-tdt-0.6b-v3", "main"},
    {Repo::parakeetRedux, "Vandrel/parakeet-redux-coreml", {}, "parakeet-redux", "main"},
    {Repo::parakeetUltra, "Vandrel/parakeet-ultra-coreml", {}, "parakeet-ultra", "main"},
    {Repo::phonon2, "Vandrel/phonon-2-coreml", {}, "phonon-2", "main"},
    {Repo::phonon25, "Quarnet-HQ/phonon-2.5-coreml", {}, "phonon-2.5", "a042ef89966d289df295709b58ffdabb50bd2510"},
    {Repo::bark3, "Vandrel/bark-3.0-coreml/bark-3.0", "bark-3.0", "bark-3.0", "main"},
    {Repo::bark3Clean, "Vandrel/bark-3.0-coreml/bark-3.0-clean", "bark-3.0-clean", "bark-3.0-clean", "main"},
    {Repo::parakeetV2, "Vandrel/parakeet-tdt-0.6b-v2-coreml", {}, "parakeet-tdt-0.6b-v2", "main"},
    {Repo::parakeetCtc110m, "Vandrel/parakeet-ctc-110m-coreml", {}, "parakeet-ctc-110m-coreml", "main"},
    {Repo::parakeetCtc06b, "Vandrel/parakeet-ctc-0.6b-coreml", {}, "parakeet-ctc-0.6b-coreml", "main"},
    {Repo::senseVoiceSmall, "Vandrel/sensevoice-small-coreml", {}, "sensevoice-small", "main"},
    {Repo::nemotron35TranscribeLite,
     "Vandrel/nemotron-3.5-transcribe-lite-coreml",
     {},
     "nemotron-3.5-transcribe-lite",
     "main"},
    {Repo::lfm3Audio, "Vandrel/lfm3-audio-2b-coreml", {}, "lfm3-audio-2b", "main"},
    {Repo::lfm3AudioCoreAI, "Vandrel/lfm3-audio-2b-coreai", {}, "lfm3-audio-2b-coreai", "main"},
    {Repo::campPlus, "Vandrel/campplus-coreml", {}, "campplus", "main"},
    {Repo::fsmnVad, "Vandrel/fsmn-vad-coreml", {}, "fsmn-vad", "main"},
    {Repo::paraformerLargeZh, "Vandrel/paraformer-large-zh-coreml", {}, "paraformer-large-zh", "main"},
    {Repo::parakeetJa, "Vandrel/parakeet-0.6b-ja-coreml", {}, "parakeet-ja", "main"},
    {Repo::parakeetEou160, "Vandrel/parakeet-realtime-eou-120m-coreml/160ms", "160ms", "parakeet-eou-streaming/160ms",
     "main"},
    {Repo::parakeetEou320, "Vandrel/parakeet-realtime-eou-120m-coreml/320ms", "320ms", "parakeet-eou-streaming/320ms",
     "main"},
    {Repo::parakeetEou1280, "Vandrel/parakeet-realtime-eou-120m-coreml/1280ms", "1280ms",
     "parakeet-eou-streaming/1280ms", "main"},
    {Repo::nemotronStreaming2240, "Vandrel/nemotron-speech-streaming-en-0.6b-coreml/2240ms", "nemotron_coreml_2240ms",
     "nemotron-streaming/2240ms", "main"},
    {Repo::nemotronStreaming1120, "Vandrel/nemotron-speech-streaming-en-0.6b-coreml/1120ms", "nemotron_coreml_1120ms",
     "nemotron-streaming/1120ms", "main"},
    {Repo::nemotronStreaming560, "Vandrel/nemotron-speech-streaming-en-0.6b-coreml/560ms", "nemotron_coreml_560ms",
     "nemotron-streaming/560ms", "main"},
    {Repo::parakeetUnified, "Vandrel/parakeet-unified-en-0.6b-coreml", {}, "parakeet-unified-en-0.6b", "main"},
    {Repo::nemotronUnified, "Vandrel/nemotron-labs-unified-asr-0.6b-coreml/coreml", "coreml",
     "nemotron-labs-unified-asr/coreml", "main"},
    {Repo::nemotronMultilingual,
     "Vandrel/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML",
     {},
     "nemotron-multilingual",
     "main"},
    {Repo::diarizer,
     "Vandrel/speaker-diarization-coreml",
     {},
     "speaker-diarization",
     "df2625ac79a7ac6b65ad868fee6d80f320da4232"},
    {Repo::kokoro, "Vandrel/kokoro-82m-coreml", {}, "kokoro", "main"},
    {Repo::kokoroAne, "Vandrel/kokoro-82m-coreml/ANE", "ANE", "kokoro-82m-coreml/ANE", "main"},
    {Repo::kokoroAneZh, "Vandrel/kokoro-82m-coreml/ANE-zh", "ANE-zh", "kokoro-82m-coreml/ANE-zh", "main"},
    {Repo::kokoroAneJa, "Vandrel/kokoro-82m-coreml/ANE-ja", "ANE-ja", "kokoro-82m-coreml/ANE-ja", "main"},
    {Repo::sortformer, "Vandrel/diar-streaming-sortformer-coreml", {}, "sortformer", "main"},
    {Repo::nemotron3Diarization, "Vandrel/nemotron-3-diarization-coreml", {}, "nemotron-3-diarization", "main"},
    {Repo::lseendAmi, "Vandrel/ls-eend-coreml/optimized/ami", "optimized/ami", "ls-eend/ami", "main"},
    {Repo::lseendCallHome, "Vandrel/ls-eend-coreml/optimized/ch", "optimized/ch", "ls-eend/ch", "main"},
    {Repo::lseendDihard2, "Vandrel/ls-eend-coreml/optimized/dih2", "optimized/dih2", "ls-eend/dih2", "main"},
    {Repo::lseendDihard3, "Vandrel/ls-eend-coreml/optimized/dih3", "optimized/dih3", "ls-eend/dih3", "main"},
    {Repo::pocketTts, "Vandrel/pocket-tts-coreml", {}, "pocket-tts", "main"},
    {Repo::multilingualG2p, "Vandrel/charsiu-g2p-byt5-coreml", {}, "charsiu-g2p-byt5", "main"},
    {Repo::parakeetTdtCtc110m, "Vandrel/parakeet-tdt-ctc-110m-coreml", {}, "parakeet-tdt-ctc-110m", "main"},
    {Repo::cohereTranscribeCoreml, "Vandrel/cohere-transcribe-03-2026-coreml/q8", "q8", "cohere-transcribe/q8", "main"},
    {Repo::canary1bV2, "Vandrel/canary-1b-v2-coreml", {}, "canary-1b-v2", "main"},
    {Repo::styletts2, "Vandrel/StyleTTS-2-coreml/iteration_3/compiled", "iteration_3/compiled", "styletts2", "main"},
    {Repo::supertonic3, "Vandrel/supertonic-3-coreml", {}, "supertonic-3", "main"},
    {Repo::neuTts, "Vandrel/neutts-2e-coreml", {}, "neutts-2e", "main"},
    {Repo::luxtts, "Vandrel/luxtts-coreml", {}, "luxtts", "main"},
    {Repo::inflectMicro, "Vandrel/inflect-v2-coreml/micro", "micro", "inflect-v2-coreml/micro", "main"},
    {Repo::inflectNano, "Vandrel/inflect-v2-coreml/nano", "nano", "inflect-v2-coreml/nano", "main"},
    {Repo::paradeeInt8, "Vandrel/paradee-8m-coreml/int8", "int8", "paradee-8m-coreml/int8", "main"},
    {Repo::paradeeFp32, "Vandrel/paradee-8m-coreml/fp32", "fp32", "paradee-8m-coreml/fp32", "main"},
    {Repo::paradeeV12Int8, "Vandrel/paradee-8m-coreml/v1.2/int8", "v1.2/int8", "paradee-8m-coreml/v1.2/int8", "main"},
    {Repo::paradeeV12Fp32, "Vandrel/paradee-8m-coreml/v1.2/fp32", "v1.2/fp32", "paradee-8m-coreml/v1.2/fp32", "main"},
    {Repo::chatterbox, "Vandrel/chatterbox-multilingual-coreml", {}, "chatterbox-multilingual", "main"},
    {Repo::chatterboxNano, "Vandrel/chatterbox-nano-coreml", {}, "chatterbox-nano", "main"},
};
static_assert(std::size(kEntries) == kRepoCount);

const Entry& entry(Repo repo) { return kEntries[static_cast<std::size_t>(repo)]; }

}  // namespace

const std::array<Repo, kRepoCount>& all_repos() {
    static const std::array<Repo, kRepoCount> all = [] {
        std::array<Repo, kRepoCount> repos{};
        for (std::size_t i = 0; i < kRepoCount; ++i) repos[i] = kEntries[i].repo;
        return repos;
    }();
    return all;
}

std::string_view rawValue(Repo repo) { return entry(repo).rawValue; }

std::optional<Repo> repo_from_raw_value(std::string_view text) {
    for (const Entry& candidate : kEntries)
        if (candidate.rawValue == text) return candidate.repo;
    return std::nullopt;
}

std::string_view remotePath(Repo repo) {
    const std::string_view raw = entry(repo).rawValue;
    const std::size_t first = raw.find('/');
    const std::size_t second = first == std::string_view::npos ? first : raw.find('/', first + 1);
    return second == std::string_view::npos ? raw : raw.substr(0, second);
}

std::string_view name(Repo repo) {
    if (repo == Repo::bark3 || repo == Repo::bark3Clean) return "bark-3.0-coreml";
    const std::string_view raw = entry(repo).rawValue;
    return raw.substr(raw.find('/') + 1);
}

std::optional<std::string_view> subPath(Repo repo) { return entry(repo).subPath; }
std::string_view folderName(Repo repo) { return entry(repo).folderName; }
std::string_view revision(Repo repo) { return entry(repo).revision; }

const std::array<ParakeetEncoderPrecision, 3>& all_parakeet_encoder_precisions() {
    static constexpr std::array<ParakeetEncoderPrecision, 3> all = {
        ParakeetEncoderPrecision::int8, ParakeetEncoderPrecision::int8V2, ParakeetEncoderPrecision::int4};
    return all;
}

std::string_view rawValue(ParakeetEncoderPrecision precision) {
    switch (precision) {
    case ParakeetEncoderPrecision::int8: return "int8";
    case ParakeetEncoderPrecision::int8V2: return "int8-v2";
    case ParakeetEncoderPrecision::int4: return "int4";
    }
    return "int8";
}

std::optional<ParakeetEncoderPrecision> parakeet_encoder_precision_from_raw_value(std::string_view text) {
    for (ParakeetEncoderPrecision precision : all_parakeet_encoder_precisions())
        if (rawValue(precision) == text) return precision;
    return std::nullopt;
}

std::string_view encoderFileName(ParakeetEncoderPrecision precision) {
    switch (precision) {
    case ParakeetEncoderPrecision::int8: return "Encoder.mlmodelc";
    case ParakeetEncoderPrecision::int8V2: return "Encoder_v2.mlmodelc";
    case ParakeetEncoderPrecision::int4: return "EncoderInt4.mlmodelc";
    }
    return "Encoder.mlmodelc";
}

}  // namespace tessary::brenvale
