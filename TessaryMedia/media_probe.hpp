#pragma once

#include "TessaryMedia/native_media_metadata.hpp"
#include "platform/json/json_value.hpp"

#include <expected>
#include <optional>
#include <stop_token>
#include <string>

namespace tessary::media {

// Why a file was refused: a stable snake_case code for programs and one English sentence for the user that
// names the remedy. A honoured stop request is code "cancelled".
struct MediaProbeError {
    std::string code;
    std::string message;
    [[nodiscard]] const std::string& errorDescription() const { return message; }
    friend bool operator==(const MediaProbeError&, const MediaProbeError&) = default;
};

[[nodiscard]] platform::JsonValue to_json(const MediaProbeError& error);

// Decides whether one local media file may become an asset, and describes it. Holds no state: every call
// opens the file afresh and releases all it opened before it returns, so an unchanged file always gives the
// same answer.
class MediaProbe {
public:
    // `location` is a file path or a file:// URL; `assetID` is kept exactly as given; `forLibrary` when the
    // file goes to the library; `projection` absent, "equirectangular" or "insta360_dual_fisheye". Admits a
    // QuickTime/MPEG-4 movie with one H.264/HEVC picture track, one JPEG/PNG/HEIC/HEIF still, or (library only)
    // a dual-lens camera original; refuses everything else with its code and sentence. Never decodes a pixel.
    [[nodiscard]] std::expected<MediaProbeResult, MediaProbeError> probe(const std::string& location,
                                                                         const std::string& assetID, bool forLibrary,
                                                                         const std::optional<std::string>& projection,
                                                                         std::stop_token stop = {}) const;
};

}  // namespace tessary::media
