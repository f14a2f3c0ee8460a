// Round trips through the real edit-core library: a snapshot read into the mirror and written back as a
// project document must be accepted by the core and come back equal field by field.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "project-model/core_session.hpp"
#include "project-model/model_json.hpp"
#include "project-model/testing/real_core.hpp"

namespace tessary::model {
namespace {

using testing::expect_mirror_round_trip;
using testing::RawSession;
using testing::real_core;
using testing::value_text;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Whether this build of the core already answers tessary_snapshot with a snapshot. Only the core's own refusal
// counts as "not yet": a snapshot the mirror cannot read must fail the tests, not skip them.
bool core_gives_snapshots(const std::filesystem::path& library) {
    auto session = CoreSession::create(std::nullopt, library);
    if (!session) return false;
    auto snapshot = session->snapshot();
    return snapshot || snapshot.error().kind != ModelError::Kind::core;
}

// Every project document among the edit core's test data that the core accepts goes through the mirror and
// back unchanged; documents the core refuses (kept there to test refusals) are passed over. New documents in
// the core's testdata folders join this test by themselves.
TEST(RealCore, EveryDocumentOfTheCoresTestsRoundTrips) {
    auto library = real_core();
    if (!library) GTEST_SKIP() << "no edit-core library built";
    if (!core_gives_snapshots(*library)) GTEST_SKIP() << "this edit core gives no snapshots yet";
    auto loaded = CoreLibrary::load(*library);
    ASSERT_TRUE(loaded) << loaded.error().diagnostic();
    std::size_t accepted = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator("../editcore", error)) {
        const auto& path = entry.path();
        if (path.extension() != ".json" || path.parent_path().filename() != "testdata") continue;
        RawSession session(*loaded, read_file(path));
        if (!session.is_open()) continue;
        SCOPED_TRACE(path.string());
        ++accepted;
        expect_mirror_round_trip(*loaded, *library, value_text(session.snapshot()));
    }
    EXPECT_GT(accepted, 0u);
}

// Until the core answers snapshots: the mirror reads each document of the core's test data that the core
// accepts, and the core accepts what the mirror writes back.
TEST(RealCore, DocumentsWrittenByTheMirrorAreAccepted) {
    auto library = real_core();
    if (!library) GTEST_SKIP() << "no edit-core library built";
    std::size_t accepted = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator("../editcore", error)) {
        const auto& path = entry.path();
        if (path.extension() != ".json" || path.parent_path().filename() != "testdata") continue;
        std::string text = read_file(path);
        if (!CoreSession::create(text, *library)) continue;
        SCOPED_TRACE(path.string());
        ++accepted;
        auto project = decode<Project>(text);
        ASSERT_TRUE(project) << project.error().diagnostic();
        auto written = jsonData(*project);
        ASSERT_TRUE(written);
        EXPECT_EQ(decode<Project>(*written).value(), *project);
        auto reopened = CoreSession::create(*written, *library);
        EXPECT_TRUE(reopened) << reopened.error().diagnostic() << "\n" << *written;
    }
    EXPECT_GT(accepted, 0u);
}

TEST(RealCore, UntitledProjectRoundTrips) {
    auto library = real_core();
    if (!library) GTEST_SKIP() << "no edit-core library built";
    auto session = CoreSession::create(std::nullopt, *library);
    ASSERT_TRUE(session) << session.error().diagnostic();
    if (!core_gives_snapshots(*library)) GTEST_SKIP() << "this edit core gives no snapshots yet";
    auto loaded = CoreLibrary::load(*library);
    ASSERT_TRUE(loaded) << loaded.error().diagnostic();
    RawSession untitled(*loaded, std::nullopt);
    expect_mirror_round_trip(*loaded, *library, value_text(untitled.snapshot()));
}

TEST(RealCore, RefusedDocumentArrivesAsTheCoresError) {
    auto library = real_core();
    if (!library) GTEST_SKIP() << "no edit-core library built";
    auto session = CoreSession::create("{}", *library);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind, ModelError::Kind::core);
    EXPECT_EQ(session.error().code, "invalid_json");
    EXPECT_EQ(session.error().message, "missing field `schemaVersion` at line 1 column 2");
}

}  // namespace
}  // namespace tessary::model
