/*
 * Turns a media location into a local path and gives a path's extension in lower case. A location
 * without "://" is taken as a plain path and is not percent-decoded.
 */
#include "TessaryMedia/media_location.hpp"

#include <cctype>
#include <string_view>

namespace tessary::media {
namespace {

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Expects a hex digit: 'F' is lowered to 'f' and gives 5 + 10 = 15. percent_decoded checks with
// isxdigit before calling.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' without two hex digits after it is kept as written, so "50%" stays and "a%20b"
        // becomes "a b".
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

std::optional<std::filesystem::path> local_media_path(const std::string& location) {
    if (location.empty()) return std::nullopt;
    const auto scheme_end = location.find("://");
    if (scheme_end == std::string::npos) return std::filesystem::path(location);
    if (lower(location.substr(0, scheme_end)) != "file") return std::nullopt;
    std::string rest = location.substr(scheme_end + 3);
    // Nine characters go, not ten, so the slash that starts the path stays for the next check.
    if (rest.starts_with("localhost/")) rest.erase(0, 9);
    if (!rest.starts_with('/')) return std::nullopt;
    return std::filesystem::path(percent_decoded(rest));
}

std::string lowercase_extension(const std::filesystem::path& path) { return lower(path.extension().string()); }

}  // namespace tessary::media
