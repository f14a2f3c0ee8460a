#pragma once

#include "speech-helper/pinned_folder.hpp"

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::speech_helper {

inline constexpr std::size_t kPinnedFileCount = 19;

// The one model build a helper loads: the identities it reports and its 19 files. A table whose values are not
// recorded (size 0, empty digest) matches no file, so nothing unknown ever loads.
struct PinnedModel {
    std::string_view engine;
    std::string_view model;
    std::array<PinnedFile, kPinnedFileCount> files;
};

// The pinned model of the shipping helper (the published TorchScript pack).
[[nodiscard]] const PinnedModel& shipping_parakeet_model();

namespace ParakeetArtifacts {

// The pinned file check (verify_pinned_file) under the name the transducer's artifacts use.
[[nodiscard]] inline HelperResult<std::optional<FileFingerprint>> verifyFile(const std::filesystem::path& path,
                                                                             std::int64_t bytes,
                                                                             std::string_view sha256) {
    return verify_pinned_file(path, bytes, sha256);
}

// The pinned folder check (verify_pinned_folder) of the 19 files, in the Parakeet model's sentences.
[[nodiscard]] HelperResult<std::map<std::string, FileFingerprint>> verify(const std::filesystem::path& directory,
                                                                          const PinnedModel& pins);

}  // namespace ParakeetArtifacts
}  // namespace tessary::speech_helper
