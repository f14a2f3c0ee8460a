#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessary::media {

// A four-character box or sample-entry code, most significant byte first.
using FourCC = std::uint32_t;
[[nodiscard]] constexpr FourCC fourcc(const char (&text)[5]) {
    return FourCC(std::uint8_t(text[0])) << 24 | FourCC(std::uint8_t(text[1])) << 16 |
           FourCC(std::uint8_t(text[2])) << 8 | FourCC(std::uint8_t(text[3]));
}

// One metadata item of a movie as its boxes hold it: the key space ("udta", "itsk" for iTunes ilst atoms,
// "mdta" for keyed items), the key as written (four bytes of an atom, or a keys-box name), the data type of
// the value (the `data` atom's well-known type, 0 for classic udta text) and the raw value bytes.
struct MovieMetadataItem {
    std::string keySpace;
    std::string key;
    std::uint32_t dataType = 0;
    std::string value;
    friend bool operator==(const MovieMetadataItem&, const MovieMetadataItem&) = default;
};

// One track of a movie as its boxes describe it.
struct MovieTrackBoxes {
    std::uint32_t trackID = 0;
    FourCC handlerType = 0;             // the media handler ("vide", "soun", "text"…), 0 when none
    std::vector<FourCC> sampleEntries;  // stsd entry types in order ("avc1", "encv", "mp4a"…)
    bool protectedContent = false;      // an encrypted sample entry, or protection scheme info (sinf)
    friend bool operator==(const MovieTrackBoxes&, const MovieTrackBoxes&) = default;
};

// What our own reader takes from a movie's boxes, because FFmpeg flattens or rounds it: the movie header's
// exact duration and creation time, the tracks' sample entries, and the metadata items by key space.
struct MovieBoxes {
    std::uint32_t timescale = 0;
    std::uint64_t duration = 0;
    bool durationIndefinite = false;  // every bit of the stored duration set
    std::uint64_t creationTime = 0;   // seconds since 1904-01-01 UTC; 0 means none
    bool hasMovieHeader = false;
    std::vector<MovieTrackBoxes> tracks;
    std::vector<MovieMetadataItem> items;
    std::vector<std::string> warnings;  // one sentence per kind of limit reached or damage met
    friend bool operator==(const MovieBoxes&, const MovieBoxes&) = default;
};

// Reads the boxes of the movie readable from `fd` (positioned reads; the offset is untouched). Box sizes are
// untrusted: every box must lie inside its parent and the file, nesting stops at 12 levels, a movie box above
// 64 MiB is not read, and at most 100,000 boxes and 1,024 metadata items are visited. Nothing when the file
// has no movie box at top level or cannot be read; damage inside it is skipped with a warning.
[[nodiscard]] std::optional<MovieBoxes> read_movie_boxes(int fd);

}  // namespace tessary::media
