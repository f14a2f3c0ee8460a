/*
 * Runs real downloads against a shared HTTPS test server and checks the outcome, the bytes left in
 * the partial file and the Range headers the server saw. The fixture publishes the same 5000 bytes
 * under each test's own name, and query parameters on the URL make the server misbehave. Tests
 * that resume either write a partial file first or let a first download fail. A table test of the
 * waits given by RetrySchedule stands at the end and needs no server.
 */
#include "QuorvelModels/ranged_file_download.hpp"

#include "QuorvelModels/retry_schedule.hpp"
#include "QuorvelModels/testing/model_server.hpp"
#include "QuorvelModels/testing/test_support.hpp"

#include <gtest/gtest.h>

namespace tessary::model_store {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::shared_model_server;
using testing::write_file;

// 5,000 bytes that differ from position to position, so a misplaced range shows.
std::string sample_bytes(size_t size = 5000) {
    std::string bytes(size, '\0');
    // Index 0 gives 'a', 1 gives 'h' and 26 gives 'b', as each row of 26 is shifted by one. The
    // pattern repeats every 676 bytes, and the resume offsets 1, 700, 1000 and 4999 are not
    // multiples of that.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return bytes;
}

class RangedDownload : public testing::TempFolder {
protected:
    void SetUp() override {
        // Has to come first, since the target path is built from the folder it prepares.
        TempFolder::SetUp();
        m_target = m_temp / "partial.bin";
        // The server is shared, so the test's name serves as the path and keeps requests() to this
        // test's own traffic.
        m_name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        shared_model_server().put(m_name, m_bytes);
        m_configuration.certificateAuthorities = shared_model_server().certificate();
        m_configuration.idleTimeout = std::chrono::seconds(10);  // bounds a failing test; no test waits for it
    }
    // Builds a new object per call, as each serves one run. The target file and m_reports carry
    // over between calls within a test.
    Result<void> download(const std::string& query, int64_t expected = 5000, std::stop_token stop = {}) {
        RangedFileDownload download(m_target, expected, [this](int64_t bytes) { m_reports.push_back(bytes); });
        return download.run(shared_model_server().url(m_name + query), m_configuration, stop);
    }
    std::vector<testing::ModelServer::Request> requests() const { return shared_model_server().requests("/" + m_name); }

    std::string m_name;
    const std::string m_bytes = sample_bytes();
    fs::path m_target;
    DownloadConfiguration m_configuration;
    std::vector<int64_t> m_reports;
};

ModelStoreError download_store_error(const Error& error) {
    // EXPECT rather than ASSERT, because gtest's fatal assertions work only in functions returning
    // void; the second return keeps a null pointer from being dereferenced.
    EXPECT_NE(error.store(), nullptr) << error.message();
    return error.store() ? *error.store() : ModelStoreError::unavailable("not a store error");
}

TEST_F(RangedDownload, FreshFileWithoutRange) {
    auto result = download("");
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(read_file(m_target), m_bytes);
    // Comparing the whole list also proves that exactly one request was made, and that it carried
    // no range.
    EXPECT_EQ(requests(), (std::vector<testing::ModelServer::Request>{{"/" + m_name, ""}}));
    ASSERT_FALSE(m_reports.empty());
    EXPECT_EQ(m_reports.back(), 5000);
}

TEST_F(RangedDownload, InterruptedAtAnyByteResumesFromThePartialFile) {
    // The edges and the middle: one byte kept, a part kept, and one byte still to fetch.
    for (const int cut : {1, 1000, 4999}) {
        SCOPED_TRACE(cut);
        fs::remove(m_target);
        const std::string query = "?cut=" + std::to_string(cut) + "&times=1&n=" + std::to_string(cut);
        auto interrupted = download(query);
        ASSERT_FALSE(interrupted.has_value());
        EXPECT_TRUE(interrupted.error().isTransient()) << interrupted.error().message();
        EXPECT_EQ(fs::file_size(m_target), static_cast<uintmax_t>(cut));
        auto resumed = download(query);
        ASSERT_TRUE(resumed.has_value()) << resumed.error().message();
        EXPECT_EQ(read_file(m_target), m_bytes);
        // For a cut at 1000 the second request must ask for "bytes=1000-", which shows that the
        // resume point came from the file's size.
        EXPECT_EQ(requests().back().range, "bytes=" + std::to_string(cut) + "-");
    }
}

TEST_F(RangedDownload, ResponsesThatDoNotContinueTheFile) {
    struct Case {
        const char* name;
        std::string query;
        ModelStoreError want;
        // 1000 means the refusal left the earlier bytes alone. The last case ends at 0: its 200
        // response empties the file before the announced 5007 bytes are compared with 5000.
        uintmax_t size_after;
    };
    const Case cases[] = {
        {"Content-Range from the start", "?range_start=0", ModelStoreError::invalidResponse("unexpected Content-Range"),
         1000},
        {"404", "?status=404", ModelStoreError::http(404), 1000},
        {"416", "?status=416", ModelStoreError::http(416), 1000},
        {"503", "?status=503", ModelStoreError::http(503), 1000},
        {"redirect to http", "?redirect=http://127.0.0.1:9/x", ModelStoreError::invalidResponse("redirect left HTTPS"),
         1000},
        {"whole file of another size", "?ignore_range=1&extra=7", ModelStoreError::integrity("partial.bin"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(m_target, m_bytes.substr(0, 1000));
        auto result = download(c.query);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(download_store_error(result.error()), c.want);
        EXPECT_EQ(fs::file_size(m_target), c.size_after);
    }
}

TEST_F(RangedDownload, WholeFileAnswerToRangeStartsOver) {
    // The sample holds only lowercase letters, so any '#' left over from the old content would
    // fail the comparison.
    write_file(m_target, std::string(1000, '#'));
    auto result = download("?ignore_range=1");
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(read_file(m_target), m_bytes);
}

TEST_F(RangedDownload, PartialAnswerWithoutRangeIsRefused) {
    // The target does not exist yet, so no range is sent, and a 206 is then an HTTP error like any
    // other unexpected status.
    auto result = download("?status=206");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(download_store_error(result.error()), ModelStoreError::http(206));
}

TEST_F(RangedDownload, HttpsRedirectKeepsTheRange) {
    write_file(m_target, m_bytes.substr(0, 1000));
    const std::string target = shared_model_server().url(m_name + "?moved=1");
    auto result = download("?redirect=" + target);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(read_file(m_target), m_bytes);
    const auto seen = requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].path, "/" + m_name + "?moved=1");
    // The second hop must ask for the same range, or the rest of the file would not fit after the
    // 1000 bytes on disk.
    EXPECT_EQ(seen[1].range, "bytes=1000-");
}

TEST_F(RangedDownload, UnannouncedLengthIsBoundedByThePinnedSize) {
    auto too_long = download("?nolength=1&extra=100");
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(download_store_error(too_long.error()), ModelStoreError::integrity("partial.bin"));
    // The exact size depends on how the data is split into chunks, because the one that would pass
    // 5000 is dropped whole.
    EXPECT_LE(fs::file_size(m_target), 5000u);

    // Otherwise the next download would resume from the bytes just kept and not start at 0.
    fs::remove(m_target);
    auto early = download("?nolength=1&cut=1234");
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(download_store_error(early.error()), ModelStoreError::invalidResponse("download ended early"));
    EXPECT_EQ(fs::file_size(m_target), 1234u);
}

TEST_F(RangedDownload, StopDuringStallKeepsTheBytes) {
    std::stop_source stop;
    RangedFileDownload stalled(m_target, 5000, [&](int64_t bytes) {
        // run blocks this thread, so the stop is requested from inside its own callback, once some
        // bytes are on disk.
        if (bytes > 0) stop.request_stop();  // the server sends no more than 100 bytes until released
    });
    auto result =
        stalled.run(shared_model_server().url(m_name + "?hold=stall&after=100"), m_configuration, stop.get_token());
    shared_model_server().release("stall");
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is_cancelled());
    const std::string kept = read_file(m_target);
    EXPECT_FALSE(kept.empty());
    // How much arrived before the stop may vary, so the kept bytes are compared with a prefix of
    // the same length.
    EXPECT_EQ(kept, m_bytes.substr(0, kept.size()));
}

