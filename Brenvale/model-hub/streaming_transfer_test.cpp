/*
 * Runs single download attempts, whole-file fetches and the retry loop against a local test hub,
 * then compares the results, the files left on disk and the requests the hub logged. JSON rules
 * script the hub's answers for a path. The hub is shared by the whole program, while the fixture
 * gives each test its own folder for the partial file and its validator. Configuring the hub also
 * restarts its request log, so a test reads the log before it sets new rules. The retry tests
 * replace the sleeper, so back-off is checked without being spent.
 */
#include "Brenvale/model-hub/streaming_transfer.hpp"
#include "Brenvale/model-hub/hub_listing.hpp"
#include "Brenvale/model-hub/retried_fetch.hpp"
#include "Brenvale/model-hub/testing/log_capture.hpp"
#include "Brenvale/model-hub/testing/shared_hub.hpp"
#include "platform/sha256.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

constexpr std::string_view kTransferRepo = "Test/transfer";

// Byte i is the letter at (7i + seed) mod 26: seed 0 begins "ahov", seed 3 begins "dkry". Two such
// seeds differ at every position, so a file joined from two versions cannot pass for either, and
// letters alone never look like markup.
std::string transfer_content(std::size_t size, int seed = 0) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + static_cast<std::size_t>(seed)) % 26);
    return bytes;
}

class StreamingTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        // The hub outlives the fixture, so the rules and request log of the previous test have to
        // go before this one starts.
        hub().configure("{}");
        hub().put(kTransferRepo, "main", "file.bin", kBody);
    }
    static testing::TestHub& hub() { return testing::shared_hub(); }
    // The path after the base address must equal the key built in rules(), or a scripted answer
    // would not apply to the request.
    static std::string url(std::string_view name = "file.bin") {
        return hub().baseURL() + "/" + std::string(kTransferRepo) + "/resolve/main/" + std::string(name);
    }
    // One attempt for `name` into the folder's partial files.
    HubResult<fs::path> attempt(std::int64_t expected = 5000, std::string_view name = "file.bin",
                                std::int64_t minStall = 0, double window = 0, std::stop_token stop = {}) {
        // The attempt number is fixed at 1, which is the number the resume log line shows. Passing
        // no configuration makes the shared session's settings apply, and the offline test depends
        // on that.
        return downloadFileAttempt(1, name, detail::hub_request(url(name), 30), partial(), validator(), expected,
                                   minStall, window, std::nullopt, {}, stop);
    }
    fs::path partial() const { return m_folder.path() / "file.bin.partial"; }
    // This is the partial file's name plus ".etag", the same name removePartialFiles() derives, so
    // the two files go together.
    fs::path validator() const { return m_folder.path() / "file.bin.partial.etag"; }
    // The list is used up one entry per request, in order; once it is spent the hub serves the
    // file normally. With a 500 and a 429 listed, the third request gets the real body.
    void rules(const std::string& path, const std::string& list) {
        hub().configure("{\"rules\": {\"/" + std::string(kTransferRepo) + "/resolve/main/" + path + "\": " + list +
                        "}}");
    }
    // The hub's strong ETag is the quoted SHA-256 of the file.
    static std::string etag() { return "\"" + platform::sha256_hex(kBody) + "\""; }

    // The length matches the default expected size of attempt(), and the error texts below spell
    // it out ("expected 5000 bytes", "0-4999/5000"), so they change together.
    inline static const std::string kBody = transfer_content(5000);
    test_support::TemporaryFolder m_folder{"transfer"};
};

