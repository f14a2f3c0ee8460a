#include "editcore/core/request/request_fingerprint.hpp"

#include "editcore/core/digest/sha256.hpp"
#include "editcore/core/request/request_members.hpp"

namespace tessary::edit {

std::string request_fingerprint_json(const Request& request) {
    std::string out;
    codec::write_members<codec::Order::declaration>(out, request);
    return out;
}

Result<std::string> request_fingerprint(const Request& request) {
    const std::string text = request_fingerprint_json(request);
    if (text.size() > kMaxCanonicalRequestBytes) return fail("invalid_request", "Request exceeds 32 MiB");
    return digest::hex_digest(digest::sha256(text));
}

}  // namespace tessary::edit
