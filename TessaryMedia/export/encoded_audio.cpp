/*
 * Runs one encoding pass: a 48 kHz stereo mix goes through the leveler as 16-bit samples into the
 * AAC encoder, and each packet that comes out is stored and, when there is a source, decoded again
 * at once. Two readings of the decoded track's true peak are taken side by side and merged per
 * stretch at the end. The pass runs as a closure under the stall watchdog and shares only
 * reference-counted objects with the caller. Its store then becomes the read-only track, whose
 * packets are found by byte offset.
 */
#include "TessaryMedia/export/encoded_audio.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "TessaryMedia/export/aac_track_encoder.hpp"
#include "TessaryMedia/export/blocking_call.hpp"
#include "TessaryMedia/export/export_temporary.hpp"
#include "base/try.hpp"
#include "platform/unique_fd.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace tessary::media {
namespace {

namespace fs = std::filesystem;
// Counted in frames, so a full chunk is 8192 interleaved samples. It bounds both the silence sent
// straight to the encoder and the gaps sent through the leveler.
constexpr std::int64_t kEncodeSilenceChunk = 4096;
// 32767 maps to 1.0, while -32768 maps to about -1.00003, so a negative full-scale sample reads a
// hair above full scale.
constexpr float kSixteenBitsToFloat = 3.0518509e-05F;  // 1 / 32767: the full scale the limiter's ceiling is in

// The store has no name of its own, so the refusal carries a descriptive label inside the folder
// in place of a real path.
MediaRenderError store_failure(const fs::path& folder, int number) {
    return export_folder_refusal(number, folder, folder / "(the encoded sound)");
}

// The decoder a player would use on the track: the encoder's delay skipped, `total` frames kept, each piece
// handed on as interleaved stereo floats.
class TrackDecoder {
public:
    // The encoder must already be open: its parameters, including the codec configuration that raw
    // AAC packets lack, are copied into the decoder here, as is its delay. Nothing refers to the
    // encoder afterwards.
    static MediaResult<TrackDecoder> create(const AVCodecContext& encoder, std::int64_t total) {
        const MediaRenderError setup{"export_audio_setup", "The native audio decoder could not be configured."};
        const AVCodec* aac = avcodec_find_decoder(AV_CODEC_ID_AAC);
        platform::CodecParametersPtr parameters(avcodec_parameters_alloc());
        if (!aac || !parameters || avcodec_parameters_from_context(parameters.get(), &encoder) < 0)
            return std::unexpected(setup);
        platform::CodecContextPtr codec(avcodec_alloc_context3(aac));
        if (!codec || avcodec_parameters_to_context(codec.get(), parameters.get()) < 0 ||
            avcodec_open2(codec.get(), aac, nullptr) < 0)
            return std::unexpected(setup);
        TrackDecoder decoder;
        decoder.m_codec = std::move(codec);
        decoder.m_frame.reset(av_frame_alloc());
        decoder.m_skip = encoder.initial_padding;
        decoder.m_left = total;
        if (!decoder.m_frame) return std::unexpected(setup);
        return decoder;
    }

