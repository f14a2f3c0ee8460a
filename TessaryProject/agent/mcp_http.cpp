/*
 * Turns received bytes into a parsed request head and decides which reply, if any, refuses it. The
 * server's poll thread calls takeRequestHead() as bytes arrive and then admissionRefusal(); a
 * worker later runs requestRefusal() and, once that passes, contentLength(). The later steps lean
 * on what parsing guarantees: lower-case header names, single values for the headers that are
 * checked, and a content length of plain digits. Nothing here touches a socket or keeps state
 * between calls.
 */
#include "TessaryProject/agent/mcp_http.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <vector>

#include "TessaryProject/agent/client/mcp_protocol.hpp"
#include "base/utf8.hpp"
#include "platform/sha256.hpp"

namespace tessary::agent {
namespace {

constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";

HTTPReply bare(int status, const char* reason) { return {status, reason, {}, {}}; }

// emplace leaves a Content-Type that the caller supplied in place.
HTTPReply text(int status, const char* reason, std::string body, std::map<std::string, std::string> headers = {}) {
    headers.emplace("Content-Type", kTextPlain);
    return {status, reason, std::move(headers), std::move(body)};
}

// Changes ASCII letters only, whatever the locale; bytes of longer UTF-8 sequences pass through
// untouched.
std::string lowered(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// `name` must be lower case, as parseHead stores the keys that way. The pointer is valid only as
// long as `head` keeps the entry.
const std::string* header(const HTTPRequestHead& head, const char* name) {
    const auto found = head.headers.find(name);
    return found == head.headers.end() ? nullptr : &found->second;
}

// The head of a request: the request line and the header lines, CR LF apart, without the blank line.
std::expected<HTTPRequestHead, HTTPReply> parseHead(std::string_view bytes) {
    const HTTPReply bad = bare(400, "Bad Request");
    if (!utf8::is_valid(bytes)) return std::unexpected(bad);
    std::vector<std::string_view> lines;
    // At least one line is pushed, even for empty input, so lines.front() below has something to
    // refer to.
    for (std::size_t at = 0;;) {
        const std::size_t end = bytes.find("\r\n", at);
        lines.push_back(bytes.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) break;
        at = end + 2;
    }
    // The length 3 is given because the literal starts with a NUL and would otherwise count as
    // empty. Proper CR LF pairs went in the split, so a CR or LF still present stands alone.
    for (std::string_view line : lines)
        if (line.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
            return std::unexpected(bad);  // a bare CR or LF, or a NUL
    std::vector<std::string_view> pieces;
    // Splits at every single space: "POST  /mcp HTTP/1.1" with two spaces gives four pieces, one
    // of them empty, and is refused.
    for (std::size_t at = 0;;) {
        const std::size_t space = lines.front().find(' ', at);
        pieces.push_back(
            lines.front().substr(at, space == std::string_view::npos ? std::string_view::npos : space - at));
        if (space == std::string_view::npos) break;
        at = space + 1;
    }
    if (pieces.size() != 3 || (pieces[2] != "HTTP/1.1" && pieces[2] != "HTTP/1.0")) return std::unexpected(bad);
    // "/mcp?x=1" becomes "/mcp"; without a "?" the substr length is npos and keeps the whole
    // target.
    HTTPRequestHead head{std::string(pieces[0]), std::string(pieces[1].substr(0, pieces[1].find('?'))), {}};
    for (std::size_t index = 1; index < lines.size(); ++index) {
        const std::string_view line = lines[index];
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return std::unexpected(bad);
        const std::string_view name = line.substr(0, colon);
        // This also refuses a continuation line that begins with a blank, and "Host : x" with a
        // space before the colon.
        if (name.find_first_of(" \t") != std::string_view::npos) return std::unexpected(bad);
        const std::string key = lowered(name);
        const std::string_view value = trimmed(line.substr(colon + 1));
        // A repeated name leaves the first value as it was; `found` then points at it for the
        // joining below.
        const auto [found, added] = head.headers.try_emplace(key, value);
        if (added) continue;
        // Two of a header the checks rely on could each say something else to another reader: refused.
        if (key == "host" || key == "origin" || key == "authorization" || key == "content-length" ||
            key == "mcp-protocol-version")
            return std::unexpected(bad);
        found->second += ", ";
        found->second += value;
    }
    if (const auto length = head.headers.find("content-length"); length != head.headers.end()) {
        const std::string& digits = length->second;
        std::int64_t parsed = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
        // from_chars alone would accept "-5", so each character must be a digit. A number past 64
        // bits is caught by `error`. The strtoll calls further down rely on this check.
        if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }) ||
            error != std::errc() || end != digits.data() + digits.size())
            return std::unexpected(bad);
    }
    return head;
}

}  // namespace

std::string HTTPReply::serialized() const {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    // The length is counted from the body in bytes, so it matches what is appended after the blank
    // line.
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    return out + body;
}

