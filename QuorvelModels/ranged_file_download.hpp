#pragma once

#include "QuorvelModels/model_store_error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace tessary::model_store {

// How model files are fetched. Only HTTPS is spoken and certificates are always checked.
struct DownloadConfiguration {
    // The longest a request may stay without receiving a byte (and the connect limit).
    std::chrono::seconds idleTimeout{60};
    // Certificates to trust instead of the system's (a private hub, or a test server); the peer is still
    // verified against them.
    std::optional<std::filesystem::path> certificateAuthorities;
    // Redirects followed before the response counts as unexpected.
    int maximumRedirects = 10;
    // Interval between polls of a model's lock while another holder has it.
    std::chrono::milliseconds lockPollInterval{500};
};

// Fetches one file into a partial file, continuing after the bytes an earlier attempt left there with an
// open-ended Range request. It checks that the server continues at that byte, never lets the file grow past
// its pinned size, refuses redirects that leave HTTPS, and reports the file's size as data arrives (at most
// every 0.2 seconds, plus once when complete). It does not check the digest. One object serves one run.
class RangedFileDownload {
public:
    // Touches neither disk nor network.
    RangedFileDownload(std::filesystem::path target, int64_t expected, std::function<void(int64_t)> onBytes);

    // Blocks until the partial file holds exactly `expected` bytes received from `url`, or fails:
    // `unavailable` "cannot write <name>" (partial file not openable), `invalidResponse` ("redirect left
    // HTTPS", "unexpected Content-Range", "download ended early", "too many redirects"), `http` <status>,
    // `integrity` <name> (announced or received length past the pinned size), a platform error of the file or
    // the transfer, or cancellation when `stop` is requested. The bytes received stay in the partial file.
    [[nodiscard]] Result<void> run(const std::string& url, const DownloadConfiguration& configuration,
                                   std::stop_token stop);

private:
    struct Transfer;
    friend struct Transfer;

    std::filesystem::path m_target;
    int64_t m_expected;
    std::function<void(int64_t)> m_onBytes;
};

}  // namespace tessary::model_store