    // `packet` null drains the decoder.
    template <class Sink> MediaResult<void> decode(const AVPacket* packet, Sink&& sink) {
        // End-of-file here means the decoder was already drained, which is harmless. A "try again"
        // answer is not expected, because the loop below empties the decoder after each packet.
        if (const int sent = avcodec_send_packet(m_codec.get(), packet); sent < 0 && sent != AVERROR_EOF)
            return std::unexpected(ffmpeg_failure("checking the encoded sound", sent));
        for (;;) {
            const int received = avcodec_receive_frame(m_codec.get(), m_frame.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return {};
            if (received < 0) return std::unexpected(ffmpeg_failure("checking the encoded sound", received));
            const AVFrame& frame = *m_frame;
            // The delay may span several frames or end inside one. With a delay of 1024, a total
            // of 1500 and frames of 1024, the first frame is dropped whole, the second is kept
            // whole, and the third gives its first 476 samples; anything later is the encoder's
            // tail padding and is dropped because m_left is 0.
            const auto skipped = std::min<std::int64_t>(m_skip, frame.nb_samples);
            m_skip -= skipped;
            const auto kept = std::min<std::int64_t>(m_left, frame.nb_samples - skipped);
            if (kept > 0 && frame.format == AV_SAMPLE_FMT_FLTP && frame.ch_layout.nb_channels == 2) {
                const auto* left = reinterpret_cast<const float*>(frame.data[0]) + skipped;
                const auto* right = reinterpret_cast<const float*>(frame.data[1]) + skipped;
                // The buffer is reused for the next frame, so the sink must finish with the
                // pointer before it returns.
                m_interleaved.resize(static_cast<std::size_t>(2 * kept));
                for (std::int64_t i = 0; i < kept; ++i) {
                    m_interleaved[static_cast<std::size_t>(2 * i)] = left[i];
                    m_interleaved[static_cast<std::size_t>(2 * i + 1)] = right[i];
                }
                m_left -= kept;
                sink(m_interleaved.data(), kept);
            }
            av_frame_unref(m_frame.get());
        }
    }

private:
    TrackDecoder() = default;
    platform::CodecContextPtr m_codec;
    platform::FramePtr m_frame;
    // Frames of encoder delay still to drop; it only falls, and reaches 0 before any sample is
    // handed on.
    std::int64_t m_skip = 0;
    // Frames still owed to the sink, counted after the delay.
    std::int64_t m_left = 0;
    std::vector<float> m_interleaved;
};

// The true peaks of the decoded track as FFmpeg's own loudness meter reads them: upsampled four times by
// swresample at its defaults. That interpolation differs from ours near a stream's first samples (it reflects the
// stream back before its start) and on sharp onsets by up to half a dB, so the track is held under the ceiling by
// both readings.
class ResampledPeaks {
public:
    static MediaResult<ResampledPeaks> create() {
        const MediaRenderError setup{"export_audio_setup", "The native audio decoder could not be configured."};
        platform::ResamplerPtr resampler(swr_alloc());
        const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        // The options take effect in swr_init, so they are all set before it. Both sample formats
        // are interleaved doubles, which is why add() passes a single plane pointer in each
        // direction.
        if (!resampler || av_opt_set_chlayout(resampler.get(), "in_chlayout", &stereo, 0) < 0 ||
            av_opt_set_chlayout(resampler.get(), "out_chlayout", &stereo, 0) < 0 ||
            av_opt_set_int(resampler.get(), "in_sample_rate", 48000, 0) < 0 ||
            av_opt_set_int(resampler.get(), "out_sample_rate", 4 * 48000, 0) < 0 ||
            av_opt_set_sample_fmt(resampler.get(), "in_sample_fmt", AV_SAMPLE_FMT_DBL, 0) < 0 ||
            av_opt_set_sample_fmt(resampler.get(), "out_sample_fmt", AV_SAMPLE_FMT_DBL, 0) < 0 ||
            swr_init(resampler.get()) < 0)
            return std::unexpected(setup);
        ResampledPeaks peaks;
        peaks.m_resampler = std::move(resampler);
        return peaks;
    }

