#pragma once

#include "TessaryProject/store_error.hpp"

#include <filesystem>
#include <set>
#include <string>

namespace tessary::project {

// The transcripts made by the fallback speech engine while the default model was awaited, which may still be
// replaced by the default engine's: .tessary/speech-upgrades.json {"projectID", "transcriptIDs", "version"}.
struct FallbackTranscriptRecord {
    static constexpr std::size_t kMaximumBytes = 65'536;

    // <directory>/.tessary/speech-upgrades.json; creates .tessary (0700) when missing, unsafe_path when it is
    // not a real folder.
    [[nodiscard]] static Result<std::filesystem::path> fileURL(const std::filesystem::path& directory);
    // The recorded ids; none without a file. invalid_speech_record for a file that is not bounded and regular,
    // does not decode, or belongs to another project or version.
    [[nodiscard]] static Result<std::set<std::string>> read(const std::string& projectID,
                                                            const std::filesystem::path& directory);
    // Add or remove one id (a record that does not read counts as empty); the last id removed deletes the file.
    [[nodiscard]] static Result<void> add(const std::string& transcriptID, const std::string& projectID,
                                          const std::filesystem::path& directory);
    [[nodiscard]] static Result<void> remove(const std::string& transcriptID, const std::string& projectID,
                                             const std::filesystem::path& directory);
};

}  // namespace tessary::project
