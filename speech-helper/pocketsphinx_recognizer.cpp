#include "speech-helper/pocketsphinx_recognizer.hpp"

#include "TessaryProject/speech/builtin_speech_model.hpp"
#include "TessaryProject/speech/speech_configuration.hpp"
#include "base/try.hpp"
#include "speech-helper/pcm16.hpp"
#include "speech-helper/speech_helper.hpp"
#include "speech-helper/speech_pieces.hpp"

#include <pocketsphinx.h>
#include <sched.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace tessary::speech_helper {

using platform::JsonValue;
namespace Model = speech::BuiltinSpeechModel;

namespace {

constexpr double kFramesPerSecond = 100;
constexpr std::size_t kChunk = 2048;  // samples handed to the decoder at a time, as its continuous program reads
constexpr const char* kChanged = "The built-in English speech model changed after it was verified.";
constexpr const char* kNotLoaded = "The built-in English speech model could not be loaded.";

std::string reinstall_sentence() {
    return "Reinstall it with “" + std::string(Model::reinstallCommand) + "”, then retry transcription.";
}

PinnedFolderWords folder_words(const std::filesystem::path& folder) {
    return {"The built-in English speech model is missing (" + folder.string() + "). Install it with “" +
                std::string(Model::installCommand) + "”, then retry transcription.",
            "The built-in English speech model’s folder holds a file from elsewhere. " + reinstall_sentence(),
            [](std::string_view name) {
                return "The built-in English speech model’s folder holds a file it doesn’t know (" + std::string(name) +
                       "). " + reinstall_sentence();
            },
            [](std::string_view name) {
                return "The built-in English speech model’s file " + std::string(name) + " is damaged or changed. " +
                       reinstall_sentence();
            },
            "The built-in English speech model is incomplete. " + reinstall_sentence()};
}

// The processors this process may run on (its affinity, so a pinned run gets as many workers as it has them).
unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(std::max(CPU_COUNT(&set), 1));
    return std::max(std::thread::hardware_concurrency(), 1u);
}

bool is_filler(std::string_view word) {
    return word.empty() || word.front() == '<' || word.front() == '[' || word.front() == '+';
}

// "read(2)" is the dictionary's second pronunciation of "read".
std::string_view dictionary_word(std::string_view entry) {
    if (entry.size() > 3 && entry.back() == ')') {
        const std::size_t open = entry.rfind('(');
        if (open != std::string_view::npos && open > 0 &&
            std::all_of(entry.begin() + open + 1, entry.end() - 1, [](char c) { return c >= '0' && c <= '9'; }))
            return entry.substr(0, open);
    }
    return entry;
}

// The dictionary spells words in lower case: "i" and its contractions read as the pronoun, titles as they are
// written before a name.
std::string cased(std::string word, bool first) {
    if (word == "i" || word.starts_with("i'")) word[0] = 'I';
    for (const char* title : {"mr", "mrs", "ms", "dr"})
        if (word == title) word = char(word[0] - 'a' + 'A') + word.substr(1) + ".";
    if (first && !word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = char(word[0] - 'a' + 'A');
    return word;
}

}  // namespace

JsonValue::Array pocketsphinx_words(std::span<const PocketsphinxSegment> segments, double offsetSeconds,
                                    double durationSeconds) {
    JsonValue::Array words;
    for (const PocketsphinxSegment& segment : segments) {
        if (is_filler(segment.word)) continue;
        const double start = std::clamp(offsetSeconds + segment.startFrame / kFramesPerSecond, 0.0, durationSeconds);
        const double end = std::clamp(offsetSeconds + segment.endFrame / kFramesPerSecond, start, durationSeconds);
        const double probability = std::isnan(segment.probability) ? 0.0 : std::clamp(segment.probability, 0.0, 1.0);
        words.push_back(JsonValue::Object{{"word", cased(std::string(dictionary_word(segment.word)), words.empty())},
                                          {"start", start},
                                          {"end", end},
                                          {"probability", probability}});
    }
    if (!words.empty()) {
        JsonValue& last = words.back().as_object()["word"];
        if (!last.as_string().ends_with('.')) last = last.as_string() + ".";
    }
    return words;
}

unsigned pocketsphinx_workers(std::int64_t samples, std::size_t pieces, unsigned processors) {
    constexpr std::int64_t kBudget = 560'000'000;
    constexpr std::int64_t kHost = 80'000'000;  // the helper itself: libraries, the audio's decoder, the result
    constexpr std::int64_t kDecoder = 96'000'000;
    constexpr std::int64_t kMost = 4;
    const std::int64_t fits = (kBudget - kHost - samples * std::int64_t(sizeof(float))) / kDecoder;
    const std::int64_t most = std::min({kMost, std::int64_t(pieces), std::int64_t(processors)});
    return unsigned(std::max<std::int64_t>(1, std::min(fits, most)));
}

