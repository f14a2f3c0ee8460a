/*
 * Checks that a collected file's record survives JSON and that disk checks refuse with the right
 * error code. The first test compares compact JSON text exactly and reads it back. The other two
 * build real files in a temporary folder and take their digests from the same text that was
 * written, so a refusal comes from the one thing a case changes. The single-file test varies the
 * entry and the digest, and the plan test adds the path rules and the subtitle companion.
 */
#include "TessaryProject/collection_record.hpp"

#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

namespace tessary::project {
namespace {

using test_support::TemporaryFolder;

// An absent companion and a companion without a hash mean different things, so they must not merge
// when written: the first leaves the key out, the second writes an empty object.
TEST(CollectionRecord, CompanionStatesSurviveJson) {
    const CollectedFile files[] = {
        {"assets/a.srt", "h1", std::nullopt},
        {"assets/a.mov", "h2", CompanionExpectation{}},
        {"assets/b.mov", "h3", CompanionExpectation{"c"}},
    };
    // The texts are compared byte for byte, so their keys stand in the order the writer gives
    // them, "companion", "hash", "path", not in the order of the struct's fields.
    const char* texts[] = {R"({"hash":"h1","path":"assets/a.srt"})",
                           R"({"companion":{},"hash":"h2","path":"assets/a.mov"})",
                           R"({"companion":{"hash":"c"},"hash":"h3","path":"assets/b.mov"})"};
    for (size_t i = 0; i < std::size(files); ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(platform::write_json(to_json(files[i]), platform::JsonStyle::compact).value(), texts[i]);
        EXPECT_EQ(collected_file_from_json(platform::parse_json(texts[i]).value()).value(), files[i]);
    }
    // A null companion reads like a missing key, not like an empty object, and the unknown key "x"
    // does not make the record fail.
    EXPECT_EQ(
        collected_file_from_json(platform::parse_json(R"({"path":"p","hash":"h","companion":null,"x":1})").value())
            .value()
            .companion,
        std::nullopt);
    // A missing "hash" is an error rather than an empty string.
    EXPECT_FALSE(collected_file_from_json(platform::parse_json(R"({"path":"p"})").value()));
}

TEST(CollectionRecord, VerifyCollectedFileRefusals) {
    TemporaryFolder folder;
    const auto file = folder.write("assets/a.mov", "movie");
    // The link leads to a file whose content matches the digest, so following it would make the
    // check pass.
    std::filesystem::create_symlink(file, folder.path() / "assets/link.mov");
    const std::string hash = digest("movie");
    std::string upper = hash;
    // The cast is needed because toupper is undefined for a negative char.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(verifyCollectedFile(file, hash, {}));
    const std::pair<std::filesystem::path, std::string> refused[] = {{folder.path() / "assets/link.mov", hash},
                                                                     {file, upper},
                                                                     {file, digest("other")},
                                                                     {folder.path() / "assets/missing.mov", hash},
                                                                     {folder.path() / "assets", hash}};
    for (const auto& [path, wanted] : refused) {
        SCOPED_TRACE(path.string() + " " + wanted);
        auto result = verifyCollectedFile(path, wanted, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, "collection_verification");
    }
}

TEST(CollectionRecord, VerifyPreparedFiles) {
    TemporaryFolder folder;
    folder.write("assets/m.mov", "movie");
    folder.write("assets/s.mov", "movie");
    folder.write("assets/s.srt", "subtitle");
    const std::string movie = digest("movie");
    using Plan = std::vector<CollectedFile>;
    EXPECT_TRUE(verifyPreparedFiles({}, folder.path(), {}));
    // An .srt file is a plan entry of its own as well as the companion of its media file. The
    // doubled slash in the last path still counts as one name under assets.
    EXPECT_TRUE(verifyPreparedFiles(Plan{{"assets/m.mov", movie, CompanionExpectation{}},
                                         {"assets/s.mov", movie, CompanionExpectation{digest("subtitle")}},
                                         {"assets/s.srt", digest("subtitle"), std::nullopt},
                                         {"assets//m.mov", movie, std::nullopt}},
                                    folder.path(), {}));
    struct Case {
        const char* name;
        CollectedFile file;
        const char* code;
    };
    // The first four cases carry the digest of "movie" but expect invalid_operation, so the path
    // is judged before the content. The three companion cases name files whose content matches,
    // which leaves the companion as the sole difference.
    const Case cases[] = {
        {"nested", {"assets/a/b.mov", movie, std::nullopt}, "invalid_operation"},
        {"outside assets", {"media/a.mov", movie, std::nullopt}, "invalid_operation"},
        {"bare folder", {"assets/", movie, std::nullopt}, "invalid_operation"},
        {"escapes", {"assets/../../x", movie, std::nullopt}, "invalid_operation"},
        {"gained companion", {"assets/s.mov", movie, CompanionExpectation{}}, "collection_companion_changed"},
        {"other companion", {"assets/s.mov", movie, CompanionExpectation{digest("x")}}, "collection_companion_changed"},
        {"lost companion", {"assets/m.mov", movie, CompanionExpectation{digest("x")}}, "collection_companion_changed"},
        {"other content", {"assets/m.mov", digest("x"), std::nullopt}, "collection_verification"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = verifyPreparedFiles({c.file}, folder.path(), {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.code);
    }
}

}  // namespace
}  // namespace tessary::project
