/*
 * Turns a library item into the short texts shown about it, leaving out what the item does not
 * record. Most of the longer texts are built the same way: parts are gathered in a vector in
 * display order and joined at the end, so an absent fact leaves no stray separator. Capture dates
 * are parsed by regex, turned into milliseconds since 1970 and formatted by ICU, with the recorded
 * text as the fallback when parsing fails. Video tracks are first turned into lines and then
 * grouped by comparing those lines. The functions keep no state between calls apart from constant
 * tables and patterns built on first use.
 */
#include "TessaryApp/library/models/library_source_facts.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "TessaryApp/kit/models/editor_style_text.hpp"
#include "TessaryApp/library/models/picture_search_offer.hpp"

namespace tessary::app {
namespace {

// Two decimals (or `digits`) in the C locale with the trailing zeros and point cut.
std::string trimmed_decimal(double value, int digits) {
    char buffer[64];
    // snprintf writes a point whatever the locale: the program never sets LC_NUMERIC.
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    std::string text = buffer;
    // Text without a point must leave here: with no digits after the point, 100 prints as "100"
    // and the loop below would cut it to "1".
    if (text.find('.') == std::string::npos) return text;
    while (text.ends_with('0')) text.pop_back();
    // 25 prints as "25.00", loses its zeros to become "25." and then its point; 0.004 prints as
    // "0.00" and ends as "0".
    if (text.ends_with('.')) text.pop_back();
    return text;
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    // The separator goes in only once the text has content, so it never leads the result.
    for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
    return text;
}

// Milliseconds since 1970 of a wall-clock time read as UTC, less the offset; none for a day or time that does
// not exist.
std::optional<double> utc_milliseconds(const std::smatch& match, int offsetMinutes) {
    using namespace std::chrono;
    // Both patterns that fill the match hold the date and time in groups 1 to 6 as two or four
    // digits, so stoi always gets a number that fits. A new pattern must keep this numbering.
    const auto number = [&](int group) { return std::stoi(match[group].str()); };
    const year_month_day date{year(number(1)), month(unsigned(number(2))), day(unsigned(number(3)))};
    const int hour = number(4), minute = number(5), second = number(6);
    // The patterns check digits only, so 30 February or hour 24 is caught here. A leap second
    // written as 60 is refused too.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    // The offset is subtracted because local time runs ahead of UTC by it: 14:03:59 at +02:00, an
    // offset of 120, gives 12:03:59 UTC.
    const auto instant = sys_days(date) + hours(hour) + minutes(minute) + seconds(second) - minutes(offsetMinutes);
    return double(duration_cast<milliseconds>(instant.time_since_epoch()).count());
}

// Takes ownership of `zone` on both paths, so callers must pass a zone of their own and not delete
// it. An empty locale means ICU's default one.
std::string formatted(double milliseconds, const std::string& locale, icu::TimeZone* zone) {
    const icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, where));
    // Without a formatter nothing adopts the zone, so it is deleted here and the text is empty.
    if (!format) {
        delete zone;
        return {};
    }
    // From here the formatter owns the zone and frees it with itself.
    format->adoptTimeZone(zone);
    icu::UnicodeString text;
    format->format(milliseconds, text);
    std::string out;
    return text.toUTF8String(out);
}

// The caller owns the new zone; here it goes straight into `formatted`, which takes it over.
icu::TimeZone* utc_zone() { return icu::TimeZone::createTimeZone(icu::UnicodeString("UTC")); }