const PocketsphinxPins& shipping_pocketsphinx_pins() {
    static const std::array<PinnedFile, Model::files.size()> files = [] {
        std::array<PinnedFile, Model::files.size()> out;
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = {Model::files[i].path, Model::files[i].bytes, Model::files[i].sha256};
        return out;
    }();
    static const PocketsphinxPins pins{speech::SpeechConfiguration::builtinEngineIdentity,
                                       speech::SpeechConfiguration::builtinModelIdentity, files};
    return pins;
}

// One pocketsphinx decoder over the verified folder, used by one thread at a time.
struct PocketsphinxRecognizer::Decoder {
    struct Free {
        void operator()(ps_decoder_t* decoder) const noexcept { ps_free(decoder); }
    };
    std::unique_ptr<ps_decoder_t, Free> handle;

    // None when pocketsphinx refuses the files or runs out of memory.
    static std::optional<Decoder> load(const std::filesystem::path& folder) {
        const std::string acoustic = (folder / Model::acousticModel).string();
        const std::string language = (folder / Model::languageModel).string();
        const std::string dictionary = (folder / Model::dictionary).string();
        // The decoder keeps the configuration and frees it with itself.
        cmd_ln_t* configuration = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.c_str(), "-lm",
                                              language.c_str(), "-dict", dictionary.c_str(), nullptr);
        if (configuration == nullptr) return std::nullopt;
        ps_decoder_t* decoder = ps_init(configuration);
        cmd_ln_free_r(configuration);
        if (decoder == nullptr) return std::nullopt;
        return Decoder{std::unique_ptr<ps_decoder_t, Free>(decoder)};
    }

    // The words of one utterance just ended.
    [[nodiscard]] std::vector<PocketsphinxSegment> segments() const {
        std::vector<PocketsphinxSegment> out;
        logmath_t* logmath = ps_get_logmath(handle.get());
        for (ps_seg_t* segment = ps_seg_iter(handle.get()); segment != nullptr; segment = ps_seg_next(segment)) {
            int start = 0, end = 0;
            ps_seg_frames(segment, &start, &end);
            std::int32_t acoustic = 0, language = 0, backoff = 0;
            const std::int32_t posterior = ps_seg_prob(segment, &acoustic, &language, &backoff);
            const char* word = ps_seg_word(segment);
            out.push_back({word != nullptr ? word : "", start, end, logmath_exp(logmath, posterior)});
        }
        return out;
    }

    // Hears samples [piece.begin, piece.end) as one stream, as the continuous program hears a file: an utterance
    // starts with the first chunk that holds speech and ends with the first chunk after it that holds none. Adds
    // the piece's words to `words` and each chunk's samples to `heard`.
    bool decode(std::span<const float> samples, SpeechPieces::Piece piece, double duration, JsonValue::Array& words,
                std::atomic<std::int64_t>& heard) {
        ps_decoder_t* decoder = handle.get();
        const double offset = double(piece.begin) / 16000.0;
        const auto take = [&] {
            const std::vector<PocketsphinxSegment> heardWords = segments();
            for (JsonValue& word : pocketsphinx_words(heardWords, offset, duration)) words.push_back(std::move(word));
        };
        if (ps_start_stream(decoder) < 0 || ps_start_utt(decoder) < 0) return false;
        // An utterance left open by a failure would refuse every later start: the decoder serves the next job.
        bool open = true;
        const auto close = [&] {
            if (std::exchange(open, false)) (void)ps_end_utt(decoder);  // failing already: its answer adds nothing
        };
        bool started = false;
        std::array<std::int16_t, kChunk> chunk{};
        for (std::int64_t at = piece.begin; at < piece.end; at += std::int64_t(kChunk)) {
            const auto count = std::size_t(std::min<std::int64_t>(std::int64_t(kChunk), piece.end - at));
            for (std::size_t i = 0; i < count; ++i) chunk[i] = to_pcm16(samples[std::size_t(at) + i]);
            if (ps_process_raw(decoder, chunk.data(), count, FALSE, FALSE) < 0) {
                close();
                return false;
            }
            heard.fetch_add(std::int64_t(count), std::memory_order_relaxed);
            const bool speech = ps_get_in_speech(decoder) != 0;
            if (speech && !started) started = true;
            if (!speech && started) {
                open = false;
                if (ps_end_utt(decoder) < 0) return false;
                take();
                if (ps_start_utt(decoder) < 0) return false;
                open = true;
                started = false;
            }
        }
        open = false;
        if (ps_end_utt(decoder) < 0) return false;
        if (started) take();
        return true;
    }
};

PocketsphinxRecognizer::PocketsphinxRecognizer() = default;
PocketsphinxRecognizer::~PocketsphinxRecognizer() = default;

