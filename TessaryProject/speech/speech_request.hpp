#pragma once

#include <filesystem>
#include <string>

namespace tessary::speech {

// One transcription request line for a speech helper, compact JSON without the line feed: exactly `id`,
// `sourcePath`, `audioTrackId` and `expectedSourceSha256`, never `op`. The helper refuses a source whose
// SHA-256 differs from the expected one, so a file changed since import is never transcribed as the asset.
[[nodiscard]] std::string speech_request_line(const std::string& id, const std::filesystem::path& sourcePath,
                                              const std::string& audioTrackId, const std::string& expectedSourceSha256);

}  // namespace tessary::speech
