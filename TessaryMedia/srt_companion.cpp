/*
 * Finds the subtitle file beside a media file, reads a bounded part of it and turns its cues into
 * a sidecar with the camera telemetry written in their text. readSRTCompanion gets the path from
 * find_companion, compares file stamps before and after reading, trims the bytes to valid UTF-8
 * and hands them to parseSRTCompanion. The parser evens out line ends, looks for cue headers,
 * collects the lines below each one and lets add_telemetry pick values out of the stored text. A
 * companion that can't be used leaves an empty result, with a warning in the caller's list where
 * one applies, while a change during reading or a cancellation is an error.
 */
#include "TessaryMedia/srt_companion.hpp"

#include "TessaryMedia/media_source_identity.hpp"
#include "TessaryMedia/metadata_value_converters.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "platform/bounded_read.hpp"
#include "platform/open_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <cmath>

namespace tessary::media {
namespace {

// Anchored at both ends, so a line with anything but white space after the end time is no header.
// Digits are only counted here; srtMilliseconds refuses minutes or seconds above 59.
constexpr const char* kHeaderPattern =
    "^\\s*([0-9]{1,4}:[0-9]{2}:[0-9]{2}[,.][0-9]{3})\\s+-->\\s+([0-9]{1,4}:[0-9]{2}:[0-9]{2}[,.][0-9]{3})\\s*$";
// The name must begin the text or follow a bracket, white space, comma or semicolon, and the
// number must end at a similar boundary. "shutter: 1/250s" therefore doesn't match at all, rather
// than matching in part.
constexpr const char* kExposurePattern =
    "(?:^|[\\[\\s,;])shutter\\s*:\\s*([0-9]+(?:\\.[0-9]+)?)(?:/([0-9]+(?:\\.[0-9]+)?))?(?=\\s|\\]|,|;|$)";

// The tests compare the link, UTF-8 and prefix texts word for word.
constexpr const char* kLinkWarning = "A symbolic-link SRT companion was not read.";
constexpr const char* kUnreadableWarning = "An SRT companion could not be read.";
constexpr const char* kNotUTF8Warning = "The SRT companion is not valid UTF-8 and was not interpreted.";
constexpr const char* kPrefixWarning = "Only a bounded prefix of the SRT companion was inspected.";

// Gives an empty view for a line of nothing but spaces and tabs, which is how the parser
// recognises the blank line that ends a cue.
std::string_view trimmed_spaces_and_tabs(std::string_view line) {
    const auto begin = line.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    return line.substr(begin, line.find_last_not_of(" \t") - begin + 1);
}

// The returned views point into `normalized`, so the caller must keep that string alive and
// unchanged for as long as it uses the lines.
std::vector<std::string_view> split_lines(std::string_view text, std::string& normalized) {
    normalized.clear();
    normalized.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            normalized.push_back('\n');
            // Skips the line feed of a CR LF pair so that it counts as one line end. "a\r\n\rb"
            // becomes "a\n\nb": three lines, the middle one empty.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            normalized.push_back(text[i]);
        }
    }
    std::vector<std::string_view> lines;
    std::string_view rest = normalized;
    for (;;) {
        const auto end = rest.find('\n');
        // There is at least one line: empty text gives one empty line, and text ending in a line
        // feed gives an empty last one.
        lines.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return lines;
}

// A cue header's start and end, the start before the end.
std::optional<std::pair<std::int64_t, std::int64_t>> cue_header(std::string_view line) {
    if (line.find("-->") == std::string_view::npos) return std::nullopt;  // cheap test before the pattern
    const auto groups = regexCaptures(kHeaderPattern, line, true);
    if (!groups || groups->size() != 2) return std::nullopt;
    const auto start = srtMilliseconds((*groups)[0]);
    const auto end = srtMilliseconds((*groups)[1]);
    // A cue of no length is refused like a backwards one. The parser then treats the line as
    // ordinary text and moves on.
    if (!start || !end || *start >= *end) return std::nullopt;
    return std::pair{*start, *end};
}

// Each value is judged by itself: one that is absent or out of range leaves its field unset and
// the others stand. All of them carry the same identifier, such as "clip.srt:cue[1]".
void add_telemetry(SourceMetadataSidecarCue& cue, const std::string& identifier) {
    const SourceMetadataProvenance provenance{SourceMetadataProvenance::Origin::sidecar, identifier};
    const auto latitude = telemetryNumber("latitude", cue.text);
    const auto longitude = telemetryNumber("longitude", cue.text);
    // A location needs both coordinates; a latitude alone, or one of 95, sets nothing.
    if (latitude && longitude && *latitude >= -90 && *latitude <= 90 && *longitude >= -180 && *longitude <= 180)
        cue.location = {{*latitude, *longitude, std::nullopt, cue.text}, provenance};
    const auto iso = telemetryNumber("iso", cue.text);
    // Takes whole numbers only: 100.0 passes, 100.5 doesn't. The range test comes before the cast,
    // so the value fits the integer.
    if (iso && std::floor(*iso) == *iso && *iso >= 1 && *iso <= 10'000'000)
        cue.iso = {static_cast<std::int64_t>(*iso), provenance};
    const auto fnumber = telemetryNumber("fnum", cue.text);
    if (fnumber && *fnumber > 0 && *fnumber <= 256) cue.fNumber = {*fnumber, provenance};
    if (const auto exposure = telemetryExposureSeconds(cue.text)) cue.exposureSeconds = {*exposure, provenance};
}

// The bytes as text: a prefix may end inside a character, so up to three bytes are dropped to make it decode.
std::optional<std::string_view> decoded(std::string_view bytes, bool isPrefix) {
    for (int dropped = 0;; ++dropped) {
        if (utf8::is_valid(bytes)) return bytes;
        // A UTF-8 character has at most four bytes, so a cut one leaves at most three behind. More
        // bad bytes than that, or bad bytes in a complete file, mean the text isn't UTF-8.
        if (!isPrefix || dropped == 3 || bytes.empty()) return std::nullopt;
        bytes.remove_suffix(1);
    }
}

// An empty companion means none was found or the search was cancelled; find_companion's
// `cancelled` flag tells the two apart.
struct CandidateSearch {
    std::optional<std::filesystem::path> companion;
};

CandidateSearch find_companion(const std::filesystem::path& media, std::vector<std::string>& warnings,
                               std::stop_token stop, bool& cancelled) {
    for (const char* extension : {".srt", ".SRT"}) {
        if (stop.stop_requested()) {
            cancelled = true;
            return {};
        }
        std::filesystem::path candidate = media;
        // Swaps the last extension only: "a.b.mp4" leads to "a.b.srt".
        candidate.replace_extension(extension);
        struct stat link {};
        // lstat describes a link itself where stat would describe its target, so links can be
        // recognised and passed over.
        if (::lstat(candidate.c_str(), &link) != 0) continue;
        if (S_ISLNK(link.st_mode)) {
            struct stat target {};
            // A link gets a warning only if it leads to a regular file. A dangling link, or one to
            // a folder, is skipped silently.
            if (::stat(candidate.c_str(), &target) == 0 && S_ISREG(target.st_mode)) warnings.emplace_back(kLinkWarning);
            continue;
        }
        if (S_ISREG(link.st_mode)) return {candidate};
    }
    return {};
}

MediaRenderError changed_during_read() { return media_error(SourceMetadataError::changedDuringRead); }

}  // namespace

