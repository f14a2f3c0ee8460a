#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "TessaryMedia/composition/native_time.hpp"
#include "TessaryMedia/export/export_leveler.hpp"
#include "TessaryMedia/export/loudness_pass.hpp"
#include "platform/json/json_value.hpp"

namespace tessary::media {

// The levelled audio snippet a preview wrote ("audio.m4a"): its frames in the composition, per channel.
struct MediaPreviewAudio {
    std::string path;
    double start = 0;          // first frame / sample rate, seconds
    double end = 0;            // end frame (excluded) / sample rate, seconds
    std::int64_t samples = 0;  // frames written
    bool truncated = false;    // the 30 s cap cut the requested range
    friend bool operator==(const MediaPreviewAudio&, const MediaPreviewAudio&) = default;
};

[[nodiscard]] platform::JsonValue to_json(const MediaPreviewAudio& audio);

// The frames of a snippet: from the frame nearest `start`, at least one, never past the audio's end nor more than
// `limitSeconds`. frame_out_of_range when it would start at or after the end.
struct AudioSnippetRange {
    std::int64_t first = 0;
    std::int64_t count = 0;
    bool truncated = false;
    friend bool operator==(const AudioSnippetRange&, const AudioSnippetRange&) = default;
};
[[nodiscard]] MediaResult<AudioSnippetRange> audio_snippet_range(const MediaRenderTiming& timing, double start,
                                                                 double end, int limitSeconds = 30);

// Writes exactly `count` levelled frames as AAC (48 kHz stereo, 192 kbit/s) into a new M4A file at `path`:
// the mix's chunks count from the snippet's first frame, gaps and a short mix become silence, overlaps count
// once, and the leveler's lookahead is flushed at the end. A null source writes silence. A source that runs
// out is no failure; one that fails ends the snippet with its error. The encoder may take nothing for at most
// `stallLimit` (preview_audio_stalled). Any failure or stop leaves no file at `path`.
[[nodiscard]] MediaResult<void> write_audio_snippet(std::unique_ptr<MixSource> source,
                                                    const std::filesystem::path& path, std::int64_t count,
                                                    ExportLeveler& leveler,
                                                    std::chrono::nanoseconds stallLimit = std::chrono::seconds(30),
                                                    std::stop_token stop = {});

}  // namespace tessary::media
