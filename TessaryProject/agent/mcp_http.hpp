#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The MCP server's reading of a request's head (bytes any local program may send) and its checks, apart from the
// sockets: the head's bounds and form, the checks a connection passes before it is given a slot (the host, the
// origin and the bearer token), and those of the request itself.
namespace tessary::agent {

inline constexpr std::size_t kMaxRequestHeadBytes = 16'384;
inline constexpr std::int64_t kMaxRequestBodyBytes = 16'777'216;

// One HTTP reply; also what the receiving steps fail with, and then the answer.
struct HTTPReply {
    int status = 200;
    std::string reason;
    std::map<std::string, std::string> headers;  // extra headers, written sorted by name
    std::string body;

    // The status line, the headers, Content-Length, Cache-Control: no-store, Connection: close, the body.
    [[nodiscard]] std::string serialized() const;
    friend bool operator==(const HTTPReply&, const HTTPReply&) = default;
};

// A request's parsed head: the method as sent, the target up to its first "?", the headers by lower-case name.
struct HTTPRequestHead {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;
};

// Takes the head from the start of the bytes received so far: the head, with its blank line removed from
// `buffered` (what follows is the body's start); nothing while its blank line has not come and it is within
// bounds; or the refusal to answer with: 431 past kMaxRequestHeadBytes before the blank line, 400 for a head
// that is not UTF-8, holds a bare CR, LF or NUL, has a request line that is not three pieces ending in
// HTTP/1.1 or HTTP/1.0, a header line without a name, a name with a space or tab, a repeated host, origin,
// authorization, content-length or mcp-protocol-version, or a content-length that is not decimal digits within
// 64 bits. Other repeated headers are joined with ", ".
[[nodiscard]] std::expected<std::optional<HTTPRequestHead>, HTTPReply> takeRequestHead(std::string& buffered);

// The checks a connection passes before it is given a slot, in their order: its host is 127.0.0.1 or localhost
// at `port` (else 403), an origin is that host's (else 403), it carries a bearer token (else 401) whose SHA-256
// (hexadecimal) is `tokenDigest` (else 401 "invalid_token"), compared over every byte. Nothing when it passes.
[[nodiscard]] std::optional<HTTPReply> admissionRefusal(const HTTPRequestHead& head, std::uint16_t port,
                                                        std::string_view tokenDigest);

// The checks of an admitted request, in their order: path /mcp (404), method POST (405), no transfer encoding
// (501), a content length (411) of at most kMaxRequestBodyBytes (413), JSON content (415), an accepted reply type
// (406), a known protocol version (400). Nothing when it passes: its body is then contentLength() bytes.
[[nodiscard]] std::optional<HTTPReply> requestRefusal(const HTTPRequestHead& head);

// The content length of a head that passed requestRefusal.
[[nodiscard]] std::size_t contentLength(const HTTPRequestHead& head);

}  // namespace tessary::agent
