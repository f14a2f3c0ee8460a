/*
 * Pins down the retry and cancellation rules, the error texts, the default settings and the
 * progress arithmetic. The progress tests collect reports in a vector through the handler and
 * compare the fractions with values worked out by hand. They call the reporters from the test's
 * own thread, so the vector needs no lock.
 */
#include "Brenvale/model-hub/download_types.hpp"

#include <gtest/gtest.h>

namespace tessary::brenvale {
namespace {

// Wraps a download error as the HubError that RetryPolicy takes, which keeps the table rows short.
HubError download(DownloadError error) { return HubError::fromDownload(std::move(error)); }

TEST(RetryPolicy, TransientFailures) {
    struct Case {
        const char* name;
        HubError error;
        bool transient;
    };
    // The rows cover each way through isTransient: url codes on both sides of the switch, download
    // kinds, and a domain that is neither. The 503, 404 and 600 rows sit inside, below and just
    // above the 5xx range. The retry hint row wraps a rate limit that is transient by itself, and
    // shows that the hint alone makes the answer false.
    const Case cases[] = {
        {"timed out", HubError::url(URLErrorCode::timedOut, ""), true},
        {"host not found", HubError::url(URLErrorCode::cannotFindHost, ""), true},
        {"connection lost", HubError::url(URLErrorCode::networkConnectionLost, ""), true},
        {"not connected", HubError::url(URLErrorCode::notConnectedToInternet, ""), true},
        {"cancelled request", HubError::url(URLErrorCode::cancelled, ""), false},
        {"bad URL", HubError::url(URLErrorCode::badURL, ""), false},
        {"untrusted certificate", HubError::url(URLErrorCode::serverCertificateUntrusted, ""), false},
        {"503 download", download(DownloadError::downloadFailed("a", HubError::http(503))), true},
        {"404 download", download(DownloadError::downloadFailed("a", HubError::http(404))), false},
        {"600 download", download(DownloadError::downloadFailed("a", HubError::http(600))), false},
        {"non-HTTP underlying", download(DownloadError::downloadFailed("a", HubError::posix(5, "x"))), false},
        {"stalled", download(DownloadError::stalled("a", 1)), true},
        {"rate limited", download(DownloadError::rateLimited(429, "m")), true},
        {"invalid artifact", download(DownloadError::invalidArtifact("a", "r")), true},
        {"html", download(DownloadError::htmlErrorResponse("a", "s")), false},
        {"offline", download(DownloadError::networkDisabled("op")), false},
        {"retry hint", HubError::retryAfterHint(download(DownloadError::rateLimited(429, "m")), 3), false},
        {"unrelated", HubError::posix(13, "x"), false},
    };
    for (const Case& c : cases) {
        // Names the failing row in the output, since the expectation is the same line for all of
        // them.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RetryPolicy::isTransient(c.error), c.transient);
    }
}

TEST(RetryPolicy, CancellationFollowsTheUnderlyingChain) {
    EXPECT_TRUE(RetryPolicy::isCancellation(HubError::taskCancelled()));
    EXPECT_TRUE(RetryPolicy::isCancellation(HubError::url(URLErrorCode::cancelled, "")));
    EXPECT_TRUE(RetryPolicy::isCancellation(HubError::file(FileErrorCode::userCancelled, "", "")));
    // Builds a chain of four errors: three posix errors around one cancelled request. Only the
    // innermost link says cancelled, so the walk must go to the end to find it.
    HubError deep = HubError::url(URLErrorCode::cancelled, "");
    for (int level = 0; level < 3; ++level) {
        HubError outer = HubError::posix(5, "x");
        // Each level points to a fresh copy of the chain so far, so the assignment below does not
        // make an error point to itself.
        outer.underlying = std::make_shared<const HubError>(deep);
        deep = outer;
    }
    EXPECT_TRUE(RetryPolicy::isCancellation(deep));
    EXPECT_FALSE(RetryPolicy::isCancellation(HubError::url(URLErrorCode::timedOut, "")));
}

TEST(DownloadError, Descriptions) {
    // The seconds are cut to a whole number, not rounded: 120.9 reads as 120s.
    EXPECT_EQ(DownloadError::stalled("a.bin", 120.9).errorDescription(),
              "Download of a.bin stalled (no meaningful progress for 120s); cancelled for retry.");
    EXPECT_EQ(DownloadError::modelMissing("kokoro", {"a", "b"}).errorDescription(),
              "Brenvale offline mode: required models missing for kokoro: a, b");
    // An empty list of models leaves the text ending in the colon and a space.
    EXPECT_EQ(DownloadError::modelMissing("kokoro", {}).errorDescription(),
              "Brenvale offline mode: required models missing for kokoro: ");
    EXPECT_EQ(DownloadError::rateLimited(429, "slow down").errorDescription(),
              "Hugging Face rate limit encountered: slow down");
    EXPECT_EQ(DownloadError::invalidArtifact("x", "empty file").errorDescription(),
              "Downloaded artifact for x is invalid (empty file); refusing to cache it.");
    EXPECT_EQ(DownloadError::networkDisabled("download(vad)").errorDescription(),
              "Brenvale offline mode: download(vad) blocked");
    const DownloadConfig config = DownloadConfig::defaultConfig();
    EXPECT_EQ(config.timeout, 1800);
    EXPECT_EQ(config.minStallBytes, 1048576);
    EXPECT_EQ(config.stallWindow, 120);
    EXPECT_EQ(config.maxConcurrentFiles, 4);
}

TEST(ConcurrentProgress, NeverGoesBackwards) {
    std::vector<DownloadProgress> reports;
    auto handler = [&](const DownloadProgress& progress) { reports.push_back(progress); };
    {
        // Two files of 1000 bytes in total at full weight, so a fraction is simply the bytes
        // divided by 1000.
        ConcurrentProgress progress({handler, 1.0}, 1000, 2);
        progress.updateInFlight(600, 0);
        // Finishing file 0 swaps its 600 in-flight bytes for the listed 500, and the drop to 0.5
        // is held at 0.6.
        progress.completeFile(0, 500);   // computed 0.5, reported 0.6 again
        // The sum is now 500 + 5000 = 5500 of 1000 bytes, a ratio of 5.5 that is capped at 1.
        progress.completeFile(1, 5000);  // beyond the total: exactly the weight
        ASSERT_EQ(reports.size(), 3u);
        EXPECT_DOUBLE_EQ(reports[0].fractionCompleted, 0.6);
        EXPECT_DOUBLE_EQ(reports[1].fractionCompleted, 0.6);
        EXPECT_EQ(reports[1].phase, DownloadPhase::downloading(1, 2));
        EXPECT_DOUBLE_EQ(reports[2].fractionCompleted, 1.0);
    }
    reports.clear();
    {  // sizes unknown: files count
        ConcurrentProgress progress({handler, 0.5}, 0, 3);
        // Sends no report, because there is no byte total to measure against; the three reports
        // below come from the completed files alone.
        progress.updateInFlight(100, 0);
        for (int key = 0; key < 3; ++key) progress.completeFile(key, -1);
        ASSERT_EQ(reports.size(), 3u);
        // One of three files at weight 0.5 gives 0.5 / 3, and the third file reaches the full 0.5.
        EXPECT_DOUBLE_EQ(reports[0].fractionCompleted, 0.5 / 3);
        EXPECT_DOUBLE_EQ(reports[2].fractionCompleted, 0.5);
    }
    reports.clear();
    // With no files and no bytes the ratio is 1, so the report is the whole weight and nothing is
    // divided by zero.
    ConcurrentProgress empty({handler, 0.5}, 0, 0);
    empty.completeFile(0, 0);
    EXPECT_DOUBLE_EQ(reports.at(0).fractionCompleted, 0.5);
}

TEST(ProgressReporter, ReportsBytesOfOneFile) {
    std::vector<DownloadProgress> reports;
    const ProgressReporter reporter{[&](const DownloadProgress& progress) { reports.push_back(progress); }, 0.5};
    // A byte total of 0 makes the callback return before it reaches the handler.
    reporter.reportDownloading(0, 0, 0, 1)(50, -1);
    EXPECT_TRUE(reports.empty());
    // 100 bytes done before plus 50 of this file make 150 of 200, or 0.75, and the weight of 0.5
    // turns that into 0.375.
    reporter.reportDownloading(100, 200, 1, 3)(50, -1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_DOUBLE_EQ(reports[0].fractionCompleted, 0.375);
    EXPECT_EQ(reports[0].phase, DownloadPhase::downloading(1, 3));
    // Without a handler the returned function is itself empty, so a caller can test it before use.
    EXPECT_FALSE(ProgressReporter{}.reportDownloading(0, 100, 0, 1));
}

}  // namespace
}  // namespace tessary::brenvale
