#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TessaryMedia/analysis/shot_analysis.hpp"
#include "TessaryProject/library/library_cache_folder.hpp"
#include "TessaryProject/library/source_signals_registry.hpp"
#include "project-model/media_time.hpp"

namespace tessary::project {

// The shots of one source as kept in its cache folder's "shots.json":
//   {"shots":[{"quality":{…},"range":{"end":{"timescale":…,"value":…},"start":{…}}},…],
//    "sourceIdentity":<library key>,"version":2}
// compact, keys sorted, times reduced. Trusted only for the key and duration it names.
struct LibraryShots {
    static constexpr std::int64_t kVersion = 2;
    static constexpr std::size_t kMaximumShots = 100'000;
    static constexpr const char* kFileName = "shots.json";

    std::int64_t version = kVersion;
    std::string sourceIdentity;
    std::vector<ShotSignal> shots;

    friend bool operator==(const LibraryShots&, const LibraryShots&) = default;

    // Version 2, the expected key, at most 100,000 shots, each starting at or after the previous stored end and
    // before its end (cut to the duration), ending at most 1 ms past the duration, qualities finite within 0...1.
    [[nodiscard]] bool isValid(const std::string& expectedIdentity, model::MediaTime duration) const;

    // The stored shots, ends past the duration brought back to it; none for a record that is missing, empty, not
    // a sound regular file within 16 MiB, undecodable or not valid for the key and duration.
    [[nodiscard]] static std::optional<std::vector<ShotSignal>> read(const LibraryCacheFolder& folder,
                                                                     const std::string& sourceIdentity,
                                                                     model::MediaTime duration);

    // Replaces the folder's record; library_limit over 16 MiB, the encoder's failure on a non-finite quality,
    // the cache folder's write failures otherwise.
    [[nodiscard]] Result<void> write(const LibraryCacheFolder& folder) const;

    [[nodiscard]] Result<std::string> encoded() const;
    [[nodiscard]] static Result<LibraryShots> decode(std::string_view text);
};

// The shots the library keeps of detected ones: start and end in whole milliseconds, negative times raised to
// zero, ends limited to `duration`; a shot with a non-finite time, one left empty and one starting before the
// previous kept shot ends are dropped; the rest keep their order, at most 100,000.
[[nodiscard]] std::vector<ShotSignal> libraryShotSignals(const std::vector<media::DetectedShot>& shots,
                                                         model::MediaTime duration);

}  // namespace tessary::project