// The lines of one video track's formats, then its HDR flag.
std::vector<std::string> track_lines(const media::SourceMetadataTrack& track) {
    // Codes missing from these two tables are not dropped: they appear as the file recorded them.
    static const std::map<std::string, std::string> codecs = {
        {"avc1", "H.264"}, {"hvc1", "HEVC"}, {"hev1", "HEVC"}, {"jpeg", "JPEG"}};
    static const std::map<std::string, std::string> colours = {{"ITU_R_709_2", "Rec. 709"},
                                                               {"ITU_R_2020", "Rec. 2020"},
                                                               {"ITU_R_2100_HLG", "HLG"},
                                                               {"SMPTE_ST_2084_PQ", "PQ"}};
    std::vector<std::string> lines;
    for (const media::SourceMetadataVideoFormat& format : track.formats) {
        const auto codec = codecs.find(format.codec);
        lines.push_back("Format: " + (codec == codecs.end() ? format.codec : codec->second));
        std::vector<std::string> names;
        // Primaries come before the transfer function, and a name already listed is skipped: Rec.
        // 709 for both shows once, while Rec. 2020 with PQ shows as "Rec. 2020 · PQ".
        for (const std::optional<std::string>& value : {format.colorPrimaries, format.transferFunction}) {
            if (!value) continue;
            const auto known = colours.find(*value);
            std::string name = known == colours.end() ? *value : known->second;
            if (std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
        }
        if (!names.empty()) lines.push_back("Color: " + joined(names, " · "));
        if (format.bitsPerComponent)
            lines.push_back("Color depth: " + std::to_string(*format.bitsPerComponent) + "-bit");
        if (format.logTransferFunction) lines.push_back("Recorded log transfer: " + *format.logTransferFunction);
    }
    // The flag has three states: unset adds no line, while a recorded false says "No".
    if (track.declaresHDR) lines.push_back(std::string("HDR video: ") + (*track.declaresHDR ? "Yes" : "No"));
    return lines;
}

// The video tracks' lines: tracks with equal lines share one group; several groups each get a heading.
std::vector<std::string> video_track_lines(const std::vector<media::SourceMetadataTrack>& tracks) {
    // The tracks that produced the same lines, with their ids in the order the tracks were met.
    struct Group {
        std::vector<std::int32_t> ids;
        std::vector<std::string> lines;
    };
    std::vector<Group> groups;
    for (const media::SourceMetadataTrack& track : tracks) {
        if (track.mediaType != "vide") continue;
        std::vector<std::string> lines = track_lines(track);
        // The finished lines are compared, not the formats, so tracks that differ only in
        // something not shown still share a group.
        const auto same = std::ranges::find_if(groups, [&](const Group& group) { return group.lines == lines; });
        if (same != groups.end())
            same->ids.push_back(track.trackID);
        else
            groups.push_back({{track.trackID}, std::move(lines)});
    }
    // Silent groups must go before the groups are counted: a described track beside a bare one
    // then counts as one group and gets no heading.
    std::erase_if(groups, [](const Group& group) { return group.lines.empty(); });
    // A single group needs no heading to tell it apart. With no group at all the code below
    // returns an empty list.
    if (groups.size() == 1) return groups.front().lines;
    std::vector<std::string> lines;
    for (const Group& group : groups) {
        std::vector<std::string> ids;
        for (const std::int32_t id : group.ids) ids.push_back(std::to_string(id));
        // Tracks 1 and 3 with equal lines beside a different track give the heading "Video tracks
        // 1, 3".
        lines.push_back(std::string("Video ") + (group.ids.size() == 1 ? "track " : "tracks ") + joined(ids, ", "));
        lines.insert(lines.end(), group.lines.begin(), group.lines.end());
    }
    return lines;
}

}  // namespace

std::string frame_rate_text(double framesPerSecond) { return trimmed_decimal(framesPerSecond, 2) + " fps"; }

// None without a content hash, for a dual fisheye original, or while the file is missing or
// changed. `size_key` tries this key first and relies on the empty result to fall back.
std::optional<std::string> poster_key(const project::LibraryItem& item) {
    const model::Asset& asset = item.asset;
    if (!asset.contentHash || asset.projection == "insta360_dual_fisheye" || item.state == "missing" ||
        item.state == "sourceChanged")
        return std::nullopt;
    return asset.id + "#" + *asset.contentHash + "#" + asset.projection.value_or("flat");
}

std::optional<std::string> size_key(const project::LibraryItem& item) {
    // A missing or changed source, or a camera original, has no poster key but still gets the
    // shorter key as long as its hash is known.
    if (std::optional<std::string> key = poster_key(item)) return key;
    if (!item.asset.contentHash) return std::nullopt;
    return item.asset.id + "#" + *item.asset.contentHash;
}

std::string capture_date_text(const media::SourceCaptureDate& date, const std::string& locale,
                              const std::string& timeZone) {
    // The match holds iterators into the searched string, which is safe to read here because both
    // strings belong to `date` and outlive it.
    std::smatch match;
    if (date.iso8601UTC) {
        // An internet date-time, with or without its fraction of a second.
        static const std::regex internet(
            R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.\d+)?([Zz]|([+-])(\d{2}):(\d{2}))$)");
        // Once a UTC text is present it alone decides: if it cannot be read, the raw text is
        // returned as it stands, without trying the wall-clock pattern on it.
        if (!std::regex_match(*date.iso8601UTC, match, internet)) return date.rawValue;
        int offset = 0;
        // Group 8 is the sign and stays unmatched for "Z", leaving the offset at 0. For "-07:30"
        // the result is -(7 × 60 + 30) = -450 minutes.
        if (match[8].matched)
            offset = (match[8].str() == "-" ? -1 : 1) * (std::stoi(match[9].str()) * 60 + std::stoi(match[10].str()));
        const std::optional<double> instant = utc_milliseconds(match, offset);
        if (!instant) return date.rawValue;
        // The zone is created after the early returns, so none of them has to free it. ICU answers
        // an unknown name with a zone that behaves as GMT.
        icu::TimeZone* zone = timeZone.empty() ? icu::TimeZone::createDefault()
                                               : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone));
        return formatted(*instant, locale, zone);
    }
    // No zone recorded: the camera's wall clock, shown as it was recorded whatever the user's zone.
    static const std::regex recorded(R"(^(\d{4})[-:](\d{2})[-:](\d{2})[T ](\d{2}):(\d{2}):(\d{2})(?:\.\d+)?$)");
    if (!std::regex_match(date.rawValue, match, recorded)) return date.rawValue;
    // Reading with offset 0 and formatting in UTC cancel out, so 14:03 stays 14:03 in whatever
    // zone the user is.
    const std::optional<double> instant = utc_milliseconds(match, 0);
    return instant ? formatted(*instant, locale, utc_zone()) : date.rawValue;
}

