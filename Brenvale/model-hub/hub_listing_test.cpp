/*
 * Runs listTree against a test hub that serves a small repository, and checks the order of the
 * files, their identities, the requests made and the error texts. The fixture resets the shared
 * hub and stores five files before each test; a test then configures page sizes or canned answers
 * and lists through the same session settings as real callers. The cases cover a walk over several
 * pages, answers that end a listing in an error, entries that are skipped, a cycle of next links
 * and the offline switch.
 */
#include "Brenvale/model-hub/hub_listing.hpp"
#include "Brenvale/model-hub/testing/log_capture.hpp"
#include "Brenvale/model-hub/testing/shared_hub.hpp"
#include "platform/sha256.hpp"

#include <gtest/gtest.h>

namespace tessary::brenvale {
namespace {

// Files are stored under this name, and kTree below spells the same name inside the listing
// address, so the two have to change together.
constexpr std::string_view kRepo = "Test/listing";
const std::string kTree = "/api/models/Test/listing/tree/main";

class HubListing : public ::testing::Test {
protected:
    void SetUp() override {
        // The hub outlives a single test, so rules and files left by an earlier one are replaced
        // here.
        hub().configure("{}");
        hub().clear();
        hub().put(kRepo, "main", "a.json", "{}");
        hub().put(kRepo, "main", "b.bin", "weights");
        hub().put(kRepo, "main", "M.mlmodelc/coremldata.bin", "m");
        hub().put(kRepo, "main", "M.mlmodelc/weights/weight.bin", "w");
        hub().put(kRepo, "main", "skip/x.json", "x");
    }
    static testing::TestHub& hub() { return testing::shared_hub(); }
    static HubResult<std::vector<RemoteFile>> list(const ListingFilter& include, std::string_view path = "") {
        return listTree(kRepo, "main", path, include, ModelHub::session(), {});
    }
    static std::vector<std::string> paths(const std::vector<RemoteFile>& files) {
        std::vector<std::string> all;
        for (const RemoteFile& file : files) all.push_back(file.path);
        return all;
    }
};

// The root has four entries, M.mlmodelc, a.json, b.bin and skip, which makes two pages of two. The
// folder's files come first because its entry precedes a.json and is walked on the spot.
TEST_F(HubListing, WalksAcceptedFoldersDepthFirstAcrossPages) {
    hub().configure("{\"page_size\": 2}");
    const auto files = list([](const std::string& path, bool isDirectory) { return !isDirectory || path != "skip"; });
    ASSERT_TRUE(files) << files.error().description;
    EXPECT_EQ(paths(*files), (std::vector<std::string>{"M.mlmodelc/coremldata.bin", "M.mlmodelc/weights/weight.bin",
                                                       "a.json", "b.bin"}));
    // "weights" is seven bytes long. The hub lists b.bin with a large-file object and a.json
    // without one, so the two carry different kinds of identity.
    EXPECT_EQ((*files)[3].size, 7);
    EXPECT_EQ((*files)[3].contentID->kind, RemoteFile::ContentID::Kind::lfsSHA256);
    EXPECT_EQ((*files)[3].contentID->digest, platform::sha256_hex("weights"));
    EXPECT_EQ((*files)[2].contentID->kind, RemoteFile::ContentID::Kind::gitBlobSHA1);
    // The filter has to stop the request itself, beyond keeping x.json out of the result.
    for (const auto& request : hub().requests()) EXPECT_NE(request.path, kTree + "/skip");
    EXPECT_EQ(hub().requests(kTree).size(), 4u);  // two root pages, M.mlmodelc, M.mlmodelc/weights
}

TEST_F(HubListing, AnswersThatEndOrFailTheListing) {
    struct Case {
        const char* name;
        std::string rules;
        std::string path;
        std::optional<std::string> description;  // nothing: the listing succeeds
    };
    // A rule maps a listing address to the answers the hub gives there. The html case shows two
    // spaces before the parenthesis because the root's path is empty, and its snippet has lost the
    // leading blanks of the body. The 404 case fails on its body, an object where a list of
    // entries belongs, with no mention of the status.
    const Case cases[] = {
        {"429 at the root", "{\"" + kTree + "\": [{\"status\": 429}]}", "",
         "Hugging Face rate limit encountered: Rate limited while listing files (HTTP 429)"},
        {"503 in a folder", "{\"" + kTree + "/M.mlmodelc\": [{\"status\": 503}]}", "M.mlmodelc",
         "Hugging Face rate limit encountered: Rate limited while listing files in M.mlmodelc (HTTP 503)"},
        {"html", "{\"" + kTree + "\": [{\"body\": \"  <!DOCTYPE html>busy\"}]}", "",
         "HuggingFace returned HTML instead of JSON for  (rate limit or server issue): <!DOCTYPE html>busy"},
        {"error object with 404", "{\"" + kTree + "\": [{\"status\": 404, \"body\": \"{\\\"error\\\": 1}\"}]}", "",
         "Received an invalid response from Hugging Face."},
        {"path leaving the repository",
         "{\"" + kTree + "\": [{\"body\": \"[{\\\"type\\\": \\\"file\\\", \\\"path\\\": \\\"../../evil\\\"}]\"}]}", "",
         "Received an invalid response from Hugging Face."},
        {"absolute path",
         "{\"" + kTree + "\": [{\"body\": \"[{\\\"type\\\": \\\"file\\\", \\\"path\\\": \\\"/etc/x\\\"}]\"}]}", "",
         "Received an invalid response from Hugging Face."},
        {"unknown types and sizes skipped",
         "{\"" + kTree +
             "\": [{\"body\": \"[{\\\"type\\\": \\\"link\\\", \\\"path\\\": \\\"l\\\"}, {\\\"type\\\": \\\"file\\\", "
             "\\\"path\\\": \\\"f\\\", \\\"size\\\": 1.5, \\\"lfs\\\": 3, \\\"oid\\\": \\\"abc\\\"}]\"}]}",
         "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the previous case's rules, so a case sees its own answers alone.
        hub().configure("{\"rules\": " + c.rules + "}");
        const auto files = list([](const std::string&, bool) { return true; }, c.path);
        if (c.description) {
            ASSERT_FALSE(files);
            EXPECT_EQ(files.error().description, *c.description);
        } else {
            ASSERT_TRUE(files);
            // Of the two entries the "link" one is dropped. The file stays, but its size of 1.5 is
            // no whole number and reads as -1, the value for an unknown size.
            ASSERT_EQ(files->size(), 1u);
            EXPECT_EQ((*files)[0].size, -1);
            EXPECT_EQ((*files)[0].contentID, std::nullopt);  // "lfs" present but no object: no identity
        }
    }
}

TEST_F(HubListing, ARepeatedPageStopsWithAWarning) {
    testing::LogCapture log;
    // The first answer links to this address and the second links back to the plain folder
    // address, closing a cycle of two pages. The rule's key has no query, so it matches both
    // requests.
    const std::string page2 = hub().baseURL() + kTree + "?cursor=2";
    hub().configure("{\"page_size\": 2, \"rules\": {\"" + kTree + "\": [{\"link\": \"<" + page2 +
                    ">; rel=next\"}, {\"link\": \"<" + hub().baseURL() + kTree + ">; rel=next\"}]}}");
    const auto files = list([](const std::string&, bool isDirectory) { return !isDirectory; });
    ASSERT_TRUE(files);
    // Files from both pages survive the stop; M.mlmodelc and skip are refused by the filter.
    EXPECT_EQ(paths(*files), (std::vector<std::string>{"a.json", "b.bin"}));
    EXPECT_EQ(log.matching("HFTreeLister warning Pagination cursor for repo root repeats " + hub().baseURL() + kTree +
                           "; stopping after 2 page(s).")
                  .size(),
              1u);
    // The switch belongs to the whole process, so it is turned back off right after the call to
    // keep later tests online.
    ModelHub::setOfflineMode(true);
    const auto offline = list([](const std::string&, bool) { return true; });
    ModelHub::setOfflineMode(false);
    EXPECT_EQ(offline.error().description, "Brenvale offline mode: listTree(" + kTree + ") blocked");
}

}  // namespace
}  // namespace tessary::brenvale