std::expected<std::optional<HTTPRequestHead>, HTTPReply> takeRequestHead(std::string& buffered) {
    const std::size_t end = buffered.find("\r\n\r\n");
    if (end == std::string::npos) {
        // Without a blank line the whole buffer counts as head, so a client cannot make it grow
        // without end.
        if (buffered.size() > kMaxRequestHeadBytes)
            return std::unexpected(bare(431, "Request Header Fields Too Large"));
        return std::nullopt;
    }
    // Once the blank line is there, only the bytes before it count: 20,000 buffered bytes with the
    // blank line at 300 pass, since the rest is body.
    if (end > kMaxRequestHeadBytes) return std::unexpected(bare(431, "Request Header Fields Too Large"));
    auto head = parseHead(std::string_view(buffered).substr(0, end));
    // Erased only after parsing, which reads through a view into this buffer; the parsed head
    // holds its own copies. The 4 covers the CR LF CR LF, and what remains is the start of the
    // body.
    buffered.erase(0, end + 4);
    if (!head) return std::unexpected(std::move(head).error());
    return std::move(*head);
}

std::optional<HTTPReply> admissionRefusal(const HTTPRequestHead& head, std::uint16_t port,
                                          std::string_view tokenDigest) {
    const std::string at = std::to_string(port);
    // The port is required: at port 4000 "localhost:4000" passes and plain "localhost" does not.
    const auto allowedHost = [&](std::string_view value) {
        return value == "127.0.0.1:" + at || value == "localhost:" + at;
    };
    const std::string* host = header(head, "host");
    if (host == nullptr || !allowedHost(lowered(*host)))
        return text(403, "Forbidden", "This server answers only at 127.0.0.1:" + at + ".\n");
    if (const std::string* origin = header(head, "origin")) {
        const std::string lower = lowered(*origin);
        if (!lower.starts_with("http://") || !allowedHost(std::string_view(lower).substr(7)))
            return text(403, "Forbidden", "Requests from web pages are refused.\n");
    }
    const std::string* authorization = header(head, "authorization");
    // "bearer " is 7 characters, so 8 is the least that leaves a token. The scheme matches in
    // either case, while the token is hashed exactly as sent.
    if (authorization == nullptr || authorization->size() < 8 || lowered(authorization->substr(0, 7)) != "bearer ")
        return text(401, "Unauthorized", "Supply the bearer token from Help > Use with Coding Agents.\n",
                    {{"WWW-Authenticate", "Bearer realm=\"tessary\""}});
    // Every digest byte is compared, whatever differs first, so the time taken tells nothing of the token.
    const std::string presented = platform::sha256_hex(std::string_view(*authorization).substr(7));
    if (!platform::digests_equal(presented, tokenDigest))
        return text(401, "Unauthorized",
                    "The bearer token is not this launch's. Copy the command again from Help > Use with Coding "
                    "Agents.\n",
                    {{"WWW-Authenticate", "Bearer realm=\"tessary\", error=\"invalid_token\""}});
    return std::nullopt;
}

std::optional<HTTPReply> requestRefusal(const HTTPRequestHead& head) {
    if (head.path != "/mcp") return bare(404, "Not Found");
    if (head.method != "POST") return HTTPReply{405, "Method Not Allowed", {{"Allow", "POST"}}, {}};
    if (header(head, "transfer-encoding") != nullptr)
        return text(501, "Not Implemented", "Send a Content-Length body.\n");
    const std::string* length = header(head, "content-length");
    if (length == nullptr) return bare(411, "Length Required");
    // The limit itself is allowed: 16,777,216 passes and 16,777,217 gets 413.
    if (std::strtoll(length->c_str(), nullptr, 10) > kMaxRequestBodyBytes)
        return text(413, "Content Too Large", "Requests are limited to 16 MiB.\n");
    if (const std::string* type = header(head, "content-type")) {
        std::optional<std::string> first;
        std::string_view rest = *type;
        // Takes the first piece that is not blank, so "Application/JSON; charset=utf-8" gives
        // "application/json" and the parameters are ignored.
        while (!first && !rest.empty()) {
            const std::size_t semicolon = rest.find(';');
            const std::string_view piece = trimmed(rest.substr(0, semicolon));
            if (!piece.empty()) first = lowered(piece);
            rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        }
        // A header without any such piece leaves `first` empty, which compares unequal and gives
        // 415. A request with no content type at all skips this check.
        if (first != "application/json") return text(415, "Unsupported Media Type", "Send application/json.\n");
    }
    if (const std::string* accept = header(head, "accept")) {
        const std::string lower = lowered(*accept);
        // Looks for the type anywhere in the list, so "text/event-stream, application/json"
        // passes.
        if (!lower.contains("application/json") && !lower.contains("application/*") && !lower.contains("*/*"))
            return text(406, "Not Acceptable", "This server responds with application/json.\n");
    }
    // A request that names no version passes; one that does must match a known version exactly.
    if (const std::string* version = header(head, "mcp-protocol-version");
        version != nullptr &&
        std::ranges::find(kMCPProtocolVersions, std::string_view(*version)) == kMCPProtocolVersions.end())
        return text(400, "Bad Request", "Unsupported MCP protocol version " + *version + ".\n");
    return std::nullopt;
}

std::size_t contentLength(const HTTPRequestHead& head) {
    // at() throws when the header is absent, so requestRefusal() must have passed first; it also
    // bounds the value, which parsing keeps from being negative.
    return static_cast<std::size_t>(std::strtoll(head.headers.at("content-length").c_str(), nullptr, 10));
}

}  // namespace tessary::agent
