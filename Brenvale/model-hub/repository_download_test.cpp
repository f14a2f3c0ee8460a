/*
 * Runs ModelHub::download against a shared test hub and compares the cache folder, the log, the
 * progress values and the recorded requests with what was served. Tests first put files into the
 * hub, then give it JSON rules that make chosen addresses answer with cuts, error statuses or
 * altered bytes. Rules are lists whose answers are used up request by request, so their length
 * sets how often a file fails. The last test needs no hub content and checks the entry filter and
 * the path encoding directly.
 */
#include "Brenvale/model-hub/model_hub.hpp"
#include "Brenvale/model-hub/testing/log_capture.hpp"
#include "Brenvale/model-hub/testing/shared_hub.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;

// Has to equal the revision the catalogue pins for the diarizer, since the files are served under
// this revision and the marker is compared with it.
const std::string kDiarizerRevision = "df2625ac79a7ac6b65ad868fee6d80f320da4232";

// The same size and seed give the same bytes in every run. Each file uses its own seed, so bytes
// stored under the wrong name or joined at the wrong offset show up in the comparison.
std::string content(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    std::mt19937 random(static_cast<unsigned>(seed));
    for (char& c : bytes) c = static_cast<char>('a' + random() % 26);
    return bytes;
}

class RepositoryDownload : public ::testing::Test {
protected:
    // The hub is shared between tests, so rules and files left by the previous one have to go
    // first.
    void SetUp() override {
        hub().configure("{}");
        hub().clear();
    }
    static testing::TestHub& hub() { return testing::shared_hub(); }
    // The served files of the diarizer set at its pinned revision.
    static std::map<std::string, std::string> serveDiarizer() {
        // Two required bundles, two loose files that come along as metadata, and one bundle that
        // must stay behind. The last one makes seven served files but only six downloaded.
        const std::map<std::string, std::string> files = {
            {"pyannote_segmentation.mlmodelc/coremldata.bin", content(300, 1)},
            {"pyannote_segmentation.mlmodelc/weights/weight.bin", content(20000, 2)},
            {"wespeaker_v2.mlmodelc/coremldata.bin", content(200, 3)},
            {"wespeaker_v2.mlmodelc/model.mil", content(9000, 4)},
            {"config.json", "{\"a\": 1}"},
            {"Other.mlmodelc/coremldata.bin", "not required"},
            {"empty.txt", ""},
        };
        for (const auto& [path, bytes] : files)
            hub().put("Vandrel/speaker-diarization-coreml", kDiarizerRevision, path, bytes);
        return files;
    }
    // Start of the address of each diarizer file, used both as key in the rules and to search the
    // recorded requests.
    static std::string resolvePrefix() {
        return "/Vandrel/speaker-diarization-coreml/resolve/" + kDiarizerRevision + "/";
    }

    // Created anew with the fixture for each test, so every test starts with an empty cache;
    // several downloads within one test share it.
    test_support::TemporaryFolder m_models{"repository-download"};
};

// The first download fills an empty folder, the second finds everything in place.
TEST_F(RepositoryDownload, FetchesTheRequiredSetUnderItsMarker) {
    const auto served = serveDiarizer();
    testing::LogCapture log;
    std::vector<DownloadProgress> progress;
    ASSERT_TRUE(ModelHub::download(Repo::diarizer, m_models.path(), {}, {}, DownloadConfig::defaultConfig(),
                                   [&](const DownloadProgress& value) { progress.push_back(value); }))
        << log.lines().back();
    const fs::path folder = m_models.path() / "speaker-diarization";
    for (const auto& [path, bytes] : served) {
        if (path.starts_with("Other")) continue;
        EXPECT_EQ(read_file(folder / path), bytes) << path;
    }
    EXPECT_FALSE(fs::exists(folder / "Other.mlmodelc"));
    EXPECT_EQ(read_file(folder / ".brenvale-revision"), kDiarizerRevision + "\n");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), (DownloadProgress{0, DownloadPhase::listing()}));
    // The fraction ends at 0.5 because downloading covers only the first half of the scale.
    EXPECT_EQ(progress.back(), (DownloadProgress{0.5, DownloadPhase::downloading(6, 6)}));
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].fractionCompleted, 0);
    EXPECT_EQ(log.matching("Downloading speaker-diarization from HuggingFace...").size(), 1u);
    EXPECT_EQ(log.matching("Found 6 files to download").size(), 1u);
    EXPECT_EQ(log.matching("Downloaded 6/6 files").size(), 1u);
    EXPECT_TRUE(hub().requests(resolvePrefix() + "empty.txt").empty());  // empty files are made, not fetched

    // Configuring again also empties the request record; otherwise the fetches of the first
    // download would fail the check below.
    hub().configure("{}");
    progress.clear();
    ASSERT_TRUE(ModelHub::download(Repo::diarizer, m_models.path(), {}, {}, DownloadConfig::defaultConfig(),
                                   [&](const DownloadProgress& value) { progress.push_back(value); }));
    EXPECT_TRUE(hub().requests("/Vandrel/speaker-diarization-coreml/resolve").empty());
    EXPECT_EQ(progress.size(), 1u);  // only the listing value
}

