#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "TessaryMedia/composition/media_composition.hpp"
#include "TessaryMedia/export/export_leveler.hpp"
#include "TessaryMedia/export/export_pass.hpp"
#include "TessaryMedia/export_publication.hpp"

namespace tessary::media {

// What an export wrote, as its callers show and return it.
struct MediaExportReceipt {
    std::string outputPath;
    std::uint64_t revision = 0;
    MediaRenderTiming timing;
    std::int64_t writtenVideoFrames = 0;
    std::int64_t writtenAudioSamples = 0;
    double elapsedSeconds = 0;
    std::string colorPolicy;
    std::string captionFont;
    std::optional<MediaExportLoudness> loudness;

    friend bool operator==(const MediaExportReceipt&, const MediaExportReceipt&) = default;
};

// The colour policy every receipt states (a stored wire value, kept as written).
inline constexpr const char* kExportColorPolicy = "AVFoundation-conformed BT.709 SDR / H.264 / AAC 48 kHz";

// The receipt as JSON text with its keys in declaration order ("loudness" left out when absent).
[[nodiscard]] std::string receipt_json(const MediaExportReceipt& receipt);

// What an export's sound reached, for people: "−14.0 LUFS, true peak −1.3 dBTP", and, where a cap kept it below
// its target, that it did and which ("its peaks hold it below −14.0 LUFS"). None
// without a loudness record or with nothing measured in what it reached.
[[nodiscard]] std::optional<std::string> loudness_summary(const MediaExportLoudness& loudness);

using ExportPublicationStep = std::function<MediaResult<MediaExportPublication::Result>(const MediaExportPublication&)>;

struct MediaExportOptions {
    bool replacingExisting = false;
    std::vector<std::filesystem::path> protecting;
    std::optional<LoudnessTarget> loudness;  // absent: no measuring pass, unity gain
    ExportPublicationStep publication;       // absent: MediaExportPublication::publish with no further paths
    std::function<void(double)> loudnessProgress;
    std::function<void(double)> progress;
    std::chrono::nanoseconds stallLimit = std::chrono::seconds(30);
    std::string preset = "veryfast";
};

// Turns a prepared composition into a finished MP4 at `destination`: checks the destination and the sources,
// levels the mix when a target is given, writes ".tessary-export-<UUID>.mp4" beside the destination, checks the
// sources again and publishes the file in one step. Any failure leaves no hidden file and an existing
// destination untouched.
class MediaExporter {
public:
    [[nodiscard]] MediaResult<MediaExportReceipt> exportComposition(const MediaComposition& composition,
                                                                    const std::filesystem::path& destination,
                                                                    const MediaExportOptions& options = {},
                                                                    std::stop_token stop = {}) const;
};

// The composition's sources for an export: its composed frames in order and its mix in chunks (null when it has
// no audible track).
[[nodiscard]] std::shared_ptr<FrameSource> composition_frames(const MediaComposition& composition);
[[nodiscard]] MixSourceFactory composition_mix(const MediaComposition& composition);
// The same over `count` frames from frame `first`, its chunks counted from `first`.
[[nodiscard]] MixSourceFactory composition_mix(const MediaComposition& composition, std::int64_t first,
                                               std::int64_t count);

}  // namespace tessary::media
