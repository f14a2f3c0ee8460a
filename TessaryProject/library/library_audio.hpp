#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TessaryMedia/audio_envelope.hpp"
#include "TessaryProject/library/library_cache_folder.hpp"
#include "project-model/media_time.hpp"

namespace tessary::project {

// The silences of one source as kept in its cache folder's "audio.json":
//   {"silences":[{"end":{"timescale":…,"value":…},"start":{…}},…],"sourceIdentity":<library key>,"version":2}
// compact, keys sorted, times reduced. A record is trusted only for the key and duration it names.
struct LibraryAudio {
    static constexpr std::int64_t kVersion = 2;
    static constexpr std::size_t kMaximumSilences = 100'000;
    static constexpr const char* kFileName = "audio.json";

    std::int64_t version = kVersion;
    std::string sourceIdentity;
    std::vector<model::TimeRange> silences;

    friend bool operator==(const LibraryAudio&, const LibraryAudio&) = default;

    // Version 2, the expected key, at most 100,000 silences, each starting at or after the previous end and before
    // its own end and the duration, ending at most 1 ms past the duration; all compared exactly.
    [[nodiscard]] bool isValid(const std::string& expectedIdentity, model::MediaTime duration) const;

    // The stored silences of the folder's record, ends past the duration brought back to it; none for a record
    // that is missing, not a sound regular file within 8 MiB, undecodable or not valid for the key and duration.
    [[nodiscard]] static std::optional<std::vector<model::TimeRange>> read(const LibraryCacheFolder& folder,
                                                                           const std::string& sourceIdentity,
                                                                           model::MediaTime duration);

    // Replaces the folder's record; library_limit over 8 MiB, the cache folder's write failures otherwise.
    [[nodiscard]] Result<void> write(const LibraryCacheFolder& folder) const;

    // The record's JSON text, and the record of a JSON text (missing keys and wrong types refused).
    [[nodiscard]] Result<std::string> encoded() const;
    [[nodiscard]] static Result<LibraryAudio> decode(std::string_view text);
};

// The silences of a source from its audio envelope: stretches quieter than the envelope's threshold for at least
// 0.4 s, in whole milliseconds, ends limited to `duration`, overlapping or empty stretches dropped, at most
// 100,000 kept.
[[nodiscard]] std::vector<model::TimeRange> librarySilences(const media::AudioEnvelope& envelope,
                                                            model::MediaTime duration);

}  // namespace tessary::project
