#include "editcore/core/request/request_fingerprint.hpp"

#include "editcore/core/digest/sha256.hpp"
#include "editcore/core/request/request_members.hpp"

namespace tessary::edit {
namespace {

// The canonical text's pieces, hashed as they come and counted; none is kept once it is longer than a request
// may be, as it is then refused whatever the rest is.
class FingerprintSink final : public codec::PieceSink {
public:
    static constexpr std::size_t kPieceBytes = 64 * 1024;

    explicit FingerprintSink(std::size_t piece = kPieceBytes) : PieceSink(piece) {}

    void take(std::string& out) override {
        m_length += out.size();
        if (m_length <= kMaxCanonicalRequestBytes) m_digest.update(out);
        out.clear();
    }
    [[nodiscard]] bool too_long() const { return m_length > kMaxCanonicalRequestBytes; }
    [[nodiscard]] digest::Sha256Digest finish() { return m_digest.finish(); }

private:
    digest::Sha256 m_digest;
    std::size_t m_length = 0;
};

}  // namespace

std::string request_fingerprint_json(const Request& request) {
    std::string out;
    codec::write_members<codec::Order::declaration>(out, request);
    return out;
}

Result<std::string> request_fingerprint(const Request& request, std::size_t piece) {
    // A request of many records stands for canonical text several times its own size: it is hashed piece by
    // piece rather than written whole.
    FingerprintSink sink(piece);
    std::string out;
    codec::write_members_pieces(out, request, sink);
    sink.take(out);
    if (sink.too_long()) return fail("invalid_request", "Request exceeds 32 MiB");
    return digest::hex_digest(sink.finish());
}

Result<std::string> request_fingerprint(const Request& request) {
    return request_fingerprint(request, FingerprintSink::kPieceBytes);
}

}  // namespace tessary::edit
