/*
 * Turns raw replies from the hub into checked values: a vector of files and folders from a JSON
 * listing, the next page's address from a Link header and a wait in seconds from a Retry-After
 * header. readListingPage first lets rejectHTMLBody turn markup away, then parses the JSON, checks
 * its shape and puts the path of a file or folder through is_safe_relative_path before it becomes
 * an entry. Its failures come back as HubError values, while the two header readers answer nullopt
 * for text they cannot use. Nothing is remembered between calls.
 */
#include "Brenvale/model-hub/listing_page.hpp"

#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/download_types.hpp"
#include "Brenvale/model-hub/model_registry.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "platform/json/json_value.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace tessary::brenvale {
namespace {

// The cast matters: std::isspace has undefined behaviour for a negative char, and the bytes of
// non-ASCII text are negative where char is signed.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view trim_space(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// strptime leaves `end` at the first unread character, so the zone is checked by hand, and a tail
// other than GMT or UTC gives nullopt. A date already past gives 0.
std::optional<double> http_date_seconds(const std::string& value) {
    std::tm parsed{};
    const char* end = ::strptime(value.c_str(), "%a, %d %b %Y %H:%M:%S", &parsed);
    if (end == nullptr) return std::nullopt;
    std::string_view zone = trim_space(end);
    if (zone != "GMT" && zone != "UTC") return std::nullopt;
    // timegm takes the fields as UTC; mktime would shift the wait by the machine's own offset.
    const std::time_t when = ::timegm(&parsed);
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return std::max(0.0, static_cast<double>(when) - now);
}

std::string lowered(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// The first `count` characters (code points) of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count) {
    // `i` stops on a character boundary: each pass takes one byte and then the continuation bytes
    // after it, whose top two bits are 10.
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) >> 6) == 2) ++i;
    }
    return std::string(text.substr(0, i));
}

}  // namespace

bool looksLikeHTML(std::string_view body) {
    const std::string text = lowered(trim_space(body.substr(0, 512)));
    // Invalid sequences would only be replaced; the markup words are ASCII either way.
    return text.starts_with("<!doctype html") || text.starts_with("<html") || text.starts_with("<?xml");
}

// Valid UTF-8 text is refused when its first non-blank character is an opening angle bracket,
// which no JSON text starts with, and the error quotes up to 100 characters. For other bytes the
// openings known to looksLikeHTML decide, and the excerpt stays empty.
HubResult<void> rejectHTMLBody(std::string_view body, std::string_view path) {
    const std::string_view head = body.substr(0, 512);
    // A cut at byte 512 can split a character, so a longer body gets the check for cut text, while
    // a shorter one is whole and must be valid as it stands.
    if (body.size() > 512 ? utf8::is_valid_cut(head) : utf8::is_valid(head)) {
        const std::string_view text = trim_space(head);
        if (text.starts_with('<'))
            return std::unexpected(HubError::fromDownload(
                DownloadError::htmlErrorResponse(std::string(path), first_characters(text, 100))));
        return {};
    }
    if (looksLikeHTML(body))
        return std::unexpected(HubError::fromDownload(DownloadError::htmlErrorResponse(std::string(path), "")));
    return {};
}

std::optional<std::string> nextPageFromLink(const std::optional<std::string>& link) {
    if (!link) return std::nullopt;
    std::string_view rest = *link;
    // Each pass reads one link and goes on after its comma, so a prev link standing before the
    // next link is stepped over.
    for (;;) {
        const std::size_t open = rest.find('<');
        if (open == std::string_view::npos) return std::nullopt;
        const std::size_t close = rest.find('>', open);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view address = rest.substr(open + 1, close - open - 1);
        // Searched from the closing bracket on, so a comma inside the address does not split the
        // link.
        const std::size_t comma = rest.find(',', close);
        // Lower-cased so that Rel=NEXT is found too; the address is cut from the original text and
        // keeps its case.
        const std::string parameters = lowered(
            rest.substr(close + 1, comma == std::string_view::npos ? std::string_view::npos : comma - close - 1));
        if (const std::size_t rel = parameters.find("rel="); rel != std::string::npos) {
            std::string_view relation = std::string_view(parameters).substr(rel + 4);
            relation = relation.substr(0, relation.find(';'));
            while (!relation.empty() && (relation.front() == ' ' || relation.front() == '\t'))
                relation.remove_prefix(1);
            while (!relation.empty() && (relation.back() == ' ' || relation.back() == '\t')) relation.remove_suffix(1);
            while (!relation.empty() && relation.front() == '"') relation.remove_prefix(1);
            while (!relation.empty() && relation.back() == '"') relation.remove_suffix(1);
            // One rel value may hold several names: "prev next" is compared as prev, then as next.
            // Whole names must match, so "nextpage" does not count.
            std::size_t start = 0;
            while (start <= relation.size()) {
                const std::size_t space = relation.find(' ', start);
                const std::string_view piece =
                    relation.substr(start, space == std::string_view::npos ? space : space - start);
                if (piece == "next") {
                    const std::string target(address);
                    if (!ModelRegistry::isValidURL(target)) return std::nullopt;
                    return target;
                }
                if (space == std::string_view::npos) break;
                start = space + 1;
            }
        }
        if (comma == std::string_view::npos) return std::nullopt;
        rest = rest.substr(comma + 1);
    }
}