std::string file_details(const project::LibraryItem& item, const std::string& locale, const std::string& timeZone) {
    // An analysis alone is not enough: without the companion identity its metadata counts as not
    // read yet.
    if (!item.analysis || !item.analysis->metadataCompanionIdentity) return "File details aren’t ready yet.";
    const media::SourceMetadata& metadata = item.analysis->metadata;
    std::vector<std::string> lines;
    if (std::optional<std::string> camera = metadata.cameraName()) {
        const auto first = camera->find_first_not_of(" \t\r\n\v\f");
        const auto last = camera->find_last_not_of(" \t\r\n\v\f");
        // A name of nothing but white space finds no first character and adds no line. The label
        // says "model" whenever a model is recorded, else "make".
        if (first != std::string::npos)
            lines.push_back(std::string(metadata.cameraModel ? "Camera model" : "Camera make") + ": " +
                            camera->substr(first, last - first + 1));
    }
    if (metadata.creationDate) {
        // The suffix about the time zone depends on the UTC text being present, not on whether it
        // could be parsed.
        const media::SourceCaptureDate& date = metadata.creationDate->value;
        lines.push_back("Capture date: " + capture_date_text(date, locale, timeZone) +
                        (date.iso8601UTC ? "" : " (time zone unspecified)"));
    }
    if (metadata.software) lines.push_back("Software: " + metadata.software->value);
    if (metadata.location) {
        // Five decimals keep the text short: the widest valid pair, -90.00000 and -180.00000, fits
        // well within the buffer.
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, "Recorded location: %.5f, %.5f", metadata.location->value.latitude,
                      metadata.location->value.longitude);
        lines.push_back(buffer);
    }
    const std::vector<std::string> tracks = video_track_lines(metadata.tracks);
    lines.insert(lines.end(), tracks.begin(), tracks.end());
    if (metadata.sidecar) {
        const std::size_t cues = metadata.sidecar->cues.size();
        lines.push_back("Companion file: " + std::to_string(cues) + (cues == 1 ? " sample" : " samples") +
                        (metadata.sidecar->isTruncated ? " (limited sample)" : ""));
    }
    // One warning is recognised by its exact text and reworded; if the reader's wording changes,
    // the new text shows unaltered like the other warnings.
    for (const std::string& warning : metadata.warnings)
        lines.push_back(warning ==
                                "Camera-native stitching, pairing and vendor telemetry are not decoded by this "
                                "metadata reader."
                            ? "Camera stitching, pairing and telemetry details aren’t available here."
                            : warning);
    return lines.empty() ? "No additional file details." : joined(lines, "\n");
}

std::string source_facts(const project::LibraryItem& item, std::optional<std::int64_t> fileSize) {
    const model::Asset& asset = item.asset;
    std::vector<std::string> parts;
    parts.push_back(asset.kind == "image" ? "Still image" : EditorStyle::preciseClock(asset.duration.seconds()));
    parts.push_back(std::to_string(asset.width) + " × " + std::to_string(asset.height));
    if (item.analysis) {
        // The first video track decides: the loop ends there even when its rate is absent or
        // unusable, so a later track's rate is never shown instead. Sound tracks before it are
        // passed over.
        for (const media::SourceMetadataTrack& track : item.analysis->metadata.tracks) {
            if (track.mediaType != "vide") continue;
            if (const std::optional<double> rate = track.nominalFrameRate; rate && std::isfinite(*rate) && *rate > 0)
                parts.push_back(frame_rate_text(*rate));
            break;
        }
    }
    // A count of zero is left out just like an unknown one.
    if (item.shotCount && *item.shotCount > 0)
        parts.push_back(*item.shotCount == 1 ? "1 shot" : std::to_string(*item.shotCount) + " shots");
    // A size passed in for a source without a content hash is ignored, since such a source has no
    // size key.
    if (fileSize && size_key(item)) parts.push_back(byte_count_text(*fileSize));
    if (item.analysis)
        if (std::optional<std::string> camera = item.analysis->metadata.cameraName()) parts.push_back(*camera);
    return joined(parts, " · ");
}

std::optional<std::string> source_notice(const project::LibraryItem& item) {
    if (item.state != "missing" && item.state != "sourceChanged") return std::nullopt;
    // The hash is checked before the state, so a source without one gets the same advice whether
    // it is missing or changed.
    if (!item.asset.contentHash) return "This file can’t be opened. Add it again when it’s available.";
    if (item.state == "sourceChanged") return "This file has changed. Choose Locate Source to reconnect the original.";
    return "This file can’t be opened. Choose Locate Source to reconnect it.";
}

std::optional<std::string> prepared_name(const project::LibraryItem& item,
                                         const std::vector<project::LibraryItem>& items) {
    if (!item.preparedAssetId) return std::nullopt;
    // The first item with the linked id wins; an id that matches nothing gives no name, just like
    // an item without a link.
    for (const project::LibraryItem& other : items)
        if (other.asset.id == *item.preparedAssetId) return other.title ? *other.title : other.asset.fileDisplayName();
    return std::nullopt;
}

}  // namespace tessary::app
