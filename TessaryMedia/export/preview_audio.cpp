/*
 * Turns a stretch of seconds into whole audio frames and writes that many levelled frames into an
 * audio-only file. audio_snippet_range settles the first frame, the count and whether the cap cut
 * it. write_audio_snippet then lets feed_mix push the mix into a sink, which runs it through the
 * leveler and hands the result to the writer. Once the writer exists, every failure goes through
 * one lambda that undoes the work. The leveler is flushed after the mix and before the file is
 * finished.
 */
#include "TessaryMedia/export/preview_audio.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "TessaryMedia/export/media_writer.hpp"

namespace tessary::media {
namespace {

constexpr std::int64_t kPreviewSilenceChunk = 4096;

std::int64_t round_half_away(double value) { return static_cast<std::int64_t>(std::round(value)); }

}  // namespace

platform::JsonValue to_json(const MediaPreviewAudio& audio) {
    return platform::JsonValue::Object{{"path", audio.path},
                                       {"start", audio.start},
                                       {"end", audio.end},
                                       {"samples", audio.samples},
                                       {"truncated", audio.truncated}};
}

MediaResult<AudioSnippetRange> audio_snippet_range(const MediaRenderTiming& timing, double start, double end,
                                                   int limitSeconds) {
    const std::int64_t rate = timing.sampleRate;
    const std::int64_t total = timing.audioSampleCount;
    // The finite check has to precede the rounding, since NaN or infinity has no integer value. An
    // end at or before the start passes here and becomes one frame below.
    if (!std::isfinite(start) || !std::isfinite(end) || start < 0)
        return std::unexpected(render_error("invalid_preview", "A preview range needs an end after its start."));
    const std::int64_t first = round_half_away(start * static_cast<double>(rate));
    if (first >= total)
        return std::unexpected(
            render_error("frame_out_of_range", "The preview range starts after the end of the video."));
    // first is below total here, so the clip to total cannot undo the one-frame minimum. At 48 kHz
    // with 3,840,000 frames, 79.5 to 95 s gives first 3,816,000 and an end clipped from 4,560,000
    // to 3,840,000: 24,000 frames.
    const std::int64_t endFrame =
        std::min(std::max(round_half_away(end * static_cast<double>(rate)), first + 1), total);
    const std::int64_t limit = first + limitSeconds * rate;
    // The cap is compared with the clipped end, so running past the audio does not count as
    // truncated, nor does a range of exactly limitSeconds.
    return AudioSnippetRange{first, std::min(limit, endFrame) - first, limit < endFrame};
}

MediaResult<void> write_audio_snippet(std::unique_ptr<MixSource> source, const std::filesystem::path& path,
                                      std::int64_t count, ExportLeveler& leveler, std::chrono::nanoseconds stallLimit,
                                      std::stop_token stop) {
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    MediaWriterSettings settings;
    settings.video = false;
    auto created = MediaWriter::create(path, settings);
    if (!created) {
        // Past its creation the file is ours and unfinished; a file that could not be created is left alone.
        if (created.error().code != "file_error") (void)::unlink(path.c_str());
        if (created.error().code == "export_audio_setup")
            return std::unexpected(render_error("preview_audio_setup", "The audio encoder could not be configured."));
        return std::unexpected(std::move(created).error());
    }
    std::unique_ptr<MediaWriter> writer = std::move(*created);

    // An unfinished file is no snippet: every failure from here on stops both ends and removes it.
    auto fail = [&](MediaRenderError error) -> MediaResult<void> {
        if (source) source->stop();
        writer->cancelWriting();
        // The writer is destroyed before the unlink, so nothing its destructor does can follow the
        // removal.
        writer.reset();
        (void)::unlink(path.c_str());
        return std::unexpected(std::move(error));
    };
    // Prefers the writer's own error. It has to be evaluated before fail resets the writer, which
    // holds where it is passed as fail's argument.
    auto writerError = [&](const char* code, const char* message) {
        return writer->error().value_or(render_error(code, message));
    };
    auto hand = [&](const std::vector<std::int16_t>& samples) -> MediaResult<void> {
        // The leveler may hold frames back for its lookahead, so an empty batch counts as success.
        if (samples.empty()) return {};
        if (auto ready = writer->waitUntilReady(MediaWriter::Input::audio, stallLimit, stop); !ready) {
            if (ready.error().code == "export_stalled")
                return std::unexpected(
                    render_error("preview_audio_stalled", "The audio writer did not make progress."));
            if (ready.error().code == "cancelled") return ready;
            return std::unexpected(writerError("preview_audio_writer", "The audio writer stopped."));
        }
        if (!writer->appendAudio(samples))
            return std::unexpected(writerError("preview_audio_append", "An audio sample could not be encoded."));
        return {};
    };
    const MixSink sink = [&](const float* samples, std::int64_t frames) -> MediaResult<void> {
        if (samples) return hand(leveler.level(samples, frames));
        // Null samples stand for silence. Going in pieces lets a stop be noticed between them:
        // 4800 frames go as 4096 and then 704.
        for (std::int64_t done = 0; done < frames; done += kPreviewSilenceChunk) {
            if (stop.stop_requested()) return std::unexpected(cancelled_error());
            if (auto handed = hand(leveler.level(nullptr, std::min(kPreviewSilenceChunk, frames - done))); !handed)
                return handed;
        }
        return {};
    };

    auto fed = source ? feed_mix(*source, count, sink, {}, stop) : sink(nullptr, count);
    if (fed) fed = hand(leveler.finish());
    // A stop that arrived during the last batch still discards the file instead of finishing it.
    if (fed && stop.stop_requested()) fed = std::unexpected(cancelled_error());
    if (!fed) return fail(std::move(fed).error());
    if (!writer->finishWriting(count))
        return fail(writerError("preview_audio_finish", "The audio snippet could not finish."));
    return {};
}

}  // namespace tessary::media