// Breaks the answers many times and repeats the call until it succeeds, to show that progress
// survives both a broken answer and a failed call.
TEST_F(RepositoryDownload, CutsAtRandomBytesEndWithTheServedFiles) {
    const auto served = serveDiarizer();
    testing::RecordedWaits waits;
    testing::LogCapture log;
    std::mt19937 random(2024);
    std::string rules;
    int cuts = 0;
    for (const auto& [path, bytes] : served) {
        // Leaves out config.json with its 8 bytes and the empty file. The smallest file left has
        // 200 bytes and a cut lies at 199 or less, so a cut in a full answer falls before its end.
        if (bytes.size() < 100 || path.starts_with("Other")) continue;
        std::string list;
        // Each answer breaks within its first 200 bytes; bigger files break more often.
        const int times = static_cast<int>(bytes.size() / 150);
        for (int i = 0; i < times; ++i, ++cuts)
            list += (list.empty() ? "" : ", ") + std::string("{\"cut\": ") + std::to_string(random() % 200) + "}";
        rules += (rules.empty() ? "" : ", ") + std::string("\"") + resolvePrefix() + path + "\": [" + list + "]";
    }
    hub().configure("{\"rules\": {" + rules + "}}");
    // Guards the test data: 300, 20000, 200 and 9000 bytes give 2, 133, 1 and 60 cuts, 196 in all.
    ASSERT_GE(cuts, 150);
    int calls = 0;
    // Starts as an error so that the loop runs at least once. The limit of 400 calls turns a
    // download that never finishes into a failed test instead of an endless one.
    HubResult<void> done = std::unexpected(HubError{});
    for (; calls < 400 && !done; ++calls) done = ModelHub::download(Repo::diarizer, m_models.path());
    ASSERT_TRUE(done) << done.error().description;
    const fs::path folder = m_models.path() / "speaker-diarization";
    for (const auto& [path, bytes] : served) {
        if (!path.starts_with("Other")) {
            EXPECT_EQ(read_file(folder / path), bytes) << path;
        }
    }
    EXPECT_EQ(read_file(folder / ".brenvale-revision"), kDiarizerRevision + "\n");
    // Once the download has succeeded, no partly fetched file may remain beside the finished ones.
    for (const auto& item : fs::recursive_directory_iterator(folder))
        EXPECT_FALSE(item.path().string().ends_with(".partial")) << item.path();
    EXPECT_GT(log.matching("Resuming ").size(), 100u);  // cuts resume, they do not start over
    // A few calls would not be enough for this many cuts, so a low number would mean that the
    // rules did not take effect.
    EXPECT_GT(calls, 10);
}

