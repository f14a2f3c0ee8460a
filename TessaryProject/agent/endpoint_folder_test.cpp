/*
 * Checks which folder endpointFolder chooses for the agent endpoint and that it hands out one with
 * mode 0700. places_in puts the roots it may look in below a temporary folder, and a test then
 * sets a runtime folder or leaves it out. An unsuitable run folder of the user only moves the
 * choice on to the temporary root, while an unsuitable folder at the chosen place itself is an
 * error.
 */
#include "TessaryProject/agent_endpoint_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "test-support/temporary_folder.hpp"

namespace tessary::agent {
namespace {
namespace fs = std::filesystem;
using test_support::TemporaryFolder;

// lstat describes a link itself and not its target. The mask drops the file type but keeps the
// setuid, setgid and sticky bits, so a comparison with 0700 fails on those too.
mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Restores the umask a test narrowed, whatever the test's outcome.
class UmaskScope {
public:
    // umask() returns the old mask while setting the new one, so one call both saves and narrows.
    // The mask belongs to the whole process.
    explicit UmaskScope(mode_t mask) : m_previous(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

EndpointPlaces places_in(const TemporaryFolder& scratch) {
    EndpointPlaces places;
    // The folders a test makes belong to the user running it, so the expected owner has to be that
    // user.
    places.user = ::getuid();
    places.runUserRoot = scratch.path() / "run-user";
    places.temporaryRoot = scratch.path() / "tmp";
    fs::create_directories(places.runUserRoot);
    fs::create_directories(places.temporaryRoot);
    return places;
}

TEST(EndpointFolder, AFolderMadeUnderAnyUmaskIsOwnerOnly) {
    // A folder requested with mode 0700 would come out as 0700, 0500 and 0000 under these masks,
    // so the creation mode alone cannot give the 0700 expected below.
    for (const mode_t mask : {mode_t{022}, mode_t{0277}, mode_t{0777}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        TemporaryFolder scratch("agent-endpoint");
        EndpointPlaces places = places_in(scratch);
        places.runtimeFolder = scratch.path() / "runtime";
        // Made before the mask narrows; under 0777 this folder itself would get no permissions.
        fs::create_directory(*places.runtimeFolder);
        // Declared after scratch and so destroyed first: the old mask is back before the temporary
        // folder goes.
        UmaskScope scope(mask);
        const auto folder = endpointFolder(places);
        ASSERT_TRUE(folder) << folder.error().log_line();
        EXPECT_EQ(*folder, *places.runtimeFolder / "tessary");
        EXPECT_EQ(mode_of(*folder), 0700);
        // A second call finds the same folder and accepts it.
        EXPECT_EQ(endpointFolder(places), folder);
    }
}

TEST(EndpointFolder, WithoutARuntimeFolderTheUsersOwnRunFolderOrTmpIsUsed) {
    const std::string uid = std::to_string(::getuid());
    struct Case {
        const char* name;
        std::function<void(const EndpointPlaces&)> prepare;
        bool inRunUser;
    };
    const Case cases[] = {
        {"run folder of the user, 0700",
         [&](const EndpointPlaces& p) {
             // The mode create_directory gives depends on the umask, so chmod fixes it exactly.
             fs::create_directory(p.runUserRoot / uid), ::chmod((p.runUserRoot / uid).c_str(), 0700);
         },
         true},
        {"run folder open to others",
         [&](const EndpointPlaces& p) {
             fs::create_directory(p.runUserRoot / uid), ::chmod((p.runUserRoot / uid).c_str(), 0755);
         },
         false},
        {"run folder a link to a 0700 folder",
         [&](const EndpointPlaces& p) {
             fs::create_directory(p.runUserRoot / "real");
             ::chmod((p.runUserRoot / "real").c_str(), 0700);
             // The target alone would pass with its 0700; the link standing in the user's place is
             // what rules it out.
             fs::create_directory_symlink(p.runUserRoot / "real", p.runUserRoot / uid);
         },
         false},
        {"no run folder", [](const EndpointPlaces&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder scratch("agent-endpoint");
        const EndpointPlaces places = places_in(scratch);
        c.prepare(places);
        const auto folder = endpointFolder(places);
        ASSERT_TRUE(folder) << folder.error().log_line();
        // Below the temporary root the name carries the user's number, as in tessary-1000 for user
        // 1000; inside the user's own run folder plain tessary is enough.
        EXPECT_EQ(*folder,
                  c.inRunUser ? places.runUserRoot / uid / "tessary" : places.temporaryRoot / ("tessary-" + uid));
        EXPECT_EQ(mode_of(*folder), 0700);
    }
}

TEST(EndpointFolder, AnUnsafeFolderIsRefusedAndLeftAsItIs) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder, const fs::path& scratch)> plant;
        bool needsRoot;
    };
    const Case cases[] = {
        {"open to others",
         [](const fs::path& f, const fs::path&) { fs::create_directory(f), ::chmod(f.c_str(), 0755); }, false},
        {"group may enter",
         [](const fs::path& f, const fs::path&) { fs::create_directory(f), ::chmod(f.c_str(), 0710); }, false},
        {"a link to an owner-only folder",
         [](const fs::path& f, const fs::path& s) {
             fs::create_directory(s / "elsewhere");
             ::chmod((s / "elsewhere").c_str(), 0700);
             fs::create_directory_symlink(s / "elsewhere", f);
         },
         false},
        {"a dangling link",
         [](const fs::path& f, const fs::path& s) { fs::create_directory_symlink(s / "nowhere", f); }, false},
        {"a plain file",
         [](const fs::path& f, const fs::path&) {
             std::FILE* file = std::fopen(f.c_str(), "w");
             std::fclose(file);
         },
         false},
        {"another user's folder",
         [](const fs::path& f, const fs::path&) {
             fs::create_directory(f), ::chmod(f.c_str(), 0700);
             ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::getuid() != 0) {
            std::printf("skipped \"%s\": only root can give a folder to another user\n", c.name);
            continue;
        }
        TemporaryFolder scratch("agent-endpoint");
        EndpointPlaces places = places_in(scratch);
        // With scratch as the runtime folder, the planted entry stands exactly where
        // endpointFolder wants its own.
        places.runtimeFolder = scratch.path();
        const fs::path planted = scratch.path() / "tessary";
        c.plant(planted, scratch.path());
        struct stat before {};
        ASSERT_EQ(::lstat(planted.c_str(), &before), 0);
        const auto folder = endpointFolder(places);
        // The temporary root is usable here, yet the call has to fail and not fall back to it.
        ASSERT_FALSE(folder);
        EXPECT_EQ(folder.error().code, "unsafe_endpoint");
        EXPECT_EQ(folder.error().message, "The agent endpoint requires an owner-only directory.");
        struct stat after {};
        ASSERT_EQ(::lstat(planted.c_str(), &after), 0);
        // st_mode includes the file type, so this also notices a link or file that was replaced by
        // a folder.
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
    }
}

}  // namespace
}  // namespace tessary::agent