    // Interleaved stereo floats; null with 0 frames drains what the resampler holds.
    void add(const float* samples, std::int64_t frames) {
        // Widens the floats to the doubles the resampler was set up for. With null and 0 frames
        // the range is empty, which is valid.
        m_input.assign(samples, samples + 2 * frames);
        const auto* in = reinterpret_cast<const std::uint8_t*>(m_input.data());
        // With input there is exactly one conversion, on pass 0. When draining, each pass gives
        // null input, which makes the resampler flush, and the loop repeats until nothing more
        // comes out.
        for (int pass = 0;; ++pass) {
            // Four output samples per input frame plus slack for what the filter held back: 1024
            // frames give room for 4352. Output that does not fit stays inside the resampler for a
            // later call.
            const int room = static_cast<int>(4 * frames + 256);
            m_output.resize(static_cast<std::size_t>(2 * room));
            auto* out = reinterpret_cast<std::uint8_t*>(m_output.data());
            const int made = swr_convert(m_resampler.get(), &out, room, pass == 0 && frames > 0 ? &in : nullptr,
                                         pass == 0 ? static_cast<int>(frames) : 0);
            if (made <= 0) return;
            for (int i = 0; i < made; ++i, ++m_made) {
                // Dividing by 4 turns the output position back into a 48 kHz frame, so stretch k
                // covers the same frames here as in the loudness meters. The position runs on
                // across calls, so pieces need not line up with stretches.
                const auto block = static_cast<std::size_t>(m_made / 4 / kPeakBlockFrames);
                if (m_blocks.size() <= block) m_blocks.resize(block + 1, 0.0);
                m_blocks[block] = std::max({m_blocks[block], std::fabs(m_output[2 * static_cast<std::size_t>(i)]),
                                            std::fabs(m_output[2 * static_cast<std::size_t>(i) + 1])});
            }
            if (frames > 0) return;
        }
    }
    // Hands the list over and leaves none behind, so it is called once, after the drain.
    [[nodiscard]] std::vector<double> take() { return std::move(m_blocks); }

private:
    ResampledPeaks() = default;
    platform::ResamplerPtr m_resampler;
    std::vector<double> m_input;
    std::vector<double> m_output;
    std::int64_t m_made = 0;  // output samples so far
    std::vector<double> m_blocks;
};

}  // namespace

// Filled by the encoding pass and read-only once an EncodedAudio owns it. Whether `file` is open
// decides where the bytes live, and that choice must not change after the first packet.
struct EncodedAudio::State {
    fs::path folder;
    platform::UniqueFd file;  // closed: the bytes are in `memory`
    std::vector<std::uint8_t> memory;
    // Bytes stored so far, which is also the offset of the next packet.
    std::int64_t size = 0;
    std::vector<Packet> packets;
    std::int64_t frames = 0;
    platform::CodecParametersPtr parameters;

