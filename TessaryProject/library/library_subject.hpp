#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TessaryMedia/subject_track.hpp"
#include "TessaryProject/library/library_cache_folder.hpp"
#include "project-model/asset.hpp"
#include "project-model/media_time.hpp"

namespace tessary::project {

// The subject track of one video as kept in its cache folder's "subject.json":
//   {"sourceIdentity":<library key>,"track":{"interval":…,"points":[{"x":…,"y":…} or null,…]},"version":2}
// compact, keys sorted. The track's cuts are never stored: they come from the source's cached shots whenever a
// track is read, so a track and its cuts can never disagree. A version 1 file (with stored cuts) reads as absent.
struct LibrarySubject {
    static constexpr std::int64_t kVersion = 2;
    static constexpr const char* kFileName = "subject.json";

    std::int64_t version = kVersion;
    std::string sourceIdentity;
    media::SubjectTrack track;

    friend bool operator==(const LibrarySubject&, const LibrarySubject&) = default;

    // The record of a track as it is kept: this version, the key, the track with its cuts left out.
    [[nodiscard]] static LibrarySubject kept(std::string sourceIdentity, media::SubjectTrack track);

    // Version 2, the expected key, a valid track, a finite duration and at most duration / interval + 2 points.
    [[nodiscard]] bool isValid(const std::string& expectedIdentity, model::MediaTime duration) const;

    // The stored track without cuts; none for a record that is missing, not a sound regular file within 16 MiB,
    // empty, undecodable or not valid for the key and duration.
    [[nodiscard]] static std::optional<media::SubjectTrack> read(const LibraryCacheFolder& folder,
                                                                 const std::string& sourceIdentity,
                                                                 model::MediaTime duration);

    // Replaces the folder's record; library_limit over 16 MiB, the encoder's failure on a number that is not
    // finite, the cache folder's write failures otherwise.
    [[nodiscard]] Result<void> write(const LibraryCacheFolder& folder) const;

    [[nodiscard]] Result<std::string> encoded() const;
    [[nodiscard]] static Result<LibrarySubject> decode(std::string_view text);
};

// The cut times of a source from its cached shots: the start of every shot after the first, in seconds, finite
// and positive; empty without a usable shots.json.
[[nodiscard]] std::vector<double> subjectCuts(const LibraryCacheFolder& folder, const std::string& sourceIdentity,
                                              const model::Asset& asset);

// The cached track of an asset with the cuts of its cached shots; none without a content hash, without a cache
// folder (none is made) or without a usable record.
[[nodiscard]] std::optional<media::SubjectTrack> cachedSubjectTrack(const std::filesystem::path& projectRoot,
                                                                    const model::Asset& asset);
// Keeps the track (its cuts left out) in the asset's cache folder, making the folder when missing; an asset
// without a content hash is not kept (nothing is written, no failure). The folder's and the writer's failures
// pass through.
[[nodiscard]] Result<void> storeSubjectTrack(const std::filesystem::path& projectRoot, const model::Asset& asset,
                                             const media::SubjectTrack& track);

}  // namespace tessary::project
