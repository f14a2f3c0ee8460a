#pragma once

#include "TessaryMedia/source_metadata.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::media {

// Bounds of one companion read: a sidecar stays small whatever the file holds.
inline constexpr std::size_t kSRTInspectedBytes = 262'144;
inline constexpr std::size_t kSRTChunkBytes = 16'384;
inline constexpr std::size_t kSRTLineLimit = 8'192;
inline constexpr std::size_t kSRTCueLimit = 64;
inline constexpr std::size_t kSRTCueTextLimit = 1'024;

// The subtitle companion beside a media file (same name, extension "srt", then "SRT"), read within its bounds
// and parsed. Nothing when there is none or it cannot be used; a symbolic link is not followed. What went
// wrong short of failing is appended to `warnings`. Fails with changedDuringRead when the companion changed
// while it was read, or cancelled.
[[nodiscard]] MediaResult<std::optional<SourceMetadataSidecar>> readSRTCompanion(const std::filesystem::path& media,
                                                                                 std::vector<std::string>& warnings,
                                                                                 std::stop_token stop = {});

// The cues of companion text (at most 64, each with at most 1024 bytes of text and the telemetry it names);
// `isPrefix` when the text is only the start of the file. Fails only when cancelled.
[[nodiscard]] MediaResult<SourceMetadataSidecar> parseSRTCompanion(std::string_view text, const std::string& fileName,
                                                                   bool isPrefix, std::stop_token stop = {});

// An SRT time "hh:mm:ss,mmm" (hours up to four digits, "." also separates) in milliseconds.
[[nodiscard]] std::optional<std::int64_t> srtMilliseconds(std::string_view text);
// The finite number written as "name: value" in a cue text.
[[nodiscard]] std::optional<double> telemetryNumber(std::string_view name, std::string_view text);
// The exposure written as "shutter: 1/250" or "shutter: 2", in seconds, within (0, 3600].
[[nodiscard]] std::optional<double> telemetryExposureSeconds(std::string_view text);

}  // namespace tessary::media