// Splits the text into four numbers and weighs them: "01:02:03.004" gives 1, 2, 3 and 4, so 3723 ×
// 1000 + 4 = 3723004.
std::optional<std::int64_t> srtMilliseconds(std::string_view text) {
    std::vector<std::int64_t> parts;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find_first_of(",.:");
        const std::string_view piece = rest.substr(0, end);
        if (!piece.empty()) {
            std::int64_t value = 0;
            const auto [stop, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
            // from_chars stops at the first character it can't use, so "0x" yields 0 with an x
            // left over; comparing the end pointer refuses such a piece.
            if (error != std::errc() || stop != piece.data() + piece.size() || value < 0) return std::nullopt;
            parts.push_back(value);
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    // These bounds also keep the sum below far inside 64 bits.
    if (parts.size() != 4 || parts[1] > 59 || parts[2] > 59 || parts[0] > 9999 || parts[3] > 999'999'999)
        return std::nullopt;
    return ((parts[0] * 3600 + parts[1] * 60 + parts[2]) * 1000) + parts[3];
}

std::optional<double> telemetryNumber(std::string_view name, std::string_view text) {
    // The name goes into the pattern as it is, so it must hold no characters special to regular
    // expressions. "[iso : 100]" captures "100", while "2.8mm" fails at the closing boundary.
    const std::string pattern =
        "(?:^|[\\[\\s,;])" + std::string(name) + "\\s*:\\s*([+-]?[0-9]+(?:\\.[0-9]+)?)(?=\\s|\\]|,|;|$)";
    const auto groups = regexCaptures(pattern, text, false);
    if (!groups || groups->empty()) return std::nullopt;
    return finite_decimal((*groups)[0]);
}

std::optional<double> telemetryExposureSeconds(std::string_view text) {
    const auto groups = regexCaptures(kExposurePattern, text, false);
    if (!groups || groups->size() != 2) return std::nullopt;
    const auto numerator = finite_decimal((*groups)[0]);
    if (!numerator || !(*numerator > 0)) return std::nullopt;
    double denominator = 1;
    // The second group is empty when there is no slash, and the divisor stays 1: "shutter: 2" is 2
    // seconds, "shutter: 1/250.0" is 0.004.
    if (!(*groups)[1].empty()) {
        const auto value = finite_decimal((*groups)[1]);
        if (!value || !(*value > 0)) return std::nullopt;
        denominator = *value;
    }
    const double seconds = *numerator / denominator;
    // Extreme operands can still divide to infinity or to zero, so the quotient is tested as well.
    if (!std::isfinite(seconds) || !(seconds > 0) || seconds > 3600) return std::nullopt;
    return seconds;
}

MediaResult<SourceMetadataSidecar> parseSRTCompanion(std::string_view text, const std::string& fileName, bool isPrefix,
                                                     std::stop_token stop) {
    const bool longer = text.size() > kSRTInspectedBytes;
    std::string normalized;
    // `lines` views `normalized`, which is why that string is declared first and left untouched
    // from here on.
    std::vector<std::string_view> lines = split_lines(utf8Prefix(text, kSRTInspectedBytes), normalized);
    const bool droppedLines = lines.size() > kSRTLineLimit;
    if (droppedLines) lines.resize(kSRTLineLimit);
    // True whenever the end of these lines may not be the end of the file; it decides below what
    // becomes of a last cue with no blank line after it.
    const bool bounded = isPrefix || droppedLines || longer;

    SourceMetadataSidecar sidecar{fileName, {}, bounded};
    std::size_t at = 0;
    while (at < lines.size()) {
        if (stop.stop_requested()) return std::unexpected(cancelled_error());
        // Moves past the line whether or not it is a header, so cue numbers, stray text and
        // refused headers are stepped over one at a time.
        const auto header = cue_header(lines[at++]);
        if (!header) continue;
        std::vector<std::string_view> kept;
        std::size_t used = 0;
        bool reachedEnd = true;
        for (; at < lines.size(); ++at) {
            if (trimmed_spaces_and_tabs(lines[at]).empty()) {
                reachedEnd = false;
                break;
            }
            // Keeps walking to the blank line after the text is full; stopping here would leave
            // the rest of this cue to be searched for headers.
            if (used >= kSRTCueTextLimit) {
                sidecar.isTruncated = true;
                continue;
            }
            const std::string_view part = utf8Prefix(lines[at], kSRTCueTextLimit - used);
            if (part.size() < lines[at].size()) sidecar.isTruncated = true;
            kept.push_back(part);
            // The extra one is the line feed that joins the parts: after a line of 700 bytes 701
            // are used and 323 remain. The test above keeps the subtraction from going below zero.
            used += part.size() + 1;
        }
        // In a bounded text a cue with no blank line after it may be incomplete, so it is dropped;
        // in a whole text it is kept. The cue limit is tested once a further header has been
        // found, so exactly 64 cues don't count as truncated.
        if ((reachedEnd && bounded) || sidecar.cues.size() == kSRTCueLimit) {
            sidecar.isTruncated = true;
            break;
        }
        std::string joined;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (i) joined += '\n';
            joined += kept[i];
        }
        SourceMetadataSidecarCue cue{header->first, header->second, std::string(utf8Prefix(joined, kSRTCueTextLimit))};
        // Cues are numbered from 1 in the order they are kept, whatever number the file gives
        // them. Telemetry is read from the shortened text, so values past its limit aren't seen.
        add_telemetry(cue, fileName + ":cue[" + std::to_string(sidecar.cues.size() + 1) + "]");
        sidecar.cues.push_back(std::move(cue));
    }
    return sidecar;
}

MediaResult<std::optional<SourceMetadataSidecar>> readSRTCompanion(const std::filesystem::path& media,
                                                                   std::vector<std::string>& warnings,
                                                                   std::stop_token stop) {
    bool cancelled = false;
    const CandidateSearch search = find_companion(media, warnings, stop, cancelled);
    if (cancelled) return std::unexpected(cancelled_error());
    if (!search.companion) return std::optional<SourceMetadataSidecar>{};
    const std::filesystem::path& path = *search.companion;

    // Anything but a change or a cancellation leaves a warning and no sidecar.
    const auto unreadable = [&]() -> MediaResult<std::optional<SourceMetadataSidecar>> {
        // Asked first, so a read that fails after a stop request is reported as cancelled and
        // leaves no warning.
        if (stop.stop_requested()) return std::unexpected(cancelled_error());
        warnings.emplace_back(kUnreadableWarning);
        return std::optional<SourceMetadataSidecar>{};
    };
    const auto first = media_source_stamp(path);
    if (!first) return unreadable();
    // O_NOFOLLOW makes the open fail if a link has taken the file's place since find_companion
    // looked.
    auto fd = platform::open_file(path, O_RDONLY | O_NOFOLLOW);
    if (!fd) return unreadable();
    const auto opened = media_source_stamp(fd->get());
    if (!opened) return unreadable();
    // Compares the opened file with the path stamped just before, to notice a replacement between
    // the two steps.
    if (*opened != *first) return std::unexpected(changed_during_read());

    std::string bytes;
    for (;;) {
        if (stop.stop_requested()) return std::unexpected(cancelled_error());
        // Reads up to one byte past the limit, which tells a file of exactly 262,144 bytes from a
        // longer one. After sixteen full chunks `want` is 1, and it can't reach 0 because the loop
        // ends once the limit is passed.
        const std::size_t want = std::min(kSRTChunkBytes, kSRTInspectedBytes + 1 - bytes.size());
        auto chunk = platform::read_bounded(fd->get(), want, path);
        if (!chunk) return unreadable();
        bytes += *chunk;
        if (chunk->size() < want || bytes.size() > kSRTInspectedBytes) break;
    }
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    // The descriptor shows changes to the file that was read; the path shows whether another file
    // now stands under that name. Both must match the first stamp.
    const auto after = media_source_stamp(fd->get());
    if (!after) return unreadable();
    const auto again = media_source_stamp(path);
    if (!again) return unreadable();
    if (*after != *first || *again != *first) return std::unexpected(changed_during_read());

    const bool isPrefix = bytes.size() > kSRTInspectedBytes || static_cast<std::uint64_t>(first->size) > bytes.size();
    // Cut before decoding, so that a character split by the limit is at the very end, where
    // decoded can drop it.
    if (bytes.size() > kSRTInspectedBytes) bytes.resize(kSRTInspectedBytes);
    const auto text = decoded(bytes, isPrefix);
    if (!text) {
        warnings.emplace_back(kNotUTF8Warning);
        return std::optional<SourceMetadataSidecar>{};
    }
    auto sidecar = TRY(parseSRTCompanion(*text, path.filename().string(), isPrefix, stop));
    // Covers each kind of shortening: bytes, lines, cues or the text of a single cue.
    if (sidecar.isTruncated) warnings.emplace_back(kPrefixWarning);
    return std::optional<SourceMetadataSidecar>(std::move(sidecar));
}

}  // namespace tessary::media
