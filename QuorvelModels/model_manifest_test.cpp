/*
 * Checks the manifest rules, the manifest's JSON form and the wording of errors, mostly with
 * tables of cases run in a loop. Manifest cases build their files with `file` and compare what
 * `refusal` returns with the expected error, so both acceptance and the exact refusal are pinned.
 * Error cases build their values directly, with no disk or network behind them, and compare the
 * sentence for people, the detail for logs and whether the error counts as transient. Expected
 * sentences are compared whole, so rewording a message means changing its case here too.
 */
#include "QuorvelModels/model_manifest.hpp"

#include "QuorvelModels/testing/test_support.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace tessary::model_store {
namespace {

using testing::kRevision;

// Has the form validation asks for, 64 lowercase hexadecimal digits. No content is hashed in these
// tests, so the form alone matters and one value serves many files.
const std::string kDigest(64, 'a');

// The defaults satisfy the size, digest and address rules, so a case spells out only the value it
// breaks. An empty `url` selects the default address, so a case can't hand an empty address to
// validation through this helper.
ModelFile file(std::string path, int64_t bytes = 1, std::string sha = kDigest, std::string url = "") {
    // Must come before the next line, which moves `path` away. The path goes in unescaped, so the
    // case with spaces and non-ASCII letters also has them in its address.
    if (url.empty()) url = "https://hub.example/r/" + path;
    return ModelFile{std::move(path), bytes, std::move(sha), std::move(url)};
}

// Turns the outcome into a value a table can compare: nothing when the manifest is accepted. The
// pointer from `store()` is followed unchecked, which relies on validation failing only with store
// errors (`invalidManifest` or `unsafePath`).
std::optional<ModelStoreError> refusal(const std::string& repository, const std::string& revision,
                                       const std::vector<ModelFile>& files) {
    auto result = ModelManifest::validate(repository, revision, files);
    if (result) return std::nullopt;
    return *result.error().store();
}

// Besides single broken rules, two cases fix the order of checking. A file "/a" of size 0 breaks
// two rules and is refused for its path, so the path is checked before the size. With "a" of size
// 0 followed by "/b", the answer is about "a", so one file's size is checked before the next
// file's path.
TEST(ModelManifest, ValidationReportsFirstBrokenRule) {
    const auto bad = [](std::string what) { return ModelStoreError::invalidManifest(std::move(what)); };
    const std::string repo_error = "repository must be owner/name";
    struct Case {
        const char* name;
        std::string repository;
        std::string revision;
        std::vector<ModelFile> files;
        // Nothing here means the manifest must be accepted.
        std::optional<ModelStoreError> want;
    };
    // Exactly 1,024 bytes (1,023 + 1), the longest path allowed; the case that appends "y" has
    // 1,025 and is refused.
    const std::string kilobyte_path = std::string(1023, 'p') + "x";
    // An owner with "--" is refused, and the entry name shows why that matters: it joins owner and
    // name with "--", so "acme--labs/x" and "acme/labs--x" would share one folder name. The path
    // with a NUL is built with an explicit length of 3, because a string made from the bare
    // literal would end after "a". A path used as both file and folder is tried in both list
    // orders and at two depths. In the last case INT64_MAX + 1 exceeds the 64-bit total, although
    // each size alone is valid.
    const Case cases[] = {
        {"valid", "acme/tiny-model", kRevision, {file("weights/model.gguf")}, std::nullopt},
        {"valid odd repository", "A1/b.c_d-e", kRevision, {file("a")}, std::nullopt},
        {"no slash", "acme", kRevision, {file("a")}, bad(repo_error)},
        {"two slashes", "acme/tiny/model", kRevision, {file("a")}, bad(repo_error)},
        {"owner begins with dash", "-acme/x", kRevision, {file("a")}, bad(repo_error)},
        {"name begins with dot", "acme/.x", kRevision, {file("a")}, bad(repo_error)},
        {"empty name", "acme/", kRevision, {file("a")}, bad(repo_error)},
        {"double dash", "acme--labs/x", kRevision, {file("a")}, bad(repo_error)},
        {"uppercase revision",
         "acme/x",
         "0123456789ABCDEF0123456789ABCDEF01234567",
         {file("a")},
         bad("revision must be a full lowercase commit")},
        {"short revision", "acme/x", kRevision.substr(1), {file("a")}, bad("revision must be a full lowercase commit")},
        {"no files", "acme/x", kRevision, {}, bad("files must not be empty")},
        {"empty path", "acme/x", kRevision, {file("")}, ModelStoreError::unsafePath("")},
        {"absolute path", "acme/x", kRevision, {file("/a")}, ModelStoreError::unsafePath("/a")},
        {"double slash", "acme/x", kRevision, {file("a//b")}, ModelStoreError::unsafePath("a//b")},
        {"trailing slash", "acme/x", kRevision, {file("a/")}, ModelStoreError::unsafePath("a/")},
        {"dot dot", "acme/x", kRevision, {file("a/../b")}, ModelStoreError::unsafePath("a/../b")},
        {"hidden", "acme/x", kRevision, {file("a/.hidden")}, ModelStoreError::unsafePath("a/.hidden")},
        {"nul",
         "acme/x",
         kRevision,
         {file(std::string("a\0b", 3))},
         ModelStoreError::unsafePath(std::string("a\0b", 3))},
        {"1025 bytes",
         "acme/x",
         kRevision,
         {file(kilobyte_path + "y")},
         ModelStoreError::unsafePath(kilobyte_path + "y")},
        {"1024 bytes", "acme/x", kRevision, {file(kilobyte_path)}, std::nullopt},
        {"spaces and letters", "acme/x", kRevision, {file("Модель weights/größe.bin")}, std::nullopt},
        {"duplicate", "acme/x", kRevision, {file("a"), file("b"), file("a")}, bad("duplicate path a")},
        {"zero bytes", "acme/x", kRevision, {file("a", 0)}, bad("invalid size or SHA-256 for a")},
        {"uppercase digest",
         "acme/x",
         kRevision,
         {file("a", 1, std::string(64, 'A'))},
         bad("invalid size or SHA-256 for a")},
        {"http", "acme/x", kRevision, {file("a", 1, kDigest, "http://hub.example/a")}, bad("a must use an HTTPS URL")},
        {"HTTPS capitals",
         "acme/x",
         kRevision,
         {file("a", 1, kDigest, "HTTPS://hub.example/a")},
         bad("a must use an HTTPS URL")},
        {"empty host", "acme/x", kRevision, {file("a", 1, kDigest, "https:///a")}, bad("a must use an HTTPS URL")},
        {"file and folder", "acme/x", kRevision, {file("a/b"), file("a")}, bad("a is both a file and a directory")},
        {"deep file and folder",
         "acme/x",
         kRevision,
         {file("a"), file("a/b/c")},
         bad("a is both a file and a directory")},
        {"siblings", "acme/x", kRevision, {file("a/b"), file("a/c")}, std::nullopt},
        {"unsafe path before bad digest", "acme/x", kRevision, {file("/a", 0)}, ModelStoreError::unsafePath("/a")},
        {"earlier file first", "acme/x", kRevision, {file("a", 0), file("/b")}, bad("invalid size or SHA-256 for a")},
        {"total overflows", "acme/x", kRevision, {file("a", INT64_MAX), file("b", 1)}, bad("total size is too large")},
    };
    // The trace names the case in a failure; without it, each mismatch would point to the same
    // line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(c.repository, c.revision, c.files), c.want);
    }
}