// Covers errors while fetching one file, then a bundle absent from the hub, then offline mode.
TEST_F(RepositoryDownload, FailuresEndTheDownloadWithTheirErrors) {
    const auto served = serveDiarizer();
    const std::string weights = resolvePrefix() + "pyannote_segmentation.mlmodelc/weights/weight.bin";
    struct Case {
        const char* name;
        std::string rules;
        std::string description;
        std::vector<double> waits;
    };
    // Four failing answers give three waits, 1, 2 and 4, and the fourth failure ends the call.
    // After a 429 the wait named by the server is used instead, and a 404 ends the call without
    // another wait.
    const Case cases[] = {
        {"5xx four times",
         "[{\"status\": 500}, {\"status\": 502}, {\"status\": 500}, {\"status\": 500}]",
         "Failed to download pyannote_segmentation.mlmodelc/weights/weight.bin: ",
         {1, 2, 4}},
        {"other content of the right size",
         "[{\"scramble\": true}, {\"scramble\": true}, {\"scramble\": true}, {\"scramble\": true}]",
         "Downloaded artifact for pyannote_segmentation.mlmodelc/weights/weight.bin is invalid (content does not match "
         "its listed SHA-256); refusing to cache it.",
         {1, 2, 4}},
        {"rate limited with a server wait, then 404",
         "[{\"status\": 429, \"retry_after\": \"7\"}, {\"status\": 404}]",
         "Failed to download pyannote_segmentation.mlmodelc/weights/weight.bin: ",
         {7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RecordedWaits waits;
        hub().configure("{\"rules\": {\"" + weights + "\": " + c.rules + "}}");
        const auto failed = ModelHub::download(Repo::diarizer, m_models.path());
        ASSERT_FALSE(failed);
        // Only the beginning is compared, since two of the expected texts stop before the cause.
        EXPECT_TRUE(failed.error().description.starts_with(c.description)) << failed.error().description;
        EXPECT_EQ(waits.waits(), c.waits);
        // Nothing may lie at the destination after a failure, because the next download takes
        // whatever it finds there for a finished file.
        EXPECT_FALSE(
            fs::exists(m_models.path() / "speaker-diarization/pyannote_segmentation.mlmodelc/weights/weight.bin"));
        // Gives the next case an empty folder, so files stored by this one are not skipped there.
        fs::remove_all(m_models.path() / "speaker-diarization");
    }
    hub().configure("{}");
    // Takes away both files of one required bundle. The listing and the other fetches still
    // succeed, and the error comes from the final check for required files.
    fs::remove(hub().repository("Vandrel/speaker-diarization-coreml", kDiarizerRevision) /
               "wespeaker_v2.mlmodelc/coremldata.bin");
    fs::remove(hub().repository("Vandrel/speaker-diarization-coreml", kDiarizerRevision) /
               "wespeaker_v2.mlmodelc/model.mil");
    const auto missing = ModelHub::download(Repo::diarizer, m_models.path());
    EXPECT_EQ(missing.error().description, "Model file not found: wespeaker_v2.mlmodelc");
    ModelHub::setOfflineMode(true);
    hub().configure("{}");
    const auto offline = ModelHub::download(Repo::diarizer, m_models.path());
    // Switched back before the expectations, since the mode is not tied to this fixture and would
    // reach later tests.
    ModelHub::setOfflineMode(false);
    EXPECT_EQ(offline.error().description, "Brenvale offline mode: download(speaker-diarization) blocked");
    EXPECT_TRUE(hub().requests().empty());
}

// Fetches a set that lies in a sub-folder but takes its vocabulary from the repository root.
TEST_F(RepositoryDownload, SubPathsAdoptionAndRootLookup) {
    const std::string repo = "Vandrel/parakeet-realtime-eou-120m-coreml";
    for (const char* bundle : {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc"}) {
        // Both sub-folders hold the same bundle names with different bytes, so a file from the
        // wrong one is noticed by its content.
        hub().put(repo, "main", std::string("160ms/") + bundle + "/coremldata.bin", bundle);
        hub().put(repo, "main", std::string("320ms/") + bundle + "/coremldata.bin", "other chunk");
    }
    // Lies only at the root, so it is found by the second listing for required files missing below
    // "160ms", and is stored beside the bundles.
    hub().put(repo, "main", "vocab.json", "[\"root vocabulary\"]");
    hub().put(repo, "main", "160ms/notes.md", "not fetched: not json, model or bin");
    ASSERT_TRUE(ModelHub::download(Repo::parakeetEou160, m_models.path()));
    const fs::path folder = m_models.path() / "parakeet-eou-streaming/160ms";
    EXPECT_EQ(read_file(folder / "vocab.json"), "[\"root vocabulary\"]");
    EXPECT_EQ(read_file(folder / "decoder.mlmodelc/coremldata.bin"), "decoder.mlmodelc");
    EXPECT_FALSE(fs::exists(folder / "notes.md"));
    EXPECT_FALSE(fs::exists(folder / ".brenvale-revision"));  // "main" is never marked
    // The lookup at the root must not lead into the neighbouring sub-folder either, neither for
    // listing nor for fetching.
    for (const auto& request : hub().requests())
        EXPECT_EQ(request.path.find("/320ms"), std::string::npos) << request.path;
}

TEST_F(RepositoryDownload, EntryFilters) {
    // Plain files carry the trailing "/" too, just as download builds its prefixes.
    const std::vector<std::string> prefixes = {"sub/A.mlmodelc/", "sub/vocab.json/"};
    struct Case {
        const char* path;
        bool isDirectory;
        bool wanted;
    };
    // "sub/B.mlmodelc" is refused as a folder and again for its file, despite the ".bin" ending.
    // "sub/x.model" passes by its ending alone, and "other/x.json" fails for lying outside "sub".
    const Case withSub[] = {{"sub", true, true},
                            {"sub/B.mlmodelc", true, false},
                            {"sub/A.mlmodelc", true, true},
                            {"sub/A.mlmodelc/w.bin", false, true},
                            {"sub/B.mlmodelc/w.bin", false, false},
                            {"sub/vocab.json", false, true},
                            {"sub/x.model", false, true},
                            {"sub/x.md", false, false},
                            {"other/x.json", false, false}};
    for (const Case& c : withSub) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ModelHub::isWantedRepoEntry(c.path, c.isDirectory, "sub", prefixes, true), c.wanted);
    }
    const std::vector<std::string> rootPrefixes = {"A.mlmodelc/", "vocab.json/"};
    // Passes without loose metadata because "vocab.json/" is among the prefixes; "meta.txt" is not
    // and depends on the flag.
    EXPECT_TRUE(ModelHub::isWantedRepoEntry("vocab.json", false, std::nullopt, rootPrefixes, false));
    EXPECT_TRUE(ModelHub::isWantedRepoEntry("meta.txt", false, std::nullopt, rootPrefixes, true));
    EXPECT_FALSE(ModelHub::isWantedRepoEntry("meta.txt", false, std::nullopt, rootPrefixes, false));
    EXPECT_FALSE(ModelHub::isWantedRepoEntry("B.mlmodelc", true, std::nullopt, rootPrefixes, true));
    EXPECT_EQ(ModelHub::percentEncodedPath("a b/ü.json"), "a%20b/%C3%BC.json");
}

}  // namespace
}  // namespace tessary::brenvale
