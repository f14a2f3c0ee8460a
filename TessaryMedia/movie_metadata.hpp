#pragma once

#include "TessaryMedia/iso_bmff.hpp"
#include "TessaryMedia/source_metadata.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessary::media {

// Metadata item identifiers of movies, in the key space/key form ("udta/%A9mak", "mdta/" and the key as
// written), feeding the record's named fields, highest precedence first.
namespace movie_identifiers {
inline constexpr const char* kMake[] = {"mdta/com.apple.quicktime.make", "udta/%A9mak", "common/make"};
inline constexpr const char* kModel[] = {"mdta/com.apple.quicktime.model", "udta/%A9mod", "common/model"};
inline constexpr const char* kSoftware[] = {"mdta/com.apple.quicktime.software", "udta/%A9swr", "common/software",
                                            "itsk/%A9too"};
inline constexpr const char* kCreationDate[] = {"mdta/com.apple.quicktime.creationdate", "udta/%A9day",
                                                "common/creationDate"};
inline constexpr const char* kLocation[] = {"mdta/com.apple.quicktime.location.ISO6709", "udta/%A9xyz"};
inline constexpr const char* kOrientation[] = {"mdta/com.apple.quicktime.video-orientation"};
}  // namespace movie_identifiers

// The descriptive metadata of a movie: its first 128 metadata items as additional fields and named values,
// the movie header's creation date when no item gave one, and its first 16 tracks with their formats. What
// cannot be read becomes a warning; the warnings come de-duplicated and sorted. Fails only when cancelled.
[[nodiscard]] MediaResult<SourceMetadata> readAssetMetadata(const std::filesystem::path& path,
                                                            std::stop_token stop = {});

// The identifier of one item: its key space, "/", and its key (an atom's bytes outside printable ASCII, "%"
// and "/" percent-escaped; a keyed item's name as written).
[[nodiscard]] std::string metadata_item_identifier(const MovieMetadataItem& item);

// The collected (identifier, text) pairs into the record: every valid pair an additional field, and the named
// fields from the candidates in precedence order, each with its own warning when refused.
void applyMetadataItems(const std::vector<SourceMetadataTextItem>& items, SourceMetadata& record);

// The creation date of the movie as a whole: the text when it parses (under `identifier` when that is a valid
// line, else "AVAsset.creationDate.stringValue"), else the date (milliseconds since 1970, years 1 to 9999) in
// ISO 8601 with fraction under "AVAsset.creationDate.dateValue", without an offset.
[[nodiscard]] std::optional<SourceMetadataValue<SourceCaptureDate>> assetCreationDate(
    const std::optional<std::string>& text, std::optional<std::int64_t> unixMilliseconds,
    const std::optional<std::string>& identifier);

}  // namespace tessary::media
