#pragma once

#include "platform/error.hpp"

#include <curl/curl.h>

#include <memory>
#include <stop_token>

namespace tessary::platform {

struct CurlEasyCleanup {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
// Owns one libcurl easy handle (one transfer's settings and connection state).
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

struct CurlHeaderListFree {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
// Owns a list of request header lines; it must outlive the transfer that uses it.
using CurlHeaderList = std::unique_ptr<curl_slist, CurlHeaderListFree>;

// A new easy handle, after libcurl's process-wide set-up (done once, thread-safe). Fails with
// `Operation::transfer` when libcurl cannot start.
[[nodiscard]] Result<CurlEasy> make_curl_easy();

// Appends one header line ("Name: value"); aborts when memory runs out.
void append_header(CurlHeaderList& list, const char* line);

// Runs the transfer configured on `easy` to its end and gives libcurl's result code for it (CURLE_OK or the
// failure). A stop request wakes the wait at once and aborts the transfer with a cancellation error, even
// while the peer sends nothing. An idle transfer is still driven four times a second, so its progress
// callback runs. Fails with `Operation::transfer` when the transfer cannot be driven at all.
[[nodiscard]] Result<CURLcode> perform_transfer(CURL* easy, std::stop_token stop);

}  // namespace tessary::platform