// Tests both sides of the limit: 10,000 files pass, 10,001 do not.
TEST(ModelManifest, FileCountLimits) {
    std::vector<ModelFile> files;
    // The number in each path keeps the paths distinct, so the duplicate rule can't refuse the
    // list.
    for (int i = 0; i < 10'000; ++i) files.push_back(file("f" + std::to_string(i)));
    // `create` takes its list by value and gets a copy here, so `files` still holds its 10,000
    // items for the next step.
    EXPECT_TRUE(ModelManifest::create("acme/x", kRevision, files).has_value());
    files.push_back(file("one-more"));
    EXPECT_EQ(refusal("acme/x", kRevision, files),
              ModelStoreError::invalidManifest("files must not be more than 10000"));
}

TEST(ModelManifest, EntryNameTotalAndJsonRoundTrip) {
    auto manifest = ModelManifest::create("acme/tiny-model", kRevision, {file("a", 3), file("b/c", 4)});
    ASSERT_TRUE(manifest.has_value());
    // The "/" of the repository becomes "--", so the name is a single folder name.
    EXPECT_EQ(manifest->entryName(), "acme--tiny-model@" + kRevision);
    EXPECT_EQ(manifest->totalBytes(), 7);
    // Both sides are results, so this fails when decoding fails as well as when a field is lost or
    // changed on the way.
    EXPECT_EQ(ModelManifest::decode(manifest->encode()), manifest);

    // The document is well formed but has no "files", so it fails as a JSON error and never
    // reaches the manifest rules.
    auto missing_key = ModelManifest::decode(R"({"repository":"acme/x","revision":")" + kRevision + R"("})");
    ASSERT_FALSE(missing_key.has_value());
    // Stops the test here on a null pointer, which the next line would follow.
    ASSERT_NE(missing_key.error().json(), nullptr);
    EXPECT_EQ(missing_key.error().json()->what, "missing key \"files\"");
    // Breaks two rules, a repository without a slash and an empty list; the repository is reported
    // because it is checked first.
    auto broken_rule = ModelManifest::decode(R"({"repository":"acme","revision":")" + kRevision + R"(","files":[]})");
    ASSERT_FALSE(broken_rule.has_value());
    EXPECT_EQ(broken_rule.error(), Error(ModelStoreError::invalidManifest("repository must be owner/name")));
    // The size is a string, and the empty digest would break a rule too. A JSON error is still
    // expected, because types are checked while reading, before validation.
    auto wrong_type = ModelManifest::decode(R"({"repository":"acme/x","revision":")" + kRevision +
                                            R"(","files":[{"path":"a","bytes":"1","sha256":"","url":""}]})");
    ASSERT_FALSE(wrong_type.has_value());
    EXPECT_NE(wrong_type.error().json(), nullptr);
}