TEST_F(StreamingTransfer, FreshDownloadThenResumeFromTheValidator) {
    ASSERT_EQ(attempt().value(), partial());
    EXPECT_EQ(read_file(partial()), kBody);
    EXPECT_FALSE(fs::exists(validator()));
    EXPECT_EQ(hub().requests().at(0).range, "");

    // The partial file holds bytes 0 to 999, so the next one needed is 1000. The newline after the
    // validator must not reach the If-Range header, which is compared with the bare ETag below.
    write_file(partial(), kBody.substr(0, 1000));
    write_file(validator(), etag() + "\n");
    // Restarts the request log, so that the count of one below covers the resumed request alone.
    hub().configure("{}");
    testing::LogCapture log;
    ASSERT_TRUE(attempt(-1));
    EXPECT_EQ(read_file(partial()), kBody);
    const auto requests = hub().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].range, "bytes=1000-");
    EXPECT_EQ(requests[0].ifRange, etag());
    EXPECT_EQ(log.matching("Resuming file.bin from byte 1000 (attempt 1)").size(), 1u);
}

// Covers what decides between resuming, starting anew and sending nothing; every case must end
// with the same whole file and no validator.
TEST_F(StreamingTransfer, ResumeDecisions) {
    struct Case {
        const char* name;
        std::string partialBytes;
        std::optional<std::string> validatorText;
        std::string rule;
        std::size_t requests;
        std::string range;
    };
    // All cases expect 5000 bytes. A full-length partial file needs no request, while one of 5002
    // bytes is dropped and fetched without a Range. In the last two the range is asked for but the
    // whole file comes back, so it must replace the 1000 bytes already there; appending would give
    // 6000.
    const Case cases[] = {
        {"blank validator: downloaded anew", kBody.substr(0, 1000), "  \n", "[]", 1, ""},
        {"complete and valid: no request", kBody, etag(), "[]", 0, ""},
        {"larger than expected: anew", kBody + "xx", etag(), "[]", 1, ""},
        {"resume answered 200: rewritten", kBody.substr(0, 1000), etag(), "[{\"ignore_range\": true}]", 1,
         "bytes=1000-"},
        {"validator of another version: whole file", transfer_content(1000, 3), "\"other\"", "[]", 1, "bytes=1000-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rules("file.bin", c.rule);
        write_file(partial(), c.partialBytes);
        if (c.validatorText) write_file(validator(), *c.validatorText);
        ASSERT_EQ(attempt().value(), partial());
        EXPECT_EQ(read_file(partial()), kBody);
        EXPECT_FALSE(fs::exists(validator()));
        const auto requests = hub().requests("/Test");
        ASSERT_EQ(requests.size(), c.requests);
        // The complete file causes no request, so there is no first entry to look at.
        if (!requests.empty()) {
            EXPECT_EQ(requests[0].range, c.range);
        }
        fs::remove(partial());
    }
}

// Each case provokes one failure and checks its message and whether the partial file and validator
// survive: content proved invalid is removed.
TEST_F(StreamingTransfer, FailuresGiveTheirErrorsAndLeaveTheRightFiles) {
    struct Case {
        const char* name;
        std::string rule;
        std::string partialBytes;  // with a matching validator when not empty
        // A value of -1 means the size is unknown, which keeps the size check out of cases aimed
        // at another check.
        std::int64_t expected;
        std::string description;
        bool partialKept;
    };
    // The 416 case holds 5004 bytes, so its range starts past the end of the 5000-byte file; with
    // a known size the oversized file would be dropped before any request. In the last case the
    // hub answers from byte 0 instead of 1000, and appending that would repeat the first 1000
    // bytes.
    const Case cases[] = {
        {"416", "[]", kBody + "more", -1,
         "Downloaded artifact for file.bin is invalid (server rejected resume range (416)); refusing to cache it.",
         false},
        {"404", "[{\"status\": 404}]", "", 5000, "Failed to download file.bin: ", true},
        {"html type", "[{\"content_type\": \"TEXT/HTML; Charset=UTF-8\"}]", "", 5000,
         "Downloaded artifact for file.bin is invalid (server returned Content-Type: text/html; charset=utf-8); "
         "refusing "
         "to cache it.",
         false},
        {"html body", "[{\"body\": \"\\n<!DOCTYPE html><p>busy</p>\"}]", "", -1,
         "Downloaded artifact for file.bin is invalid (response body begins with HTML markup); refusing to cache it.",
         false},
        {"xml body", "[{\"body\": \"<?xml version='1.0'?><Error/>\"}]", "", -1,
         "Downloaded artifact for file.bin is invalid (response body begins with HTML markup); refusing to cache it.",
         false},
        {"empty body", "[{\"body\": \"\"}]", "", -1,
         "Downloaded artifact for file.bin is invalid (empty file); refusing to cache it.", false},
        {"wrong size", "[{\"extra\": 10}]", "", 5000,
         "Downloaded artifact for file.bin is invalid (size mismatch (expected 5000 bytes, got 5010)); refusing to "
         "cache it.",
         false},
        {"206 from another byte", "[{\"range_start\": 0}]", kBody.substr(0, 1000), 5000,
         "Downloaded artifact for file.bin is invalid (server resumed at another byte than 1000 (bytes 0-4999/5000)); "
         "refusing to cache it.",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rules("file.bin", c.rule);
        if (!c.partialBytes.empty()) {
            write_file(partial(), c.partialBytes);
            write_file(validator(), etag());
        }
        const auto result = attempt(c.expected);
        ASSERT_FALSE(result);
        // Only the start is compared, because the 404 text goes on with details of the underlying
        // error.
        EXPECT_TRUE(result.error().description.starts_with(c.description)) << result.error().description;
        // The 404 case starts with no partial file, so for it this checks that the failed request
        // created none.
        EXPECT_EQ(fs::exists(partial()), c.partialKept && !c.partialBytes.empty());
        if (!c.partialKept) {
            EXPECT_FALSE(fs::exists(validator()));
        }
        // Cases with empty partialBytes write no files of their own, so leftovers would turn their
        // fresh download into a resume.
        fs::remove(partial());
        fs::remove(validator());
    }
}

TEST_F(StreamingTransfer, RateLimitsCarryTheServersWait) {
    // Both statuses count as rate limiting, but only the first answer names a wait.
    rules("file.bin", "[{\"status\": 429, \"retry_after\": \"30\"}, {\"status\": 503}]");
    write_file(partial(), kBody.substr(0, 100));
    write_file(validator(), etag());
    const auto hinted = attempt();
    ASSERT_FALSE(hinted);
    ASSERT_TRUE(hinted.error().retryAfter);
    EXPECT_EQ(*hinted.error().retryAfter, 30);
    // An error with a server wait is a wrapper: the wait sits outside, and the rate-limit error
    // itself is in `underlying`.
    EXPECT_EQ(hinted.error().underlying->download->statusCode, 429);
    EXPECT_EQ(hinted.error().underlying->download->message, "Rate limited while downloading file.bin (HTTP 429)");
    const auto plain = attempt();
    ASSERT_FALSE(plain);
    EXPECT_TRUE(plain.error().isDownload(DownloadError::Case::rateLimited));
    EXPECT_EQ(read_file(partial()), kBody.substr(0, 100));  // kept for the next attempt
}

TEST_F(StreamingTransfer, CutsStallsAndCancellationKeepWhatWasWritten) {
    // The connection ends after 1234 of the 5000 bytes, and the validator must already be on disk
    // by then for a later attempt to resume.
    rules("file.bin", "[{\"cut\": 1234, \"weak_etag\": true, \"last_modified\": \"Wed, 21 Oct 2015 07:28:00 GMT\"}]");
    const auto cut = attempt();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().domain, ErrorDomain::url);
    EXPECT_EQ(cut.error().code, URLErrorCode::networkConnectionLost);
    EXPECT_EQ(partialFileSize(partial()), 1234);
    EXPECT_EQ(read_file(validator()), "Wed, 21 Oct 2015 07:28:00 GMT");  // a weak ETag is no validator
    fs::remove(partial());
    fs::remove(validator());

    testing::LogCapture log;
    rules("file.bin", "[{\"stall\": 5, \"after\": 10}]");
    // The hub sends 10 bytes and then pauses, which is below the 100 bytes required within 0.3
    // seconds. The log line shows that window in whole seconds, hence "0s".
    const auto stalled = attempt(5000, "file.bin", 100, 0.3);
    ASSERT_FALSE(stalled);
    EXPECT_TRUE(stalled.error().isDownload(DownloadError::Case::stalled));
    EXPECT_EQ(log.matching("Download of file.bin stalled (<100 bytes in 0s); cancelling for retry.").size(), 1u);
    EXPECT_EQ(partialFileSize(partial()), 10);

    rules("file.bin", "[{\"stall\": 5, \"after\": 20, \"ignore_range\": true}]");
    std::stop_source stop;
    // Stops the transfer after 300 ms, well inside the hub's pause. The thread uses `stop` by
    // reference and is declared after it, so it is joined before `stop` is destroyed.
    std::jthread canceller([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
    });
    const auto cancelled = attempt(5000, "file.bin", 0, 0, stop.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(RetryPolicy::isCancellation(cancelled.error()));
    // Cancellation must not count as transient, or the retry loop would start again what the
    // caller gave up.
    EXPECT_FALSE(RetryPolicy::isTransient(cancelled.error()));
    std::stop_source early;
    early.request_stop();
    // A token stopped before the call gives the same cancellation error as one stopped midway.
    EXPECT_EQ(attempt(5000, "file.bin", 0, 0, early.get_token()).error().domain, ErrorDomain::cancellation);
}

TEST_F(StreamingTransfer, OfflineSendsNothingAndTokensGoAlong) {
    // The switch is global to the process, so it is turned back before any check can end the test
    // early.
    ModelHub::setOfflineMode(true);
    write_file(partial(), "kept");
    const auto offline = attempt();
    const auto fetched = ModelHub::fetchFile(url(), "file.bin", 4, 1, {});
    ModelHub::setOfflineMode(false);
    EXPECT_EQ(offline.error().description, "Brenvale offline mode: download(file.bin) blocked");
    EXPECT_EQ(fetched.error().description, "Brenvale offline mode: fetchFile(file.bin) blocked");
    EXPECT_EQ(read_file(partial()), "kept");
    EXPECT_TRUE(hub().requests("/Test").empty());

    ::setenv("HF_TOKEN", "", 1);
    // The variable is set just before the call and removed right after it, so later tests do not
    // send this token.
    const auto answered = ModelHub::fetchWithAuth(url("absent.bin"), {});
    ::unsetenv("HF_TOKEN");
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->second.status, 404);  // returned as it is
    // The offline calls above sent nothing, so the first logged request is this one.
    EXPECT_EQ(hub().requests("/Test").at(0).authorization, "Bearer ");
}

TEST_F(StreamingTransfer, FetchRetriesTransientFailuresOnly) {
    testing::RecordedWaits waits;
    testing::LogCapture log;
    rules("file.bin", "[{\"status\": 500}, {\"status\": 429, \"retry_after\": \"120\"}]");
    EXPECT_EQ(ModelHub::fetchFile(url(), "file.bin", 4, 1, {}).value(), kBody);
    // The 500 gets the first back-off of 1 second. The 429 asks for 120 seconds but is held to 30.
    EXPECT_EQ(waits.waits(), (std::vector<double>{1.0, 30.0}));
    EXPECT_EQ(log.matching("Retrying in 30.0s (server Retry-After).").size(), 1u);
    rules("file.bin", "[{\"status\": 404}]");
    const auto missing = ModelHub::fetchFile(url(), "file.bin", 4, 1, {});
    EXPECT_EQ(missing.error().download->underlying->code, 404);
    // A 404 is not transient, so one request is made although four attempts were allowed.
    EXPECT_EQ(hub().requests("/Test").size(), 1u);
    rules("file.bin", "[{\"status\": 503, \"retry_after\": \"1\"}, {\"status\": 503, \"retry_after\": \"1\"}]");
    // Both allowed attempts are rate limited, so the loop gives up and returns the last error
    // without its wait wrapper.
    const auto limited = ModelHub::fetchFile(url(), "file.bin", 2, 1, {});
    EXPECT_FALSE(limited.error().retryAfter);  // the rate-limit error itself, never the hint
    EXPECT_TRUE(limited.error().isDownload(DownloadError::Case::rateLimited));
}

TEST(RetryLoop, BackOffAndServerWaits) {
    testing::RecordedWaits waits;
    testing::LogCapture log;
    const HubError transient = HubError::url(URLErrorCode::timedOut, "timed out");
    int calls = 0;
    const auto failing =
        ModelHub::withRetry<int>("f", 4, 1, downloadLogger(),
                                 [&](int attempt) -> HubResult<int> {
                                     ++calls;
                                     if (attempt == 3)
                                         return std::unexpected(HubError::retryAfterHint(
                                             HubError::fromDownload(DownloadError::rateLimited(429, "m")), 3));
                                     return std::unexpected(transient);
                                 },
                                 {});
    EXPECT_EQ(calls, 4);
    // Waits double from 1 second. After attempt 3 the server asks for 3 seconds, but the back-off
    // has reached 4 and the longer one wins. Attempt 4 is the last, so no wait follows it.
    EXPECT_EQ(waits.waits(), (std::vector<double>{1, 2, 4}));
    EXPECT_EQ(failing.error().code, URLErrorCode::timedOut);
    EXPECT_EQ(log.matching("Download attempt 3 for f failed: Hugging Face rate limit encountered: m. Retrying in 4.0s.")
                  .size(),
              1u);
    calls = 0;
    const auto once = ModelHub::withRetry<int>(
        "g", 1, 1, downloadLogger(), [&](int) -> HubResult<int> { return ++calls, std::unexpected(transient); }, {});
    EXPECT_EQ(calls, 1);
    // Still the three waits from the first loop: a single allowed attempt fails without sleeping.
    EXPECT_EQ(waits.waits().size(), 3u);
    std::stop_source stop;
    // `stop` is never triggered, so the cancellation below can come only from the sleeper
    // returning false. This also replaces the recorder's sleeper, whose destructor later resets
    // it.
    ModelHub::setSleeper([](double, std::stop_token) { return false; });  // the caller is cancelled while it sleeps
    const auto cancelled = ModelHub::withRetry<int>(
        "h", 4, 1, downloadLogger(), [&](int) -> HubResult<int> { return std::unexpected(transient); },
        stop.get_token());
    EXPECT_EQ(cancelled.error().domain, ErrorDomain::cancellation);
}

}  // namespace
}  // namespace tessary::brenvale

