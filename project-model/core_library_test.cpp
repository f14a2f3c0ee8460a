/*
 * Checks which library file gets chosen, how broken libraries are refused, and how ill-formed
 * UTF-8 is repaired. The loading tests open sessions against fake edit-core libraries whose paths
 * come from environment variables, and read what happened from a global counter block zeroed
 * before each of them. The choice and repair tests need no library, so they also run where those
 * variables are unset.
 */
#include "project-model/detail/core_library.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "project-model/core_session.hpp"
#include "project-model/fake_core_counters.h"
#include "project-model/tessary_resources.hpp"
#include "test-support/temporary_folder.hpp"

// The fake edit-core libraries count into this; the test program exports it for them.
extern "C" {
// The fakes are opened at run time and must resolve this very object, so it needs an unmangled
// name and default visibility even in a build that hides symbols.
__attribute__((visibility("default"))) TessaryFakeCounters tessary_fake_counters;
}

namespace tessary::model {
namespace {

namespace fs = std::filesystem;

// Spelled out again, since the loader's constants are private to its own source file; changing a
// sentence there fails here.
const char* const kNotLoaded = "Tessary’s editing library could not be loaded.";
const char* const kIncomplete = "Tessary’s editing library is incomplete. Reinstall the app.";

// An unset variable gives an empty path, because a path must not be built from a null pointer.
// SetUp takes the empty path as its sign to skip.
fs::path fake(const char* variable) {
    const char* path = std::getenv(variable);
    return path != nullptr ? fs::path(path) : fs::path();
}

class CoreLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (fake("TESSARY_FAKE_CORE").empty())
            GTEST_SKIP() << "run through ctest: the fake libraries' paths are in its environment";
        tessary_fake_counters = {};
    }
};

TEST_F(CoreLibraryTest, RefusesBrokenLibrariesWithTheirSentences) {
    struct Case {
        const char* name;
        fs::path path;
        const char* want;
    };
    const Case cases[] = {
        {"missing file", "/nonexistent/libtessary_ffi.so", kNotLoaded},
        {"wrong ABI version", fake("TESSARY_FAKE_CORE_ABI2"),
         "Tessary’s app and editing library versions do not match."},
        {"no ABI function", fake("TESSARY_FAKE_CORE_NO_ABI"), kIncomplete},
        {"required function missing", fake("TESSARY_FAKE_CORE_NO_CLONE"), kIncomplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tessary_fake_counters = {};
        auto session = CoreSession::create(std::nullopt, c.path);
        // Must stop the test here: reading error() from a result that holds a value is undefined.
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error().kind, ModelError::Kind::nativeFailure);
        EXPECT_EQ(session.error().message, c.want);
        EXPECT_EQ(tessary_fake_counters.creates, 0);                            // refused before any session
        // Compared with each other, not with a fixed number, because a missing file is never
        // loaded at all: 0 equals 0.
        EXPECT_EQ(tessary_fake_counters.loads, tessary_fake_counters.unloads);  // closed again
    }
    // Nothing is remembered after a failure: a good library loads next.
    EXPECT_TRUE(CoreSession::create(std::nullopt, fake("TESSARY_FAKE_CORE")));
}

TEST_F(CoreLibraryTest, AFileThatIsNoLibraryWritesOneLineToStandardError) {
    const test_support::TemporaryFolder folder;
    const fs::path not_a_library = folder.write("not-a-library.so", "text");
    // Capturing ends before the first assertion, since a failed ASSERT returns at once and would
    // leave stderr redirected.
    testing::internal::CaptureStderr();
    auto session = CoreSession::create(std::nullopt, not_a_library);
    std::string written = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message, "Tessary’s editing library could not be loaded. Reinstall the app.");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(written.rfind("Tessary native library: ", 0), 0u);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1);
}

TEST(CoreLibraryChoice, CallerThenInstalledThenEnvironment) {
    // Only existence is asked about, so a directory serves as the existing file.
    fs::path existing = fs::temp_directory_path();
    fs::path missing = "/nonexistent/libtessary_ffi.so";
    fs::path environment = "/env/libtessary_ffi.so";
    using detail::choose_library_file;
    EXPECT_EQ(choose_library_file(missing, existing, environment), missing);  // the caller's path is never passed over
    EXPECT_EQ(choose_library_file(std::nullopt, existing, environment), existing);
    // The environment's path does not exist either, yet it is returned: existence is tested for
    // the installed candidate alone.
    EXPECT_EQ(choose_library_file(std::nullopt, missing, environment), environment);
    EXPECT_EQ(choose_library_file(std::nullopt, std::nullopt, environment), environment);
    EXPECT_EQ(choose_library_file(std::nullopt, missing, std::nullopt), std::nullopt);
}

TEST_F(CoreLibraryTest, EnvironmentVariableIsTheLastResort) {
    std::error_code error;
    if (fs::exists(TessaryResources::installedCoreLibrary(), error))
        GTEST_SKIP() << "a library in ../lib beside this test program comes before the environment";
    ASSERT_EQ(setenv("TESSARY_CORE_LIBRARY", fake("TESSARY_FAKE_CORE").c_str(), 1), 0);
    auto session = CoreSession::create(std::nullopt);
    // Unset before the result is examined, so a failed expectation cannot leak it into later
    // tests; the second half also relies on it being gone.
    ASSERT_EQ(unsetenv("TESSARY_CORE_LIBRARY"), 0);
    EXPECT_TRUE(session) << session.error().diagnostic();

    auto without = CoreSession::create(std::nullopt);
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error().message, kNotLoaded);
}

TEST(Utf8Repair, ReplacesIllFormedSequences) {
    EXPECT_EQ(detail::repaired_utf8("ok é"), "ok é");
    // The literal is split because b is a hex digit and would otherwise be taken into the \xff
    // escape.
    EXPECT_EQ(detail::repaired_utf8("a\xff"
                                    "b"),
              "a\xef\xbf\xbd"
              "b");
    // The two bytes are a valid start of a three-byte character, so together they earn one
    // replacement.
    EXPECT_EQ(detail::repaired_utf8("\xe2\x82"), "\xef\xbf\xbd");                              // cut short
    // After ED only 80 to 9F may follow, so A0 breaks the sequence at once and each of the three
    // bytes is replaced on its own.
    EXPECT_EQ(detail::repaired_utf8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // a surrogate
    EXPECT_EQ(detail::repaired_utf8("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");                  // overlong "/"
}

}  // namespace
}  // namespace tessary::model