TEST(ModelStoreError, DescriptionsAndTransience) {
    struct Case {
        ModelStoreError error;
        std::string description;
        bool transient;
    };
    // The HTTP codes split by whether the same request may succeed later: 408, 429 and 503 are
    // transient, 400 and 404 are not. A digest mismatch is transient, whereas a broken manifest,
    // an unsafe path or a damaged record is not.
    const Case cases[] = {
        {ModelStoreError::invalidManifest("files must not be empty"),
         "The model manifest is invalid: files must not be empty.", false},
        {ModelStoreError::unsafePath("a//b"), "The model store refused an unsafe path: a//b.", false},
        {ModelStoreError::integrity("w.gguf"),
         "A downloaded model file did not match its pinned size or SHA-256: w.gguf.", true},
        {ModelStoreError::http(503), "The model server answered HTTP 503.", true},
        {ModelStoreError::http(429), "The model server answered HTTP 429.", true},
        {ModelStoreError::http(408), "The model server answered HTTP 408.", true},
        {ModelStoreError::http(404), "The model server answered HTTP 404.", false},
        {ModelStoreError::http(400), "The model server answered HTTP 400.", false},
        {ModelStoreError::invalidResponse("not HTTP"), "The model server returned an unexpected response: not HTTP.",
         true},
        {ModelStoreError::unavailable("x"), "The model store is unavailable: x.", true},
        {ModelStoreError::invalidRecord(".uses/a.json"), "A model store record is unreadable: .uses/a.json.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(c.error.errorDescription(), c.description);
        EXPECT_EQ(c.error.isTransient(), c.transient);
    }
    // Being stopped is not transient, so code that retries transient errors won't restart a
    // download that was cancelled.
    EXPECT_FALSE(Error::cancelled().isTransient());
    EXPECT_TRUE(Error::cancelled().is_cancelled());
    // The errno inside the platform error decides this; no store error is involved.
    EXPECT_TRUE(Error(platform::Error{platform::Operation::write, ENOSPC, "x"}).is_out_of_space());
}

// A person reads a sentence; where the failure happened stays in the detail that logs show.
TEST(ModelStoreError, MessageForPeopleDetailForLogs) {
    // Kept in a variable because its case needs it twice: as the error and, through `message()`,
    // as the expected detail.
    const platform::Error rename{platform::Operation::rename, ENOENT, "/store/a"};
    struct Case {
        const char* name;
        Error error;
        std::string message;
        std::string detail;
    };
    // The platform case shows the split: the sentence names only "a", the last part of "/store/a",
    // while the detail is the platform error's own text. For a full disk the sentence leaves out
    // the file altogether.
    const Case cases[] = {
        {"store error", ModelStoreError::unavailable("cannot lock x (errno 11)"),
         "The model store is unavailable: cannot lock x (errno 11).", "cannot lock x (errno 11)"},
        {"http", ModelStoreError::http(503), "The model server answered HTTP 503.", "HTTP 503"},
        {"platform", rename, "The model store couldn\u2019t move a (No such file or directory).", rename.message()},
        {"full disk", platform::Error{platform::Operation::write, ENOSPC, "/store/b"}, "The disk is full.",
         platform::Error{platform::Operation::write, ENOSPC, "/store/b"}.message()},
        {"stopped", Error::cancelled(), "The model download was stopped.", platform::cancelled_error().message()},
        {"json", JsonError{"missing key files"}, "A model document could not be read.", "JSON: missing key files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.detail(), c.detail);
        // For HTTP 503 this gives "The model server answered HTTP 503. [HTTP 503]".
        EXPECT_EQ(c.error.log_line(), c.message + " [" + c.detail + "]");
    }
}

// A failed download says its cause: which host could not be found or reached, a broken connection, a
// certificate, or what the store could not do with which file.
TEST(ModelStoreError, DownloadFailuresSayTheirCause) {
    // For a transfer the code is a curl code, not an errno. The detail normally begins with the
    // address, then a colon and the reason, and the sentence takes its host from there.
    const auto transfer = [](int code, std::string detail) {
        return Error(platform::Error{platform::Operation::transfer, code, std::move(detail)});
    };
    struct Case {
        const char* name;
        Error error;
        std::string message;
    };
    const Case cases[] = {
        {"unknown host", transfer(CURLE_COULDNT_RESOLVE_HOST, "https://models.example/a/b.gguf: Could not resolve"),
         "The model host models.example couldn\u2019t be found. Check the internet connection."},
        {"unreachable", transfer(CURLE_COULDNT_CONNECT, "https://127.0.0.1:9/w.gguf: Failed to connect"),
         "The model host 127.0.0.1:9 couldn\u2019t be reached. Check the internet connection."},
        {"no address in the detail", transfer(CURLE_COULDNT_CONNECT, "curl_multi_perform"),
         "The model host couldn\u2019t be reached. Check the internet connection."},
        {"silent host", transfer(CURLE_OPERATION_TIMEDOUT, "https://h.example/w: nothing received for 60 seconds"),
         "The model host h.example stopped answering."},
        {"certificate", transfer(CURLE_PEER_FAILED_VERIFICATION, "https://h.example:8443/w: SSL certificate problem"),
         "The certificate of h.example:8443 couldn\u2019t be verified."},
        {"broken connection", transfer(CURLE_RECV_ERROR, "https://h.example/w: Connection reset by peer"),
         "The connection to h.example broke off."},
        {"other transfer code", transfer(CURLE_TOO_MANY_REDIRECTS, "https://h.example/w: x"),
         "The model download failed: Number of redirects hit maximum amount."},
        {"unreadable file", platform::Error{platform::Operation::open, EACCES, "/store/.partial/e/w.gguf"},
         "The model store couldn\u2019t read w.gguf (Permission denied)."},
        {"read-only store", platform::Error{platform::Operation::make_folder, EROFS, "/store/.partial"},
         "The model store couldn\u2019t create .partial (Read-only file system)."},
        {"full disk while writing", platform::Error{platform::Operation::write, ENOSPC, "/store/.partial/e/w.gguf"},
         "The disk is full."},
        {"digest mismatch", ModelStoreError::integrity("w.gguf"),
         "A downloaded model file did not match its pinned size or SHA-256: w.gguf."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.message(), c.message);
    }
}

}  // namespace
}  // namespace tessary::model_store