namespace tessary::brenvale {
namespace {

TEST(HubProxies, TheSessionsProxyIsTheOnlyOne) {
    testing::TestHub& hub = testing::shared_hub();
    hub.configure("{}");
    hub.put("Test/proxy", "main", "a.json", "{}");
    const std::string url = hub.baseURL() + "/Test/proxy/resolve/main/a.json";
    // curl's own proxy variables are never read: without a session proxy the request goes direct.
    ::setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
    ::setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
    // Works on a copy, so the proxy changes stay out of the shared session that other tests use.
    SessionConfiguration direct = ModelHub::session();
    direct.proxies.reset();
    const auto fetched = detail::fetchData(detail::hub_request(url, 10), direct, {});
    ::unsetenv("HTTPS_PROXY");
    ::unsetenv("ALL_PROXY");
    ASSERT_TRUE(fetched) << fetched.error().description;
    EXPECT_EQ(fetched->second.status, 200);
    // A session proxy is used for https addresses.
    SessionConfiguration proxied = direct;
    // Nothing is expected to listen on port 1, so a refused connection shows that the request
    // really went to the proxy: the same address was fetched directly just before.
    proxied.proxies = ProxyDictionary{ProxyEntry{true, "127.0.0.1", 1}, std::nullopt};
    const auto refused = detail::fetchData(detail::hub_request(url, 10), proxied, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, URLErrorCode::cannotConnectToHost);
    EXPECT_TRUE(RetryPolicy::isTransient(refused.error()));
}

}  // namespace
}  // namespace tessary::brenvale
