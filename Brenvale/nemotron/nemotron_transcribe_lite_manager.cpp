/*
 * Turns 16 kHz samples into words with start times. transcribe checks the samples, takes the
 * mutex, then runs features, encode, decodeIds and assembleWords in that order, each stage reading
 * what the one before it left. Mel frames and encoder states travel in FrameBlocks, which encode
 * and decodeIds release as their windows move forward, so the windows must run from first to last
 * and a stage cannot be repeated on the same blocks. A mel frame is 10 ms, eight of them make one
 * encoder state, and a state yields two CTC ids of 40 ms each.
 */
#include "Brenvale/nemotron/nemotron_transcribe_lite_manager.hpp"

#include "Brenvale/audio/audio_converter.hpp"
#include "Brenvale/audio/band_statistics.hpp"
#include "Brenvale/audio/finite_samples.hpp"
#include "base/try.hpp"
#include "model-runtime/data_type.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

namespace tessary::brenvale {
namespace {

using model_runtime::DataType;
using model_runtime::MultiArray;
namespace Lite = NemotronTranscribeLiteConfig;

// A steady clock, so a change of the system time cannot make a stage's seconds negative; only the
// difference of two readings has a meaning.
double liteNow() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Rounds up for a value of at least 0 and a positive divisor: 2401 mel frames at 8 per state give
// (2401 + 7) / 8 = 301, so a part-filled last state still counts.
std::int64_t ceilDiv(std::int64_t value, std::int64_t divisor) { return (value + divisor - 1) / divisor; }

// The models take a window's length as a tensor of one int32. The lengths passed here are at most
// 600 encoder frames, so the narrowing loses nothing.
MultiArray liteLength(std::int64_t value) {
    MultiArray array = MultiArray::make({1}, DataType::int32);
    static_cast<std::int32_t*>(array.data())[0] = static_cast<std::int32_t>(value);
    return array;
}

// A [1, C, F] output read at channel c and frame t through its strides.
class StridedReader {
public:
    // Keeps a reference, so the array must outlive the reader. The strides count elements, not
    // bytes.
    explicit StridedReader(const MultiArray& array)
        : m_array(array), m_channelStride(array.strides()[1]), m_frameStride(array.strides()[2]) {}
    [[nodiscard]] float at(std::int64_t channel, std::int64_t frame) const {
        const std::int64_t offset = channel * m_channelStride + frame * m_frameStride;
        switch (m_array.data_type()) {
        case DataType::float32: return static_cast<const float*>(m_array.data())[offset];
        case DataType::float16: {
            std::uint16_t half = 0;
            // The offset is in elements and a half takes two bytes, so element 3 starts at byte 6.
            std::memcpy(&half, static_cast<const std::byte*>(m_array.data()) + offset * 2, 2);
            return model_runtime::half_to_float(half);
        }
        // value() gets the index as if the frames lay packed, not the strided offset: channel 2,
        // frame 5 with 600 frames per channel is 2 · 600 + 5 = 1205.
        default: return static_cast<float>(m_array.value(channel * m_array.shape()[2] + frame));
        }
    }

private:
    const MultiArray& m_array;
    std::int64_t m_channelStride;
    std::int64_t m_frameStride;
};

// Blocks of 4096 mel frames are 2 MiB, one huge page each; a block of states covers the same time.
constexpr std::int64_t kMelBlockFrames = 4096;
// 4096 / 8 = 512 states, with no remainder.
constexpr std::int64_t kStateBlockFrames = kMelBlockFrames / Lite::stack;
// features() takes the bands a group at a time and touches rows group to group + kBandGroup − 1,
// so a remainder would send the last group past band 127.
static_assert(Lite::nMels % kBandGroup == 0);
// An hour's features take a second on one processor, while the encoder's windows wait for all of them (the
// normalisation needs every frame): a few processors share them.
constexpr unsigned kFeatureWorkers = 4;

// Runs work(worker) on `workers` threads at once, the calling thread being worker 0. The work takes its items
// from a shared counter, so a thread the system refuses leaves its share to the others.
template <class Work> void onWorkers(std::size_t workers, const Work& work) {
    // The jthreads join when this vector is destroyed, so the function returns only after its
    // workers have finished. That keeps `work` and whatever it captures by reference valid, and
    // lets the caller read the results without a lock.
    std::vector<std::jthread> threads;
    for (std::size_t w = 1; w < workers; ++w) {
        try {
            threads.emplace_back([&work, w] { work(w); });
        } catch (const std::system_error&) {
            break;
        }
    }
    work(0);
}

}  // namespace

platform::JsonValue NemotronTranscribeLiteWord::toJson() const {
    platform::JsonValue::Object object{{"text", text}, {"start", start}};
    if (speaker) object.emplace("speaker", *speaker);
    return object;
}

std::optional<NemotronTranscribeLiteWord> NemotronTranscribeLiteWord::fromJson(const platform::JsonValue& json) {
    const auto* text = json.find("text");
    const auto* start = json.find("start");
    if (text == nullptr || !text->is_string() || start == nullptr || !start->is_number()) return std::nullopt;
    NemotronTranscribeLiteWord word{text->as_string(), start->as_number(), std::nullopt};
    // A null speaker counts as none, but a speaker that is not an integer refuses the whole word
    // instead of just losing the label.
    if (const auto* speaker = json.find("speaker"); speaker != nullptr && !speaker->is_null()) {
        if (!speaker->is_int64()) return std::nullopt;
        word.speaker = static_cast<int>(speaker->as_int64());
    }
    return word;
}

std::string NemotronTranscribeLiteResult::Turn::text() const {
    std::string joined;
    for (const auto& word : words) joined += (joined.empty() ? "" : " ") + word.text;
    return joined;
}

std::string NemotronTranscribeLiteResult::text() const {
    std::string joined;
    for (std::size_t i = 0; i < words.size(); ++i) joined += (i == 0 ? "" : " ") + words[i].text;
    return joined;
}

std::vector<NemotronTranscribeLiteResult::Turn> NemotronTranscribeLiteResult::turns() const {
    std::vector<Turn> turns;
    for (const auto& word : words) {
        // Two absent speakers compare equal, so words without labels form a single turn. Speakers
        // 1, 1, 2, 1 give three turns, because a speaker who comes back opens a new one. A turn
        // starts when its first word does.
        if (turns.empty() || turns.back().speaker != word.speaker) turns.push_back({word.speaker, word.start, {}});
        turns.back().words.push_back(word);
    }
    return turns;
}

double NemotronTranscribeLiteResult::rtfx() const {
    return timings.totalSeconds > 0 ? durationSeconds / timings.totalSeconds : 0;
}

AsrResult<std::unique_ptr<NemotronTranscribeLiteManager>> NemotronTranscribeLiteManager::create(
    NemotronTranscribeLiteModels models) {
    // NemotronTranscribeLiteModels::load makes the same check, but this function is public and
    // also takes models put together elsewhere.
    if (models.melWindow.size() != NemotronTranscribeLiteModels::melWindowSize ||
        models.melFilterbank.size() != NemotronTranscribeLiteModels::melFilterbankSize)
        return std::unexpected(ASRError::processingFailed("Unexpected mel table sizes: window " +
                                                          std::to_string(models.melWindow.size()) + ", filterbank " +
                                                          std::to_string(models.melFilterbank.size())));
    AudioMelSpectrogram::Parameters parameters;
    parameters.sampleRate = Lite::sampleRate;
    parameters.nMels = Lite::nMels;
    parameters.nFFT = Lite::nFFT;
    parameters.hopLength = Lite::hopLength;
    parameters.winLength = Lite::winLength;
    parameters.preemph = 0.97f;
    parameters.padTo = 1;
    parameters.logFloor = 5.9604645e-08f;
    parameters.logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
    // Both tables are read before `models` is moved into the manager below, which would leave its
    // vectors emptied.
    parameters.window = models.melWindow;
    parameters.filterbank = models.melFilterbank;
    // A front end per worker: each holds its own transform buffers.
    std::vector<std::unique_ptr<AudioMelSpectrogram>> mels;
    // hardware_concurrency() may return 0 when the count is unknown; the clamp then gives one
    // front end. m_mels is therefore never empty, and its size is also the number of workers
    // features() starts.
    for (unsigned w = 0; w < std::clamp(std::thread::hardware_concurrency(), 1U, kFeatureWorkers); ++w) {
        mels.push_back(AudioMelSpectrogram::create(parameters));
        if (!mels.back()) return std::unexpected(ASRError::processingFailed("The mel tables do not make a front end"));
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<NemotronTranscribeLiteManager>(
        new NemotronTranscribeLiteManager(std::move(models), std::move(mels)));
}

AsrResult<std::unique_ptr<NemotronTranscribeLiteManager>> NemotronTranscribeLiteManager::load(
    model_runtime::ComputeUnits computeUnits, const ProgressHandler& progressHandler, std::stop_token stop) {
    auto models = TRY(NemotronTranscribeLiteModels::downloadAndLoad(computeUnits, progressHandler, std::move(stop)));
    return create(std::move(models));
}

std::vector<NemotronTranscribeLiteManager::Window> NemotronTranscribeLiteManager::windows(std::int64_t total,
                                                                                          std::int64_t core,
                                                                                          std::int64_t context) {
    std::vector<Window> cut;
    // For total 10000, core 4000 and context 400 the cores are 0–4000, 4000–8000 and 8000–10000,
    // with contexts 0–4400, 3600–8400 and 7600–10000. The cores meet without gap or overlap, and
    // the context is cut at both ends of the recording, so a window spans at most core + 2 ·
    // context frames, the 4800 or 600 the model inputs hold. A total of 0 gives one empty window.
    // The core must be positive for the loop to advance.
    for (std::int64_t start = 0; start < total || cut.empty(); start += core) {
        const std::int64_t end = std::min(total, start + core);
        cut.push_back({start, end, std::max<std::int64_t>(0, start - context), std::min(total, end + context)});
        if (end >= total) break;
    }
    return cut;
}

NemotronTranscribeLiteManager::Features NemotronTranscribeLiteManager::features(std::span<const float> audio,
                                                                                std::int64_t frames) {
    // Frames 0 … T − 1 alone: the frame past them is never read.
    constexpr std::int64_t bands = Lite::nMels;
    Features result{FrameBlocks(bands, frames, kMelBlockFrames), {}, {}};
    FrameBlocks& mel = result.mel;
    std::atomic<std::int64_t> nextBlock = 0;
    onWorkers(m_mels.size(), [&](std::size_t worker) {
        // The shared counter hands each block to one worker, so no two write the same memory, and
        // the worker's number picks a front end that no other thread is using. The last argument
        // is the distance between the rows of two bands in a block, which stays the full block
        // length even where fewer frames are filled.
        for (std::int64_t block = nextBlock++; block < mel.blockCount(); block = nextBlock++)
            m_mels[worker]->computeBands(audio, 0.0f, block * kMelBlockFrames, mel.framesIn(block), mel.row(block, 0),
                                         kMelBlockFrames);
    });
    // Each group of bands on its own: a band's sums still run over its frames in order.
    std::array<double, bands> squares{};
    // Starts only after the first onWorkers has joined its threads, since a band's mean needs its
    // frames from all blocks. Means and squares are written at the group's own indices, so the
    // workers share the arrays without a lock.
    std::atomic<std::int64_t> nextGroup = 0;
    onWorkers(m_mels.size(), [&](std::size_t /*worker*/) {
        for (std::int64_t group = nextGroup++ * kBandGroup; group < bands; group = nextGroup++ * kBandGroup) {
            const float* rows[kBandGroup];
            double sums[kBandGroup] = {};
            for (std::int64_t block = 0; block < mel.blockCount(); ++block) {
                for (std::int64_t j = 0; j < kBandGroup; ++j) rows[j] = mel.row(block, group + j);
                addBandSums(rows, mel.framesIn(block), sums);
            }
            for (std::int64_t j = 0; j < kBandGroup; ++j)
                result.means[group + j] = sums[j] / static_cast<double>(frames);
            // A second pass over the same rows, because the deviations need the finished means.
            for (std::int64_t block = 0; block < mel.blockCount(); ++block) {
                for (std::int64_t j = 0; j < kBandGroup; ++j) rows[j] = mel.row(block, group + j);
                bandSquaredDeviations(rows, mel.framesIn(block), result.means.data() + group, squares.data() + group);
            }
        }
    });
    // The sample deviation, divided by frames − 1; transcribe() refuses audio of fewer than two
    // frames, so that is at least 1. The small addend keeps the divisor above zero for a band that
    // never changes.
    for (std::int64_t b = 0; b < bands; ++b)
        result.divisors[b] = std::sqrt(squares[b] / static_cast<double>(frames - 1)) + 0.00001;
    return result;
}

AsrResult<FrameBlocks> NemotronTranscribeLiteManager::encode(Features& features, std::int64_t frames) const {
    const std::int64_t encoderFrames = ceilDiv(frames, Lite::stack);
    FrameBlocks states(Lite::encoderChannels, encoderFrames, kStateBlockFrames);
    // One input tensor serves all windows, so each pass must overwrite it in full. A short last
    // window would otherwise still hold frames of the window before it behind its own.
    MultiArray input = MultiArray::make({1, Lite::nMels, Lite::windowMelFrames}, DataType::float32);
    auto* inputValues = static_cast<float*>(input.data());
    const std::int64_t inputStride = input.strides()[1];
    std::vector<float> row;
    const std::vector<Window> cut = windows(frames, Lite::coreMelFrames, Lite::contextMelFrames);
    for (std::size_t w = 0; w < cut.size(); ++w) {
        const Window& window = cut[w];
        const std::int64_t length = window.contextEnd - window.contextStart;
        // Each band's frames normalised where they land; only what lies past a short window is zeroed.
        for (std::int64_t b = 0; b < Lite::nMels; ++b) {
            float* band = inputValues + b * inputStride;
            features.mel.read(b, window.contextStart, length, band);
            normaliseBand(band, length, features.means[b], features.divisors[b]);
            std::fill(band + length, band + Lite::windowMelFrames, 0.0f);
        }
        model_runtime::FeatureProvider inputs;
        inputs.set("mel", input);
        // The length is given in encoder frames, not mel frames: 2400 mel frames are passed as
        // 300.
        inputs.set("enc_len", liteLength(ceilDiv(length, Lite::stack)));
        const auto outputs = TRY(from_model(m_models.encoder.predict_finite(inputs)));
        const MultiArray* output = outputs.find("states");
        // The strides of dimensions 1 and 2 are read below, so an output of lower rank is refused
        // here.
        if (output == nullptr || output->shape().size() < 3)
            return std::unexpected(ASRError::processingFailed("Encoder returned no states"));
        // Only the core's states are kept; the context's are dropped. With 10000 mel frames the
        // second window (core 4000–8000, context from 3600) writes 500 states from 500 on, read
        // from local index 400 / 8 = 50. Core starts and context starts are multiples of 8, so
        // only the end of the last window can round up, and the windows' states join without a
        // gap.
        const std::int64_t first = ceilDiv(window.start, Lite::stack);
        const std::int64_t count = ceilDiv(window.end, Lite::stack) - first;
        const std::int64_t local = (window.start - window.contextStart) / Lite::stack;
        if (output->data_type() == DataType::float32 && output->strides()[2] == 1) {
            // Channel rows of float32 frames side by side: a row copy each.
            const auto* values = static_cast<const float*>(output->data());
            const std::int64_t channelStride = output->strides()[1];
            for (std::int64_t c = 0; c < Lite::encoderChannels; ++c)
                states.write(c, first, count, values + c * channelStride + local);
        } else {
            // Other element types or spaced frames are gathered value by value into a row first,
            // because write() takes a channel's frames side by side.
            const StridedReader reader(*output);
            row.resize(static_cast<std::size_t>(count));
            for (std::int64_t c = 0; c < Lite::encoderChannels; ++c) {
                for (std::int64_t t = 0; t < count; ++t) row[static_cast<std::size_t>(t)] = reader.at(c, local + t);
                states.write(c, first, count, row.data());
            }
        }
        // The frames before the next window's context are not read again.
        features.mel.releaseBefore(w + 1 < cut.size() ? cut[w + 1].contextStart : frames);
    }
    return states;
}

AsrResult<std::vector<std::int32_t>> NemotronTranscribeLiteManager::decodeIds(FrameBlocks& states,
                                                                              std::int64_t encoderFrames) const {
    // Two ids per encoder frame: 1250 frames give 2500 entries, and the index of an entry alone
    // tells its time.
    std::vector<std::int32_t> ids(static_cast<std::size_t>(2 * encoderFrames),
                                  static_cast<std::int32_t>(Lite::blankId));
    MultiArray input = MultiArray::make({1, Lite::encoderChannels, Lite::windowEncoderFrames}, DataType::float32);
    auto* inputValues = static_cast<float*>(input.data());
    const std::int64_t inputStride = input.strides()[1];
    const std::vector<Window> cut = windows(encoderFrames, Lite::coreEncoderFrames, Lite::contextEncoderFrames);
    for (std::size_t w = 0; w < cut.size(); ++w) {
        const Window& window = cut[w];
        const std::int64_t length = window.contextEnd - window.contextStart;
        for (std::int64_t c = 0; c < Lite::encoderChannels; ++c) {
            float* channel = inputValues + c * inputStride;
            states.read(c, window.contextStart, length, channel);
            // The tensor is reused here too, so the tail behind a short window is cleared of the
            // previous window's states.
            std::fill(channel + length, channel + Lite::windowEncoderFrames, 0.0f);
        }
        model_runtime::FeatureProvider inputs;
        inputs.set("states", input);
        inputs.set("enc_len", liteLength(length));
        const auto outputs = TRY(from_model(m_models.ctcHead.predict_finite(inputs)));
        const MultiArray* output = outputs.find("token_ids");
        if (output == nullptr || output->shape().empty())
            return std::unexpected(ASRError::processingFailed("CTC head returned no token_ids"));
        const std::int64_t stride = output->strides().back();
        // Skips the ids of the leading context. For the window with core 500–1000 and context from
        // 450 this is 2 · 50 = 100; its 1000 core ids then go to entries 1000–1999.
        const std::int64_t from = 2 * (window.start - window.contextStart);
        for (std::int64_t i = 0; i < 2 * (window.end - window.start); ++i) {
            const std::int64_t offset = (from + i) * stride;
            // Ids of another element type are read by value (the other dimensions hold one element each).
            const std::int32_t id = output->data_type() == DataType::int32
                                        ? static_cast<const std::int32_t*>(output->data())[offset]
                                        : static_cast<std::int32_t>(output->value(from + i));
            ids[static_cast<std::size_t>(2 * window.start + i)] = id;
        }
        // The next window reads from its context start, which lies before its core, so the states
        // are kept from there on.
        states.releaseBefore(w + 1 < cut.size() ? cut[w + 1].contextStart : encoderFrames);
    }
    return ids;
}

std::vector<NemotronTranscribeLiteWord> NemotronTranscribeLiteManager::assembleWords(
    std::span<const std::int32_t> ids, const std::vector<std::string>& vocabulary) {
    std::vector<NemotronTranscribeLiteWord> words;
    std::int64_t previous = -1;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::int64_t id = ids[i];
        const bool skipped =
            id == previous || id == Lite::blankId || id < 0 || id >= static_cast<std::int64_t>(vocabulary.size());
        // Set before the skip, so that a blank between two equal ids separates them: 5, 5, blank,
        // 5 yields piece 5 twice, not once. The range check above has to come before the
        // vocabulary is indexed.
        previous = id;
        if (skipped) continue;
        const std::string& piece = vocabulary[static_cast<std::size_t>(id)];
        if (piece.starts_with("<")) continue;
        // The index counts CTC frames, blanks and repeats included: entry 50 starts at 50 · 0.04 =
        // 2.0 s.
        const double start = static_cast<double>(i) * Lite::ctcFrameSeconds;
        if (piece.starts_with(Lite::wordStart)) {
            // Strips repeated marks as well. A piece made of marks alone leaves an empty word,
            // which the next piece can fill while the start time stays that of the mark.
            std::string_view text = piece;
            while (text.starts_with(Lite::wordStart)) text.remove_prefix(Lite::wordStart.size());
            words.push_back({std::string(text), start, std::nullopt});
        } else if (words.empty()) {
            // A continuing piece with no word before it opens one, so its text is not lost.
            words.push_back({piece, start, std::nullopt});
        } else {
            words.back().text += piece;
        }
    }
    // Words still empty can go only now, as any later piece might have filled them.
    std::erase_if(words, [](const NemotronTranscribeLiteWord& word) { return word.text.empty(); });
    return words;
}

AsrResult<NemotronTranscribeLiteResult> NemotronTranscribeLiteManager::transcribe(std::span<const float> audio) {
    // Runs before the lock, so a bad recording does not wait for the engine. One non-finite sample
    // could spoil a band's mean, and through it that band in every window.
    if (auto invalid = nonFiniteSampleError(audio)) return std::unexpected(ASRError::processingFailed(*invalid));
    std::scoped_lock lock(m_mutex);
    const auto count = static_cast<std::int64_t>(audio.size());
    // At least 320 samples, which make the two frames the deviation needs.
    if (count < 2 * Lite::hopLength) return std::unexpected(ASRError::invalidAudioData());
    const double t0 = liteNow();
    // Rounds down: 16100 samples give 100 frames. The duration below still counts all the samples.
    const std::int64_t frames = count / Lite::hopLength;
    // The features live only inside this lambda, so their remaining memory is given back before
    // the CTC head runs.
    auto encoded = [&] {
        Features features = this->features(audio, frames);
        return encode(features, frames);
    }();
    FrameBlocks states = TRY(std::move(encoded));
    NemotronTranscribeLiteResult result;
    // Covers the features as well as the encoder. The clock started after the lock was taken, so
    // waiting for another call is not counted.
    result.timings.encoderSeconds = liteNow() - t0;
    const double t1 = liteNow();
    const std::vector<std::int32_t> ids = TRY(decodeIds(states, ceilDiv(frames, Lite::stack)));
    result.words = assembleWords(ids, m_models.vocabulary);
    result.timings.ctcSeconds = liteNow() - t1;
    result.durationSeconds = static_cast<double>(count) / Lite::sampleRate;
    result.timings.totalSeconds = liteNow() - t0;
    return result;
}

// Reads and resamples the file before the other overload takes the lock and starts the clock, so
// that time is missing from the timings. The mutex is not recursive, so it must not be locked here
// as well.
AsrResult<NemotronTranscribeLiteResult> NemotronTranscribeLiteManager::transcribe(
    const std::filesystem::path& audioURL) {
    const AudioConverter converter(Lite::sampleRate);
    auto samples = converter.resampleAudioFile(audioURL);
    if (!samples) return std::unexpected(ASRError::processingFailed(samples.error().errorDescription()));
    return transcribe(std::span<const float>(*samples));
}

// Runs both models once on inputs of the same names, shapes and element type as encode() and
// decodeIds() use, at the full length of 4800 / 8 = 600 encoder frames. The outputs are dropped
// and only a failure is reported. The lock keeps it apart from a running transcription.
AsrResult<void> NemotronTranscribeLiteManager::warmup() {
    std::scoped_lock lock(m_mutex);
    model_runtime::FeatureProvider encoderInputs;
    encoderInputs.set("mel", MultiArray::make({1, Lite::nMels, Lite::windowMelFrames}, DataType::float32));
    encoderInputs.set("enc_len", liteLength(Lite::windowEncoderFrames));
    TRY(from_model(m_models.encoder.predict_finite(encoderInputs)));
    model_runtime::FeatureProvider headInputs;
    headInputs.set("states",
                   MultiArray::make({1, Lite::encoderChannels, Lite::windowEncoderFrames}, DataType::float32));
    headInputs.set("enc_len", liteLength(Lite::windowEncoderFrames));
    TRY(from_model(m_models.ctcHead.predict_finite(headInputs)));
    return {};
}

}  // namespace tessary::brenvale