HelperResult<std::unique_ptr<SpeechRecognizer>> PocketsphinxRecognizer::create(const std::filesystem::path& modelPath,
                                                                               const PocketsphinxPins& pins) {
    // Its messages go nowhere: the helper's standard error is not a log anyone reads, and its failures come back
    // as values here.
    err_set_logfp(nullptr);
    std::unique_ptr<PocketsphinxRecognizer> recognizer(new PocketsphinxRecognizer());
    recognizer->m_engine = std::string(pins.engine);
    recognizer->m_model = std::string(pins.model);
    const auto started = std::chrono::steady_clock::now();
    std::error_code error;
    recognizer->m_folder = std::filesystem::canonical(modelPath, error);
    if (error) recognizer->m_folder = modelPath;
    recognizer->m_verified = TRY(verify_pinned_folder(recognizer->m_folder, pins.files, folder_words(modelPath)));
    recognizer->m_verificationMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    std::optional<Decoder> decoder = Decoder::load(recognizer->m_folder);
    if (!decoder) return std::unexpected(SpeechFailure::engine(kNotLoaded));
    recognizer->m_decoder = std::make_unique<Decoder>(std::move(*decoder));
    return std::unique_ptr<SpeechRecognizer>(std::move(recognizer));
}

HelperResult<void> PocketsphinxRecognizer::requireUnchanged() const {
    return require_unchanged_files(m_verified, kChanged);
}

HelperResult<JsonValue> PocketsphinxRecognizer::transcribe(std::shared_ptr<const std::vector<float>> samples) {
    return transcribeReporting(std::move(samples), {});
}

HelperResult<JsonValue> PocketsphinxRecognizer::transcribeReporting(std::shared_ptr<const std::vector<float>> samples,
                                                                    const ProgressSink& progress) {
    const std::span<const float> all(*samples);
    const double duration = double(all.size()) / 16000.0;
    std::vector<SpeechPieces::Piece> pieces = SpeechPieces::plan(all);
    const unsigned workers =
        pieces.empty() ? 0 : pocketsphinx_workers(std::int64_t(all.size()), pieces.size(), usable_processors());
    // One decoder hears the whole recording as one stream, as the continuous program would: cuts gain nothing.
    if (workers == 1) pieces = {{0, std::int64_t(all.size())}};
    std::vector<JsonValue::Array> words(pieces.size());
    std::vector<char> decoded(pieces.size(), 0);
    std::atomic<std::size_t> next{0};
    std::atomic<std::int64_t> heard{0};
    std::atomic<unsigned> running{0};
    std::mutex mutex;  // guards nothing but the wait below: workers notify under it so no wake-up is lost
    std::condition_variable finished;

    const auto work = [&](Decoder& decoder) {
        for (std::size_t piece = next.fetch_add(1); piece < pieces.size(); piece = next.fetch_add(1))
            decoded[piece] = decoder.decode(all, pieces[piece], duration, words[piece], heard) ? 1 : 0;
    };
    {
        std::vector<std::jthread> threads;
        const auto end_of = [&] {
            const std::scoped_lock lock(mutex);
            running.fetch_sub(1);
            finished.notify_all();
        };
        running = workers;
        for (unsigned w = 0; w < workers; ++w) {
            try {
                threads.emplace_back([&, w] {
                    if (w == 0) {
                        work(*m_decoder);
                    } else if (std::optional<Decoder> own = Decoder::load(m_folder)) {
                        work(*own);  // a worker without a decoder of its own leaves its share to the others
                    }
                    end_of();
                });
            } catch (const std::system_error&) {
                running.fetch_sub(1);  // without the thread, the others take its share
            }
        }
        // Progress at each whole percent while the workers hear; the last report comes once all have finished.
        std::int64_t reported = -1;
        std::unique_lock lock(mutex);
        for (;;) {
            const bool done = running.load() == 0;
            const std::int64_t percent = all.empty() ? 100 : heard.load() * 100 / std::int64_t(all.size());
            if (progress && percent > reported && (percent < 100 || done)) {
                reported = percent;
                lock.unlock();
                progress(double(percent) / 100.0);
                lock.lock();
            }
            if (done) break;
            finished.wait_for(lock, std::chrono::milliseconds(250));
        }
    }
    if (workers == 0 || std::find(decoded.begin(), decoded.end(), 0) != decoded.end())
        return std::unexpected(SpeechFailure::engine("Built-in English recognition failed."));

    JsonValue::Array all_words;
    std::string text;
    for (JsonValue::Array& piece : words)
        for (JsonValue& word : piece) {
            if (!text.empty()) text += ' ';
            text += word.find("word")->as_string();
            all_words.push_back(std::move(word));
        }
    return JsonValue(JsonValue::Object{{"text", std::move(text)}, {"language", "en"}, {"words", std::move(all_words)}});
}

int run_pocketsphinx_helper(int argc, char** argv, const PocketsphinxPins& pins) {
    return run_speech_helper(
        argc, argv, "Usage: tessary-speech-english --model /usr/share/pocketsphinx/model/en-us [--once|--prepare]",
        [&pins](const std::filesystem::path& model) { return PocketsphinxRecognizer::create(model, pins); });
}

}  // namespace tessary::speech_helper
