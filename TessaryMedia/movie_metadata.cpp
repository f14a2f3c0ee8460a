/*
 * Builds one metadata record for a movie from two readings of the same file: its boxes, then its
 * demuxed streams. Box items are decoded to text and offered to the named fields in precedence
 * order; the movie header's time fills the creation date only if no item did. The open descriptor
 * then moves into the demuxer, and each box track is joined to its stream by track id. Most
 * problems end as warnings in the shared record, which are sorted and reduced to one of each at
 * the end, while cancellation discards the record.
 */
#include "TessaryMedia/movie_metadata.hpp"

#include "TessaryMedia/capture_date_location.hpp"
#include "TessaryMedia/metadata_value_converters.hpp"
#include "TessaryMedia/native_media_metadata.hpp"
#include "TessaryMedia/video_color_tags.hpp"
#include "base/utf8.hpp"
#include "platform/movie_input.hpp"
#include "platform/open_file.hpp"

#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <unicode/unistr.h>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/spherical.h>
}

namespace tessary::media {
namespace {

using Origin = SourceMetadataProvenance::Origin;

// Lists are cut to these sizes before any of their entries are used, so a preferred identifier at
// position 129 cannot win a field.
constexpr std::size_t kMovieItemLimit = 128;
constexpr std::size_t kTrackLimit = 16;
constexpr std::size_t kFormatLimit = 8;
// Seconds from 1904-01-01 (the movie header's epoch) to 1970-01-01.
constexpr std::int64_t kMovieEpochOffset = 2'082'844'800;

// These texts carry no item details, so repeated causes give equal strings and collapse into one
// warning when duplicates are removed.
constexpr const char* kItemsUnloadable = "Descriptive metadata could not be loaded; missing fields remain unknown.";
constexpr const char* kItemLimitReached = "Metadata item limit reached; some fields were not inspected.";
constexpr const char* kBadPair = "An empty, malformed or oversized descriptive metadata field was ignored.";
constexpr const char* kBadMovieValue = "An empty or oversized descriptive metadata value was ignored.";
constexpr const char* kBadDate = "A malformed capture date was ignored.";
constexpr const char* kBadLocation = "An unsupported or malformed ISO 6709 location was ignored.";
constexpr const char* kDateUnloadable = "The recorded creation date could not be loaded.";
constexpr const char* kTrackLimitReached = "Track limit reached; some tracks were not inspected.";
constexpr const char* kTrackFailed = "A track's descriptive properties could not be loaded.";
constexpr const char* kTracksUnloadable = "Track properties could not be inspected.";
constexpr const char* kFormatLimitReached = "Format description limit reached.";

// The first byte is the most significant: 01 02 gives 258, and no bytes give 0. At most 8 bytes
// fit; more would push the leading ones out. The cast to an unsigned byte keeps a char of 0x80 or
// above from sign-extending over the bits already gathered.
std::uint64_t big_endian(std::string_view bytes) {
    std::uint64_t value = 0;
    for (char c : bytes) value = value << 8 | std::uint8_t(c);
    return value;
}

// The value as text, for the data types that hold text (UTF-8, UTF-16 big-endian, classic user-data strings).
std::optional<std::string> item_text(const MovieMetadataItem& item) {
    // Invalid UTF-8 gives no text, and as item_number has no case for this type, read_items then
    // drops the item.
    if (item.dataType == 1) {
        if (!utf8::is_valid(item.value)) return std::nullopt;
        return item.value;
    }
    // An odd length would leave half a code unit at the end, so such a value is refused whole.
    if (item.dataType == 2 && item.value.size() % 2 == 0) {
        std::u16string units;
        // Each pair of bytes is combined by value, so the result does not depend on the host's
        // byte order: 00 41 becomes U+0041.
        for (std::size_t at = 0; at < item.value.size(); at += 2)
            units.push_back(char16_t(big_endian(std::string_view(item.value).substr(at, 2))));
        std::string text;
        // ICU replaces unpaired surrogates with U+FFFD, so the text is valid UTF-8 even when the
        // UTF-16 was not well formed.
        icu::UnicodeString(units.data(), std::int32_t(units.size())).toUTF8String(text);
        return text;
    }
    return std::nullopt;
}

// The value as a number, for the big-endian integer and float data types.
std::optional<PropertyNumber> item_number(const MovieMetadataItem& item) {
    const std::string_view bytes = item.value;
    const std::size_t size = bytes.size();
    const bool sized = size == 1 || size == 2 || size == 3 || size == 4 || size == 8;
    switch (item.dataType) {
    case 21:  // signed, any width
    case 65:
    case 66:
    case 67:
    case 74: {
        // This has to come before the shift is computed: an empty value would give a shift of 64,
        // which is undefined for a 64-bit integer.
        if (!sized) return std::nullopt;
        const std::uint64_t raw = big_endian(bytes);
        // Moves the value's own sign bit up to bit 63, so that the arithmetic shift back down
        // copies it into the upper bits. The single byte FE is shifted by 56 both ways and gives
        // -2; eight bytes need no shift.
        const unsigned shift = unsigned(64 - 8 * size);
        return PropertyNumber{std::int64_t(raw << shift) >> shift};
    }
    case 22:  // unsigned, any width
    case 75:
    case 76:
    case 77:
    case 78: {
        if (!sized) return std::nullopt;
        const std::uint64_t raw = big_endian(bytes);
        // Only an 8-byte value can get this large. It becomes a double, which may lose low digits
        // but keeps the size, where a cast to a signed integer would turn it negative.
        if (raw > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return PropertyNumber{double(raw)};
        return PropertyNumber{std::int64_t(raw)};
    }
    case 23:
        if (size != 4) return std::nullopt;
        // The bytes are read as the bit pattern of a float, not converted as a number; bit_cast
        // needs equal sizes, hence the narrowing to 32 bits first.
        return PropertyNumber{double(std::bit_cast<float>(std::uint32_t(big_endian(bytes))))};
    case 24:
        if (size != 8) return std::nullopt;
        return PropertyNumber{std::bit_cast<double>(big_endian(bytes))};
    default: return std::nullopt;
    }
}

// Phase one: the items as (identifier, text) pairs, then applied.
void read_items(const MovieBoxes& boxes, SourceMetadata& record) {
    std::vector<MovieMetadataItem> items = boxes.items;
    if (items.size() > kMovieItemLimit) {
        record.warnings.emplace_back(kItemLimitReached);
        items.resize(kMovieItemLimit);
    }
    std::vector<SourceMetadataTextItem> collected;
    for (const MovieMetadataItem& item : items) {
        std::string identifier = metadata_item_identifier(item);
        // Text is tried before number, and an item that yields neither, or a number without a text
        // form such as a NaN, is left out without a warning. The identifier is moved in one branch
        // only.
        if (auto text = item_text(item)) {
            collected.push_back({std::move(identifier), std::move(*text)});
        } else if (const auto number = item_number(item)) {
            if (auto numberText = metadataNumberText(*number))
                collected.push_back({std::move(identifier), std::move(*numberText)});
        }
    }
    // Applied in one call, because choosing by precedence needs all candidates at hand, not one
    // item at a time.
    applyMetadataItems(collected, record);
}

// Folds the numerator of the time base into the value so that the denominator alone is the
// timescale: 10 units of 1001/30000 become 10010/30000. An invalid base or an overflowing product
// gives no time.
std::optional<SourceMetadataTime> metadata_time(std::int64_t value, AVRational base) {
    if (base.num < 1 || base.den < 1) return std::nullopt;
    std::int64_t scaled = 0;
    if (__builtin_mul_overflow(value, std::int64_t(base.num), &scaled)) return std::nullopt;
    return SourceMetadataTime{scaled, base.den, 0};
}

// A fallback for tracks whose boxes name no handler; kinds other than video, audio and subtitle
// are reported as "meta".
const char* media_type_of(const AVStream* stream) {
    switch (stream->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO: return "vide";
    case AVMEDIA_TYPE_AUDIO: return "soun";
    case AVMEDIA_TYPE_SUBTITLE: return "sbtl";
    default: return "meta";
    }
}

// a, b, c, d, tx, ty of the display matrix (16.16 fixed point), the identity without one.
std::optional<std::vector<double>> metadata_transform(const AVStream* stream) {
    std::size_t size = 0;
    const auto* matrix =
        reinterpret_cast<const std::int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
    // A matrix too short for nine entries is treated like a missing one, since the indices below
    // reach up to 7.
    if (!matrix || size < 9 * sizeof(std::int32_t)) return std::vector<double>{1, 0, 0, 1, 0, 0};
    std::vector<double> values;
    // Indices 2, 5 and 8 form the third column of the 3 by 3 matrix and are left out. An entry of
    // 65536 becomes 1.0 and -65536 becomes -1.0.
    for (int index : {0, 1, 3, 4, 6, 7}) values.push_back(double(matrix[index]) / 65536.0);
    for (double value : values)
        if (!std::isfinite(value)) return std::nullopt;
    return values;
}

// The codec name comes from the track's sample entry, while the other properties come from the
// demuxer's stream parameters. Sizes below 1 and an unknown pixel format leave their fields unset.
SourceMetadataVideoFormat first_video_format(const AVStream* stream, FourCC entry, const std::string& identifier) {
    const AVCodecParameters* codec = stream->codecpar;
    SourceMetadataVideoFormat format{.codec = codecName(entry), .provenance = {Origin::avFoundation, identifier}};
    if (codec->width >= 1) format.encodedWidth = codec->width;
    if (codec->height >= 1) format.encodedHeight = codec->height;
    format.colorPrimaries = color_primaries_tag(codec->color_primaries);
    format.transferFunction = transfer_function_tag(codec->color_trc);
    format.yCbCrMatrix = ycbcr_matrix_tag(codec->color_space);
    // The descriptor is null for an unknown pixel format, so it is tested before use. The depth of
    // the first component stands for the whole format.
    if (const AVPixFmtDescriptor* pixels = av_pix_fmt_desc_get(AVPixelFormat(codec->format));
        pixels && pixels->nb_components > 0 && pixels->comp[0].depth >= 1 && pixels->comp[0].depth <= 64)
        format.bitsPerComponent = pixels->comp[0].depth;
    // Two separate tests, so that an unspecified range leaves the field unset rather than false.
    if (codec->color_range == AVCOL_RANGE_JPEG) format.fullRange = true;
    if (codec->color_range == AVCOL_RANGE_MPEG) format.fullRange = false;
    std::size_t size = 0;
    const auto* spherical =
        reinterpret_cast<const AVSphericalMapping*>(av_stream_get_side_data(stream, AV_PKT_DATA_SPHERICAL, &size));
    // The size is checked before the projection is read; projections other than equirectangular
    // leave the kind unset.
    if (spherical && size >= sizeof(AVSphericalMapping) && spherical->projection == AV_SPHERICAL_EQUIRECTANGULAR)
        format.projectionKind = "Equirectangular";
    return format;
}

SourceMetadataTrack read_metadata_track(const MovieTrackBoxes& boxes, const AVStream* stream,
                                        std::vector<std::string>& warnings) {
    // Also the prefix of the format identifiers below, so a format can be traced to its track. The
    // id gets the same signed cast as trackID, which keeps the two in agreement.
    const std::string identifier = "AVAssetTrack[" + std::to_string(std::int32_t(boxes.trackID)) + "]";
    SourceMetadataTrack track{.trackID = std::int32_t(boxes.trackID),
                              .mediaType = boxes.handlerType ? codecName(boxes.handlerType) : media_type_of(stream),
                              .provenance = {Origin::avFoundation, identifier}};
    // A missing start counts as 0 and a negative one is raised to 0, so -1024 is reported as 0. A
    // missing or negative duration is instead left unset.
    const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : std::max<std::int64_t>(0, stream->start_time);
    track.start = metadata_time(start, stream->time_base);
    if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0)
        track.duration = metadata_time(stream->duration, stream->time_base);
    // The handler from the boxes has priority in this decision, so a stream the demuxer calls
    // video still stops here if its handler says otherwise.
    if (track.mediaType != "vide") return track;

    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
        // Divides in double and then rounds to single precision, so 30000/1001 is stored as about
        // 29.9700298 rather than with full double digits.
        const double nominal = double(float(double(rate.num) / rate.den));
        if (std::isfinite(nominal) && nominal > 0) track.nominalFrameRate = nominal;
    }
    if (const AVRational fastest = stream->r_frame_rate; fastest.num > 0 && fastest.den > 0) {
        // One frame at the fastest rate, in the track's own timescale when it divides exactly.
        const std::int64_t timescale = stream->time_base.num == 1 ? stream->time_base.den : 0;
        // With a timescale of 600, 30/1 frames per second divides evenly and gives 20/600. For
        // 30000/1001, 600 * 1001 leaves a remainder of 600, so the duration is 1001/30000. The
        // 64-bit timescale keeps the product from overflowing.
        if (timescale > 0 && (timescale * fastest.den) % fastest.num == 0)
            track.minimumFrameDuration =
                SourceMetadataTime{timescale * fastest.den / fastest.num, std::int32_t(timescale), 0};
        else
            track.minimumFrameDuration = SourceMetadataTime{fastest.den, fastest.num, 0};
    }
    track.preferredTransform = metadata_transform(stream);
    const AVColorTransferCharacteristic transfer = stream->codecpar->color_trc;
    // True for the PQ and HLG transfer functions; an unspecified transfer therefore counts as not
    // declaring HDR.
    track.declaresHDR = transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67;

