#pragma once

#include "platform/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

namespace tessary::platform {

// Incremental SHA-256 over OpenSSL libcrypto; move-only.
class Sha256 {
public:
    Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    void update(std::string_view bytes);
    // The digest of everything given, as 64 lowercase hexadecimal digits. The object is spent afterwards.
    [[nodiscard]] std::string finish_hex();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// The SHA-256 of a byte string, as 64 lowercase hexadecimal digits.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// Whether two digests of the same length are equal, taking the same time wherever they differ (for comparing a
// secret's digest with a presented one). Digests of different lengths are unequal.
[[nodiscard]] bool digests_equal(std::string_view first, std::string_view second);

// The byte count and SHA-256 of everything readable from a descriptor.
struct StreamDigest {
    int64_t bytes = 0;
    std::string sha256;
    friend bool operator==(const StreamDigest&, const StreamDigest&) = default;
};

// Reads the descriptor to its end in chunks of `chunk_bytes` (one buffer, reused, so memory stays bounded for
// files of any size), checking `stop` before each chunk is added. `after_chunk`, when given, runs after each
// chunk is added (progress, or a test changing the file mid-read). Fails with `Operation::read` or a
// cancellation.
[[nodiscard]] Result<StreamDigest> digest_stream(int fd, const std::filesystem::path& path, std::stop_token stop,
                                                 size_t chunk_bytes = 4 * 1024 * 1024,
                                                 const std::function<void()>& after_chunk = {});

}  // namespace tessary::platform