// Looks at whole components: "a/..b" passes, while "a/../b", "a//b" and "a/" fail, the last
// because its final component is empty.
bool is_safe_relative_path(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view component = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (component.empty() || component == "." || component == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::optional<double> retryAfterFromHeader(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    // strtod skips leading blanks by itself, so without this test " 5" would count as a number.
    if (!value->empty() && !is_space(value->front())) {
        char* end = nullptr;
        const double seconds = std::strtod(value->c_str(), &end);
        // The number must use up the whole text: "120" gives 120, while "120s" goes on to the date
        // reader and ends as nullopt.
        if (end != value->c_str() && *end == '\0') return seconds > 0 ? seconds : 0.0;  // NaN and negatives give 0
    }
    return http_date_seconds(*value);
}

HubResult<std::vector<ListingEntry>> readListingPage(std::string_view body, std::string_view path) {
    // Comes before parsing, so an HTML error page is reported as such and not as a JSON syntax
    // error.
    TRY_VOID(rejectHTMLBody(body, path));
    const platform::JsonResult<platform::JsonValue> parsed = platform::parse_json(body);
    if (!parsed)
        return std::unexpected(HubError{
            ErrorDomain::other, 3840, "The listing is not valid JSON: " + parsed.error().message, {}, {}, {}, {}, {}});
    if (!parsed->is_array()) return std::unexpected(HubError::fromDownload(DownloadError::invalidResponse()));
    for (const platform::JsonValue& entry : parsed->as_array())
        if (!entry.is_object()) return std::unexpected(HubError::fromDownload(DownloadError::invalidResponse()));
    std::vector<ListingEntry> entries;
    for (const platform::JsonValue& entry : parsed->as_array()) {
        const platform::JsonValue* entryPath = entry.find("path");
        const platform::JsonValue* type = entry.find("type");
        if (entryPath == nullptr || !entryPath->is_string() || type == nullptr || !type->is_string()) continue;
        const std::string& p = entryPath->as_string();
        if (type->as_string() != "file" && type->as_string() != "directory") continue;
        // Reached after the type test, so an entry of an unknown type is passed over whatever its
        // path and does not fail the page.
        if (!is_safe_relative_path(p)) {
            listing_logger().error("Refusing listed path that leaves the repository: " + p);
            return std::unexpected(HubError::fromDownload(DownloadError::invalidResponse()));
        }
        if (type->as_string() == "directory") {
            entries.push_back({true, RemoteFile{p, -1, std::nullopt}});
            continue;
        }
        RemoteFile file{p, -1, std::nullopt};
        // A missing or non-integer size stays -1. Unsigned values above INT64_MAX are clamped,
        // since a plain cast would make them negative and so look unknown.
        if (const platform::JsonValue* size = entry.find("size"); size != nullptr && size->is_integer())
            file.size = size->is_unsigned()
                            ? static_cast<std::int64_t>(std::min<std::uint64_t>(size->as_uint64(), INT64_MAX))
                            : size->as_int64();
        // The presence of "lfs" decides alone, with no fallback to the outer "oid". For a Git LFS
        // file the git blob is a small pointer text, so its SHA-1 would not match the downloaded
        // bytes.
        if (const platform::JsonValue* lfs = entry.find("lfs")) {
            const platform::JsonValue* oid = lfs->find("oid");
            if (oid != nullptr && oid->is_string())
                file.contentID = RemoteFile::ContentID{RemoteFile::ContentID::Kind::lfsSHA256, oid->as_string()};
        } else if (const platform::JsonValue* oid = entry.find("oid"); oid != nullptr && oid->is_string()) {
            file.contentID = RemoteFile::ContentID{RemoteFile::ContentID::Kind::gitBlobSHA1, oid->as_string()};
        }
        entries.push_back({false, std::move(file)});
    }
    return entries;
}

}  // namespace tessary::brenvale