    std::vector<FourCC> entries = boxes.sampleEntries;
    if (entries.size() > kFormatLimit) {
        warnings.emplace_back(kFormatLimitReached);
        entries.resize(kFormatLimit);
    }
    // The demuxer describes the first format fully; later ones are known by their codec alone.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The index is the entry's position in the sample entry list, so it stays meaningful after
        // the list has been cut.
        const std::string formatIdentifier = identifier + ".formatDescriptions[" + std::to_string(i) + "]";
        if (i == 0)
            track.formats.push_back(first_video_format(stream, entries[0], formatIdentifier));
        else
            track.formats.push_back(
                {.codec = codecName(entries[i]), .provenance = {Origin::avFoundation, formatIdentifier}});
    }
    return track;
}

void read_tracks(const MovieBoxes& boxes, const AVFormatContext* format, SourceMetadata& record,
                 const std::stop_token& stop) {
    std::vector<MovieTrackBoxes> tracks = boxes.tracks;
    if (tracks.size() > kTrackLimit) {
        record.warnings.emplace_back(kTrackLimitReached);
        tracks.resize(kTrackLimit);
    }
    for (const MovieTrackBoxes& track : tracks) {
        // Leaves with only some tracks read; readAssetMetadata checks the same token afterwards
        // and drops the record.
        if (stop.stop_requested()) return;
        const AVStream* stream = nullptr;
        // The search ends at the first stream with the track's id. Attached pictures are passed
        // over even when their id matches.
        for (unsigned i = 0; i < format->nb_streams && !stream; ++i)
            if (format->streams[i]->id == int(track.trackID) &&
                !(format->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
                stream = format->streams[i];
        // A track without a stream costs a warning and is skipped, so the tracks after it are
        // still read.
        if (!stream) {
            record.warnings.emplace_back(kTrackFailed);
            continue;
        }
        record.tracks.push_back(read_metadata_track(track, stream, record.warnings));
    }
}

// Offers one candidate to a field. The first that parses wins, and a refused one leaves the field
// empty for the next in line. A null refusal text means a failed parse is not reported.
template <class T, class Parse> void take_candidate(std::optional<SourceMetadataValue<T>>& field,
                                                    const SourceMetadataTextItem& item, const std::string& cleaned,
                                                    Parse parse, const char* refusal, SourceMetadata& record) {
    // Comes before parsing, so once a field is filled, a malformed candidate of lower precedence
    // adds no refusal warning.
    if (field) return;
    if (auto value = parse(cleaned))
        field = SourceMetadataValue<T>{std::move(*value), {Origin::avFoundation, item.identifier}};
    else if (refusal)
        record.warnings.emplace_back(refusal);
}

// A decimal integer with an optional sign, nothing else, within 64 bits.
std::optional<std::int64_t> decimal_integer(std::string_view text) {
    // std::from_chars accepts a leading minus but not a plus, so the plus has to go first.
    if (text.starts_with('+')) text.remove_prefix(1);
    const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone can still exceed 64 bits: 9223372036854775808 is reported as out of range and
    // refused.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string metadata_item_identifier(const MovieMetadataItem& item) {
    // Returned without escaping, so these keys match the table entries exactly as the file spells
    // them.
    if (item.keySpace == "mdta") return "mdta/" + item.key;
    std::string identifier = item.keySpace + "/";
    for (char c : item.key) {
        // As a signed char, the byte A9 would be negative and print as FFFFFFA9 instead of A9.
        const auto byte = static_cast<unsigned char>(c);
        // The key bytes A9 6D 61 6B become "%A9mak", the form the identifier tables use. Escaping
        // "%" and "/" as well keeps an escaped byte distinct from literal text, and a key from its
        // key space. A space is escaped too.
        if (byte <= 0x20 || byte >= 0x7F || c == '%' || c == '/') {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            identifier += escape;
        } else {
            identifier += c;
        }
    }
    return identifier;
}

void applyMetadataItems(const std::vector<SourceMetadataTextItem>& items, SourceMetadata& record) {
    // Holds pointers into the caller's list, which therefore must not change while this function
    // runs.
    std::vector<const SourceMetadataTextItem*> kept;
    for (const SourceMetadataTextItem& item : items) {
        if (!isValidMetadataLine(item.identifier) || !isValidMetadataText(item.value)) {
            record.warnings.emplace_back(kBadPair);
            continue;
        }
        // The additional field gets the value as it came, while the named fields below work on the
        // cleaned text. A value that a named field refuses is still listed here.
        kept.push_back(&item);
        record.additionalFields.push_back({item.value, {Origin::avFoundation, item.identifier}});
    }
    const auto text = [](const std::string& cleaned) { return std::optional<std::string>(cleaned); };
    // Values outside 1 to 8 are refused without a warning, since the call below passes no refusal
    // text.
    const auto orientation = [](const std::string& cleaned) -> std::optional<std::int64_t> {
        const auto value = decimal_integer(cleaned);
        if (!value || *value < 1 || *value > 8) return std::nullopt;
        return value;
    };
    // Each field in precedence order of its identifiers; among items of one identifier, the earlier first.
    const auto walk = [&](auto&& identifiers, auto&& take) {
        for (const char* identifier : identifiers)
            for (const SourceMetadataTextItem* item : kept) {
                if (item->identifier != identifier) continue;
                const auto cleaned = cleanedMetadataText(item->value);
                // Cleaning runs before the field is looked at, so an unusable value is reported
                // even when a better candidate has already filled the field.
                if (!cleaned) {
                    record.warnings.emplace_back(kBadMovieValue);
                    continue;
                }
                take(*item, *cleaned);
            }
    };
    using namespace movie_identifiers;
    walk(kMake, [&](auto& item, auto& v) { take_candidate(record.cameraMake, item, v, text, nullptr, record); });
    walk(kModel, [&](auto& item, auto& v) { take_candidate(record.cameraModel, item, v, text, nullptr, record); });
    walk(kSoftware, [&](auto& item, auto& v) { take_candidate(record.software, item, v, text, nullptr, record); });
    // A malformed date under the first identifier is reported, and the next identifier may still
    // supply the field. Locations work the same way.
    walk(kCreationDate, [&](auto& item, auto& v) {
        take_candidate(record.creationDate, item, v, SourceCaptureDate::parse, kBadDate, record);
    });
    walk(kLocation, [&](auto& item, auto& v) {
        take_candidate(record.location, item, v, SourceLocation::parseISO6709, kBadLocation, record);
    });
    walk(kOrientation,
         [&](auto& item, auto& v) { take_candidate(record.imageOrientation, item, v, orientation, nullptr, record); });
}

// Prefers the text, since it may carry a time zone. Text that does not parse falls through to the
// milliseconds without a warning.
std::optional<SourceMetadataValue<SourceCaptureDate>> assetCreationDate(const std::optional<std::string>& text,
                                                                        std::optional<std::int64_t> unixMilliseconds,
                                                                        const std::optional<std::string>& identifier) {
    if (text)
        if (auto date = SourceCaptureDate::parse(*text))
            return SourceMetadataValue<SourceCaptureDate>{
                std::move(*date),
                {Origin::avFoundation, identifier && isValidMetadataLine(*identifier)
                                           ? *identifier
                                           : std::string("AVAsset.creationDate.stringValue")}};
    // Years 1 to 9999 of the Gregorian calendar.
    constexpr std::int64_t kFirst = -62'135'596'800'000, kEnd = 253'402'300'800'000;
    // The upper bound is the first instant of year 10000 and is excluded, so the last accepted
    // value is 9999-12-31T23:59:59.999Z.
    if (!unixMilliseconds || *unixMilliseconds < kFirst || *unixMilliseconds >= kEnd) return std::nullopt;
    // Formatting and parsing again gives this date the same shape as one taken from text.
    auto date = SourceCaptureDate::parse(iso8601_utc_text(*unixMilliseconds, true));
    if (!date) return std::nullopt;
    // The "Z" just written was parsed as an offset of 0, but a bare instant does not tell the
    // local zone, so the offset is cleared again.
    date->timeZoneOffsetMinutes.reset();
    return SourceMetadataValue<SourceCaptureDate>{std::move(*date),
                                                  {Origin::avFoundation, "AVAsset.creationDate.dateValue"}};
}

MediaResult<SourceMetadata> readAssetMetadata(const std::filesystem::path& path, std::stop_token stop) {
    SourceMetadata record;
    auto fd = platform::open_file(path, O_RDONLY);
    // Boxes are read while the descriptor is still owned here. A file that cannot be opened is
    // treated like one without readable boxes: warnings, not an error.
    const std::optional<MovieBoxes> boxes = fd ? read_movie_boxes(fd->get()) : std::nullopt;
    if (stop.stop_requested()) return std::unexpected(cancelled_error());

    if (boxes) {
        // Has to run before the creation date is tested below, because an item's date takes
        // precedence over the header's.
        read_items(*boxes, record);
        record.warnings.insert(record.warnings.end(), boxes->warnings.begin(), boxes->warnings.end());
    } else {
        record.warnings.emplace_back(kItemsUnloadable);
    }

    if (!record.creationDate) {
        if (!boxes) {
            record.warnings.emplace_back(kDateUnloadable);
        } else if (boxes->creationTime > 0 && boxes->creationTime < std::uint64_t(1) << 40) {
            // The time is above 0 and below 2^40, so neither the cast nor the product with 1000
            // can overflow. A header time of 3797411696 gives 1714566896, which is
            // 2024-05-01T12:34:56Z; a time before 1970 comes out negative.
            const std::int64_t unixSeconds = std::int64_t(boxes->creationTime) - kMovieEpochOffset;
            record.creationDate = assetCreationDate(std::nullopt, unixSeconds * 1000, std::nullopt);
        }
    }

    if (boxes && fd) {
        // Ownership of the descriptor moves into the input, so nothing after this may use fd.
        auto input = platform::MovieInput::open(std::move(*fd), path, stop);
        // Checked before the result is examined, so an opening cut short by cancellation is not
        // recorded as unreadable tracks.
        if (stop.stop_requested()) return std::unexpected(cancelled_error());
        if (input)
            read_tracks(*boxes, input->format(), record, stop);
        else
            record.warnings.emplace_back(kTracksUnloadable);
    } else {
        record.warnings.emplace_back(kTracksUnloadable);
    }

    // Catches a stop during the track loop, which returns early without reporting it.
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    // std::unique removes only neighbouring duplicates, so the warnings have to be sorted first.
    std::sort(record.warnings.begin(), record.warnings.end());
    record.warnings.erase(std::unique(record.warnings.begin(), record.warnings.end()), record.warnings.end());
    return record;
}

}  // namespace tessary::media
