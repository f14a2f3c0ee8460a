/*
 * Turns date and location texts into checked values, and formats instants as UTC text. Both
 * parsers clean the text and bound its length, match all of it against an anchored pattern, then
 * convert the captured groups and check their ranges, giving nothing at the first step that fails.
 * The patterns fix only the shape, so month 13 or latitude 95 passes them and is stopped by the
 * checks that follow. Each result keeps the cleaned text beside the values derived from it.
 */
#include "TessaryMedia/capture_date_location.hpp"

#include "TessaryMedia/metadata_value_converters.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace tessary::media {
namespace {

// Dates and locations are short; a longer text is not one.
constexpr std::size_t kParsedTextLimit = 128;

// The back reference makes both date separators the same: 2024-05-01 and 2024:05:01 match,
// 2024-05:01 does not. The separator is itself a group, so the month is g[2] and not g[1].
constexpr const char* kDatePattern =
    "^([0-9]{4})([-:])([0-9]{2})\\2([0-9]{2})[T ]([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\\.([0-9]{1,9}))?"
    "(Z|[+-][0-9]{2}:?[0-9]{2})?$";
constexpr const char* kLocationPattern =
    "^([+-][0-9]{2}(?:\\.[0-9]+)?)([+-][0-9]{3}(?:\\.[0-9]+)?)([+-][0-9]+(?:\\.[0-9]+)?)?/$";

std::optional<std::string> cleaned_short_text(std::string_view text) {
    auto cleaned = cleanedMetadataText(text);
    if (!cleaned || cleaned->size() > kParsedTextLimit) return std::nullopt;
    return cleaned;
}

// The whole text must be digits that fit an int; an empty text fails too. Leading zeros are
// harmless, "08" is 8.
std::optional<int> decimal(std::string_view digits) {
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The zone's offset in minutes east of UTC, within ±14:00; nothing for a malformed or larger offset.
std::optional<std::int64_t> zone_offset(const std::string& zone) {
    if (zone == "Z") return 0;
    std::string digits;
    // `zone` must not be empty, as substr(1) would throw; parse returns before this call when
    // there is no zone.
    for (char c : zone.substr(1))
        if (c != ':') digits.push_back(c);
    if (digits.size() != 4) return std::nullopt;
    const auto hours = decimal(std::string_view(digits).substr(0, 2));
    const auto minutes = decimal(std::string_view(digits).substr(2, 2));
    if (!hours || !minutes || *hours > 14 || *minutes > 59 || (*hours == 14 && *minutes != 0)) return std::nullopt;
    // The sign applies to hours and minutes together: "-03:30" is -(3 × 60 + 30) = -210.
    const std::int64_t sign = zone.front() == '-' ? -1 : 1;
    return sign * (*hours * 60 + *minutes);
}

}  // namespace

std::string iso8601_utc_text(std::int64_t unixMilliseconds, bool fractional) {
    using namespace std::chrono;
    const sys_time<milliseconds> instant{milliseconds(unixMilliseconds)};
    // Rounding down, not toward zero, keeps the time of day positive before 1970: -1 ms falls on
    // 1969-12-31 at 23:59:59.999.
    const sys_days day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss time{instant - day};
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(time.hours().count()), int(time.minutes().count()),
                  int(time.seconds().count()));
    std::string out = text;
    if (fractional) {
        std::snprintf(text, sizeof text, ".%03d", int(time.subseconds().count()));
        out += text;
    }
    return out + "Z";
}

std::optional<SourceCaptureDate> SourceCaptureDate::parse(std::string_view input) {
    using namespace std::chrono;
    const auto text = cleaned_short_text(input);
    if (!text) return std::nullopt;
    const auto groups = regexCaptures(kDatePattern, *text, true);
    if (!groups || groups->size() != 9) return std::nullopt;
    const auto& g = *groups;
    const auto y = decimal(g[0]), mo = decimal(g[2]), d = decimal(g[3]);
    const auto h = decimal(g[4]), mi = decimal(g[5]), s = decimal(g[6]);
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    if (*y < 1 || *y > 9999 || *mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *s > 59)
        return std::nullopt;
    const year_month_day date{year(*y), month(unsigned(*mo)), day(unsigned(*d))};
    if (!date.ok()) return std::nullopt;  // a day the month does not have

    const std::string zone = upper(g[8]);
    // Without a known offset the instant cannot be fixed, so the text is kept alone and this is no
    // failure. "+00:00" goes on and gets offset 0.
    if (zone.empty() || zone == "-0000" || zone == "-00:00") return SourceCaptureDate{*text, {}, {}};
    const auto offset = zone_offset(zone);
    if (!offset) return std::nullopt;

    // Milliseconds of the fraction, cut from its first three digits.
    const std::string fraction = g[7];
    std::int64_t millis = 0;
    // Missing digits count as zeros and further ones are dropped: "5" gives 500, "7891" gives 789.
    for (std::size_t i = 0; i < 3; ++i) millis = millis * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    const auto local = sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s);
    // Local time is ahead of UTC by the offset, so it is subtracted: 12:00 at +02:00 is 10:00Z.
    const std::int64_t instant =
        duration_cast<milliseconds>(local.time_since_epoch()).count() + millis - *offset * 60'000;
    return SourceCaptureDate{*text, iso8601_utc_text(instant, !fraction.empty()), *offset};
}

std::optional<SourceLocation> SourceLocation::parseISO6709(std::string_view input) {
    const auto text = cleaned_short_text(input);
    if (!text) return std::nullopt;
    const auto groups = regexCaptures(kLocationPattern, *text, true);
    if (!groups || groups->size() != 3) return std::nullopt;
    const auto latitude = finite_decimal((*groups)[0]);
    const auto longitude = finite_decimal((*groups)[1]);
    if (!latitude || !longitude || *latitude < -90 || *latitude > 90 || *longitude < -180 || *longitude > 180)
        return std::nullopt;
    SourceLocation location{*latitude, *longitude, std::nullopt, *text};
    if (!(*groups)[2].empty()) {
        // The altitude may be absent, but one that is given and cannot be converted refuses the
        // whole location.
        location.altitudeMeters = finite_decimal((*groups)[2]);
        if (!location.altitudeMeters) return std::nullopt;
    }
    return location;
}

}  // namespace tessary::media
