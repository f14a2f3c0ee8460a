#pragma once

#include <cstddef>
#include <string>

#include "editcore/core/codec/member_table.hpp"
#include "editcore/core/error.hpp"
#include "editcore/core/request/command_codec.hpp"
#include "editcore/core/request/request.hpp"

// The canonical text of a request and its operation fingerprint. The text is written from the decoded
// values, so the caller's key order, spacing, number notation, escapes and positional forms do not change
// it, while any difference in a decoded value (a command, a member, the presence of an optional member)
// does: a retried operation is recognised by it, a reused operation id with another request is not.
namespace tessary::edit {

// Longest canonical request text that is fingerprinted, in bytes (32 MiB).
inline constexpr std::size_t kMaxCanonicalRequestBytes = codec::kMaxCanonicalBytes;

// The canonical text of a request: compact, members in declaration order, `undoGroup` and `actionName`
// only when present. Writing cannot fail.
[[nodiscard]] std::string request_fingerprint_json(const Request& request);

// The SHA-256 of the canonical text as 64 lowercase hexadecimal digits; "invalid_request",
// "Request exceeds 32 MiB" when the text is longer than kMaxCanonicalRequestBytes.
// The text is hashed in pieces of about `piece` bytes (64 KiB when not given), never held whole.
[[nodiscard]] Result<std::string> request_fingerprint(const Request& request);
[[nodiscard]] Result<std::string> request_fingerprint(const Request& request, std::size_t piece);

}  // namespace tessary::edit