    // A packet enters the index only after all its bytes are stored, so a failed write leaves
    // `packets` and `size` as they were.
    MediaResult<void> append(const AVPacket& packet) {
        const auto bytes = static_cast<std::size_t>(packet.size);
        if (file.is_open()) {
            for (std::size_t done = 0; done < bytes;) {
                // A short write goes on where it stopped: with size at 1000 and 200 of 300 bytes
                // written, the next write starts at 1200.
                const auto wrote = ::pwrite(file.get(), packet.data + done, bytes - done,
                                            static_cast<off_t>(size) + static_cast<off_t>(done));
                if (wrote < 0 && errno == EINTR) continue;
                if (wrote < 0) return std::unexpected(store_failure(folder, errno));
                done += static_cast<std::size_t>(wrote);
            }
        } else {
            memory.insert(memory.end(), packet.data, packet.data + bytes);
        }
        // The offset is the size before this packet is added, so the increment has to follow.
        packets.push_back(
            {packet.pts, packet.dts, packet.duration, size, packet.size, (packet.flags & AV_PKT_FLAG_KEY) != 0});
        size += packet.size;
        return {};
    }
};

EncodedAudio::EncodedAudio(std::unique_ptr<State> state) : m_state(std::move(state)) {}
// Defined here because destroying the unique_ptr needs the complete State, which the header only
// declares.
EncodedAudio::~EncodedAudio() = default;

const std::vector<EncodedAudio::Packet>& EncodedAudio::packets() const { return m_state->packets; }
std::int64_t EncodedAudio::frames() const { return m_state->frames; }
// encode_mix fills the parameters before it builds the track, so the pointer is set for the tracks
// it returns.
const AVCodecParameters& EncodedAudio::parameters() const { return *m_state->parameters; }

MediaResult<void> EncodedAudio::read(const Packet& packet, std::span<std::uint8_t> bytes) const {
    const auto size = static_cast<std::size_t>(packet.size);
    // Refuses a buffer that is too small or a range outside the store before any byte is copied,
    // since both the memcpy and the reads below rely on it.
    if (bytes.size() < size || packet.offset < 0 || packet.offset + packet.size > m_state->size)
        return std::unexpected(store_failure(m_state->folder, EINVAL));
    if (!m_state->file.is_open()) {
        std::memcpy(bytes.data(), m_state->memory.data() + packet.offset, size);
        return {};
    }
    for (std::size_t done = 0; done < size;) {
        // Positional reads leave the descriptor's file position alone, so threads reading at once
        // do not disturb each other.
        const auto got = ::pread(m_state->file.get(), bytes.data() + done, size - done,
                                 static_cast<off_t>(packet.offset) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        // Zero bytes means the file ended before the packet did. That sets no errno, so it is
        // reported as an input/output error.
        if (got <= 0) return std::unexpected(store_failure(m_state->folder, got < 0 ? errno : EIO));
        done += static_cast<std::size_t>(got);
    }
    return {};
}

MediaResult<EncodedMix> encode_mix(const MixSourceFactory& open, std::int64_t total,
                                   std::shared_ptr<ExportLeveler> leveler, const fs::path& folder,
                                   std::chrono::nanoseconds stallLimit, std::stop_token stop) {
    // The source is shared because the worker reads it while the abandon callback may stop it. A
    // missing factory, or one that gives null, selects the silent path.
    std::shared_ptr<MixSource> source = open ? std::shared_ptr<MixSource>(open()) : nullptr;
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    auto state = std::make_unique<EncodedAudio::State>();
    state->folder = folder.empty() ? fs::path(".") : folder;
    // Nameless: nothing is left behind however the export ends. A file system without them keeps the bytes in
    // memory (about 1.4 MB a minute).
    state->file = platform::UniqueFd(::open(state->folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    // These three errors are taken to mean that nameless files are not available here, and the
    // pass goes on in memory. Others, such as a denied or full folder, end the export.
    if (!state->file.is_open() && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return std::unexpected(store_failure(state->folder, errno));
    // Gain 0 dB with limiting off, so the default leveler leaves the level alone.
    if (!leveler) leveler = std::make_shared<ExportLeveler>(0, false, 0);

    auto abandoned = std::make_shared<std::stop_source>();
    // Owns or shares all it captures and refers to no local of encode_mix, so it stays valid if
    // the caller gives up on it first.
    auto work = [source, leveler, total, abandoned, state = std::shared_ptr<EncodedAudio::State>(std::move(state))](
                    BlockingCall& call) -> MediaResult<EncodedMix> {
        auto encoder = TRY(AacTrackEncoder::create());
        EncodedMix mix;
        LoudnessMeter levelledMeter(2);
        LoudnessMeter decodedMeter(2);
        // Both meters and the resampled reading use the same stretch length, so one index means
        // the same stretch in all the peak lists.
        levelledMeter.keepPeakBlocks(kPeakBlockFrames);
        decodedMeter.keepPeakBlocks(kPeakBlockFrames);
        auto decoder = TRY(TrackDecoder::create(encoder.context(), total));
        auto resampled = TRY(ResampledPeaks::create());
        const auto measureDecoded = [&](const float* samples, std::int64_t frames) {
            decodedMeter.process(samples, frames);
            resampled.add(samples, frames);
        };
        // Runs for each packet, both while samples are added and while the encoder finishes.
        // Without a source the packet is stored but not decoded.
        const AacTrackEncoder::PacketSink keep = [&](AVPacket& packet) -> MediaResult<void> {
            TRY_VOID(state->append(packet));
            if (source) TRY_VOID(decoder.decode(&packet, measureDecoded));
            return {};
        };
        std::vector<float> converted;
        const auto encodeLevelled = [&](const std::vector<std::int16_t>& samples) -> MediaResult<void> {
            // The leveler may answer with nothing for a given piece; the samples it held back come
            // with a later piece or from finish().
            if (samples.empty()) return {};
            converted.resize(samples.size());
            for (std::size_t i = 0; i < samples.size(); ++i)
                converted[i] = static_cast<float>(samples[i]) * kSixteenBitsToFloat;
            // Measures the very 16-bit values the encoder gets, after levelling and rounding, so
            // differences from the decoded reading come from the codec.
            levelledMeter.process(converted.data(), static_cast<std::int64_t>(samples.size() / 2));
            return encoder.add(samples, keep);
        };

        if (!source) {
            // No audible track: digital silence, straight to the encoder.
            const std::vector<std::int16_t> silence(2 * kEncodeSilenceChunk, 0);
            for (std::int64_t done = 0; done < total;) {
                if (abandoned->stop_requested()) return std::unexpected(cancelled_error());
                // The last chunk is cut to fit: a total of 10000 is sent as 4096, 4096 and 1808
                // frames.
                const auto n = std::min(kEncodeSilenceChunk, total - done);
                TRY_VOID(encoder.add(std::span(silence).first(static_cast<std::size_t>(2 * n)), keep));
                done += n;
                call.noteProgress();
            }
        } else if (total > 0) {
            TRY_VOID(feed_mix(
                *source, total,
                [&](const float* samples, std::int64_t frames) -> MediaResult<void> {
                    // Silence goes through the leveler in blocks, so long gaps never make large buffers.
                    for (std::int64_t done = 0; done < frames;) {
                        // Null samples stand for silence and are cut into chunks, while real
                        // samples pass in one piece and the loop runs once.
                        const auto n = samples ? frames - done : std::min(kEncodeSilenceChunk, frames - done);
                        TRY_VOID(encodeLevelled(leveler->level(samples ? samples + 2 * done : nullptr, n)));
                        done += n;
                    }
                    return {};
                },
                [&](std::int64_t) { call.noteProgress(); }, abandoned->get_token()));
        }
        // The order matters: the leveler's remaining samples must reach the encoder before it is
        // finished, and the encoder's last packets must reach the decoder before that is drained.
        // Otherwise the end of the track would be lost or go unmeasured.
        if (source) TRY_VOID(encodeLevelled(leveler->finish()));
        TRY_VOID(encoder.finish(keep));
        if (source) TRY_VOID(decoder.decode(nullptr, measureDecoded));
        // A stop that arrives during the final flushing still ends in cancellation rather than a
        // finished track.
        if (abandoned->stop_requested()) return std::unexpected(cancelled_error());

        state->frames = total;
        // Copied out because the encoder dies with this closure call while the track lives on.
        state->parameters.reset(avcodec_parameters_alloc());
        if (!state->parameters || avcodec_parameters_from_context(state->parameters.get(), &encoder.context()) < 0)
            return std::unexpected(
                MediaRenderError{"export_audio_setup", "The native audio encoder could not be configured."});
        if (source) {
            mix.levelled = levelledMeter.measurement();
            mix.decoded = decodedMeter.measurement();
            mix.levelledPeaks = levelledMeter.peakBlocks();
            // Flushes the resampler's tail into its stretches before they are taken below.
            resampled.add(nullptr, 0);
            mix.decodedPeaks = decodedMeter.peakBlocks();
            const std::vector<double> theirs = resampled.take();
            // The two lists may differ in length, so the shorter decoded one is padded with zeros
            // before the larger value is kept per stretch. Peaks of 0.5, 0.8 and 0.6, 0.7, 0.1
            // merge to 0.6, 0.8, 0.1, giving a true peak of about -1.9 dB.
            if (mix.decodedPeaks.size() < theirs.size()) mix.decodedPeaks.resize(theirs.size(), 0.0);
            for (std::size_t k = 0; k < theirs.size(); ++k)
                mix.decodedPeaks[k] = std::max(mix.decodedPeaks[k], theirs[k]);
            // The track's true peak is the higher of the two readings; an empty track has none.
            if (!mix.decodedPeaks.empty())
                if (const double peak = std::ranges::max(mix.decodedPeaks); peak > 0.0)
                    mix.decoded.truePeak = 20.0 * std::log10(peak);
        }
        // The state moves into the track: nothing else holds it once the work returns.
        mix.audio = std::make_shared<EncodedAudio>(std::make_unique<EncodedAudio::State>(std::move(*state)));
        return mix;
    };
    return start_watched<EncodedMix>(
        stallLimit, [stallLimit] { return stalled_error("Audio encoding", stallLimit); },
        [source, abandoned] {
            // The flag is raised before the source is stopped, so a worker whose read ends early
            // because of that stop finds it already set.
            abandoned->request_stop();
            if (source) source->stop();
        },
        std::move(work), stop);
}

}  // namespace tessary::media