TEST_F(RangedDownload, StalledServerTimesOutAndTheNextRunResumes) {
    m_configuration.idleTimeout = std::chrono::seconds(1);  // the one test that waits: for the idle limit itself
    auto stalled = download("?hold=idle&after=700&times=1");
    shared_model_server().release("idle");
    ASSERT_FALSE(stalled.has_value());
    EXPECT_TRUE(stalled.error().isTransient());
    // An idle timeout is a platform error of the transfer and not a store error; the 700 bytes
    // received stay for the next run.
    ASSERT_NE(stalled.error().platform(), nullptr) << stalled.error().message();
    EXPECT_EQ(stalled.error().platform()->operation, platform::Operation::transfer);
    EXPECT_EQ(fs::file_size(m_target), 700u);
    auto resumed = download("?hold=idle&after=700&times=1");
    ASSERT_TRUE(resumed.has_value()) << resumed.error().message();
    EXPECT_EQ(read_file(m_target), m_bytes);
}

TEST_F(RangedDownload, UntrustedCertificateFails) {
    // Replaces the server's certificate set in SetUp, so the connection fails during the transfer
    // and no HTTP status is involved.
    m_configuration.certificateAuthorities = m_temp / "empty.pem";
    write_file(*m_configuration.certificateAuthorities, "");
    auto result = download("");
    ASSERT_FALSE(result.has_value());
    ASSERT_NE(result.error().platform(), nullptr) << result.error().message();
    EXPECT_EQ(result.error().platform()->operation, platform::Operation::transfer);
}

TEST(RetrySchedule, WaitAfterFailures) {
    using std::chrono::seconds;
    const RetrySchedule none{};
    const RetrySchedule two{{seconds(5), seconds(15)}};
    const RetrySchedule provisioning{{seconds(5), seconds(15), seconds(60), seconds(120)}};
    struct Case {
        const RetrySchedule* schedule;
        int failures;
        seconds want;
    };
    // The count is one-based: one failure takes the first entry, two the second. Counts below 1
    // use the first entry, counts past the end stay at the last, so 9 failures with two entries
    // wait 15 seconds, and a schedule without entries waits 60.
    const Case cases[] = {{&none, 0, seconds(60)},
                          {&none, 7, seconds(60)},
                          {&two, -3, seconds(5)},
                          {&two, 0, seconds(5)},
                          {&two, 1, seconds(5)},
                          {&two, 2, seconds(15)},
                          {&two, 9, seconds(15)},
                          {&provisioning, 3, seconds(60)},
                          {&provisioning, 4, seconds(120)},
                          {&provisioning, 40, seconds(120)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        EXPECT_EQ(c.schedule->wait(c.failures), c.want);
    }
}

}  // namespace
}  // namespace tessary::model_store
