/*
 * Runs one libcurl transfer to its end on the calling thread while letting another thread break it
 * off. The easy handle is made after the library's global setup has succeeded, then joined to a
 * multi handle that lasts for one call. The loop drives the transfer and sleeps in turn; a stop
 * request cuts the sleep short, and the loop turns it into a cancellation error.
 */
#include "platform/curl_transfer.hpp"

#include <cstdlib>
#include <mutex>

namespace tessary::platform {
namespace {

struct CurlMultiCleanup {
    void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiCleanup>;

// Keeps the easy handle in the multi handle for the length of one transfer.
class MultiMembership {
public:
    MultiMembership(CURLM* multi, CURL* easy) : m_multi(multi), m_easy(easy) {}
    MultiMembership(const MultiMembership&) = delete;
    MultiMembership& operator=(const MultiMembership&) = delete;
    ~MultiMembership() { (void)curl_multi_remove_handle(m_multi, m_easy); }

private:
    CURLM* m_multi;
    CURL* m_easy;
};

// The static runs the setup once, even with several threads arriving together, and a failure is
// kept and returned to later callers as well.
CURLcode global_init_result() {
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    return result;
}

// How often an idle transfer is driven anyway, so its progress callback (idle and stop checks) runs.
constexpr int kWakeMilliseconds = 250;

// `code` may be a CURLcode or a CURLMcode, so the number has meaning only together with `what`.
Error transfer_error(int code, const char* what) { return Error{Operation::transfer, code, what}; }

}  // namespace

Result<CurlEasy> make_curl_easy() {
    if (const CURLcode init = global_init_result(); init != CURLE_OK)
        return std::unexpected(transfer_error(init, "curl_global_init"));
    CurlEasy easy(curl_easy_init());
    if (!easy) return std::unexpected(transfer_error(CURLE_FAILED_INIT, "curl_easy_init"));
    return easy;
}

// The old owner must let go before the reset, which would otherwise free the chain that `grown`
// heads.
void append_header(CurlHeaderList& list, const char* line) {
    curl_slist* grown = curl_slist_append(list.get(), line);
    if (grown == nullptr) std::abort();  // out of memory
    (void)list.release();                // `grown` now heads the same chain
    list.reset(grown);
}

// A returned CURLcode may itself be a failure of the transfer, so callers must check it too; the
// error side is for cancellation and for trouble with the multi handle.
Result<CURLcode> perform_transfer(CURL* easy, std::stop_token stop) {
    CurlMulti multi(curl_multi_init());
    if (!multi) return std::unexpected(transfer_error(CURLM_OUT_OF_MEMORY, "curl_multi_init"));
    if (const CURLMcode added = curl_multi_add_handle(multi.get(), easy); added != CURLM_OK)
        return std::unexpected(transfer_error(added, "curl_multi_add_handle"));
    // Declared after `multi`, so the easy handle is removed before the multi handle is cleaned up.
    MultiMembership membership(multi.get(), easy);
    // curl_multi_wakeup is the one multi call that is safe from another thread.
    std::stop_callback wake(stop, [&multi] { (void)curl_multi_wakeup(multi.get()); });
    for (;;) {
        // A stop that arrives after this check is not lost: the wakeup makes the next poll return
        // at once.
        if (stop.stop_requested()) return std::unexpected(cancelled_error());
        int running = 0;
        if (const CURLMcode performed = curl_multi_perform(multi.get(), &running); performed != CURLM_OK)
            return std::unexpected(transfer_error(performed, "curl_multi_perform"));
        if (running == 0) break;
        if (const CURLMcode polled = curl_multi_poll(multi.get(), nullptr, 0, kWakeMilliseconds, nullptr);
            polled != CURLM_OK)
            return std::unexpected(transfer_error(polled, "curl_multi_poll"));
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        // The result is copied out before the easy handle is removed, since the message does not
        // outlive that.
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) return message->data.result;
    }
    return std::unexpected(transfer_error(CURLE_FAILED_INIT, "transfer ended without a result"));
}

}  // namespace tessary::platform
