/*
 * Runs the source checks against real files, folders, links and sockets in a temporary folder,
 * since the answers depend on what stat and open really say. Cases are laid out so that one
 * particular check decides each, often by pointing at a file that would give the other answer if
 * that check were gone.
 */
#include "TessaryApp/editor/source_checks.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "test-support/temporary_folder.hpp"

namespace tessary::editor {
namespace {

namespace fs = std::filesystem;
using test_support::TemporaryFolder;

model::Asset source_asset(std::string id, std::string kind, std::string path) {
    model::Asset made;
    made.id = id;
    made.name = id + ".mov";
    made.locator = model::Locator{std::move(kind), std::move(path)};
    return made;
}

// A file that exists but that no process, however privileged, can open for reading: a socket's name.
fs::path make_socket_file(const fs::path& path) {
    // Binding creates the name in the file system, and closing the descriptor leaves it there.
    // stat then succeeds while open fails, whatever the user's rights.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // `sun_path` is a short fixed array, so a long temporary path would be cut off. The zeroed
    // struct and the copy of one byte less keep the string terminated.
    EXPECT_LT(path.string().size(), sizeof(address.sun_path));
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    return path;
}

TEST(SourceChecks, UnreadableOnlyWhenAFileIsThereAndRefusesToOpen) {
    TemporaryFolder temp;
    const fs::path project = temp.path() / "P.tessary";
    const fs::path readable = temp.write("P.tessary/assets/ok.mov", "ok");
    // The socket lies beside the project folder, where "../s.mov" would lead. That case's false
    // therefore comes from the locator not resolving, not from a missing or readable file.
    const fs::path socket = make_socket_file(temp.path() / "s.mov");
    struct Case {
        const char* name;
        model::Asset asset;
        std::optional<fs::path> directory;
        bool want;
    };
    // The socket appears with and without a project folder: the same file gives true with one and
    // false without.
    const Case cases[] = {
        {"readable relative", source_asset("a", "relative", "assets/ok.mov"), project, false},
        {"readable external", source_asset("a", "external", readable.string()), project, false},
        {"missing", source_asset("a", "external", (temp.path() / "gone.mov").string()), project, false},
        {"relative path leaving the project", source_asset("a", "relative", "../s.mov"), project, false},
        {"no project folder", source_asset("a", "external", socket.string()), std::nullopt, false},
        {"a socket", source_asset("a", "external", socket.string()), project, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sourceIsUnreadable(c.asset, c.directory), c.want);
    }
    if (::geteuid() != 0) {  // permission bits bind only an unprivileged process
        const fs::path locked = temp.write("locked.mov", "x");
        // Removing every permission leaves stat working, which needs rights on the parent folders
        // only, so the file is seen as there and the open is what fails.
        fs::permissions(locked, fs::perms::none);
        EXPECT_TRUE(sourceIsUnreadable(source_asset("a", "external", locked.string()), project));
    }
}

TEST(SourceChecks, ScanReportsUnavailableSourcesInUseInProjectOrder) {
    TemporaryFolder temp;
    const fs::path project = temp.path() / "P.tessary";
    temp.write("P.tessary/assets/here.mov", "here");
    // Writing a file inside makes the asset's own path a folder. It exists and can be opened, so
    // the regular-file test is what reports it.
    temp.write("P.tessary/assets/folder/inside", "");
    const fs::path socket = make_socket_file(temp.path() / "s.mov");
    model::Snapshot snapshot;
    // The asset used by an overlay alone stands first, although segments are collected before
    // overlays. The expected list thus shows that order follows the assets, not their uses.
    snapshot.project.assets = {
        source_asset("gone-overlay", "external", (temp.path() / "gone2.mov").string()),
        source_asset("here", "relative", "assets/here.mov"),
        source_asset("gone", "external", (temp.path() / "gone.mov").string()),
        source_asset("unused", "external", (temp.path() / "nowhere.mov").string()),
        source_asset("escaping", "relative", "../../etc/passwd"),
        source_asset("socket", "external", socket.string()),
        source_asset("folder", "relative", "assets/folder"),
    };
    // "unused" is left out on purpose: its file is missing as well, so it would be reported if use
    // were not checked.
    for (const char* id : {"here", "gone", "escaping", "socket", "folder"}) {
        model::MainSegment segment;
        segment.id = std::string("s-") + id;
        segment.assetId = id;
        snapshot.project.main.push_back(segment);
    }
    model::Overlay media;
    media.id = "o1";
    media.content.kind = "media";
    media.content.assetId = "gone-overlay";
    // Has no assetId, so it adds nothing to the ids in use.
    model::Overlay text;
    text.id = "o2";
    text.content.kind = "text";
    snapshot.project.overlays = {media, text};

    std::vector<std::string> ids;
    for (const model::Asset& found : findUnavailableSources(snapshot, project)) ids.push_back(found.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"gone-overlay", "gone", "escaping", "socket", "folder"}));

    // Stopped before the scan begins, so the loop ends ahead of the first asset and the result is
    // empty despite five unavailable sources.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_TRUE(findUnavailableSources(snapshot, project, stopped.get_token()).empty());
}

TEST(SourceChecks, ChosenFileMustBeAMediaFileItself) {
    TemporaryFolder temp;
    const std::string problem = "Choose the media file itself, not a project or folder";
    fs::create_directories(temp.path() / "Folder");
    // A link to a folder must be refused like the folder, which holds because is_directory follows
    // links.
    fs::create_directory_symlink(temp.path() / "Folder", temp.path() / "link");
    struct Case {
        const char* name;
        fs::path chosen;
        std::optional<std::string> want;
    };
    // "Gone.tessary" is never created, so its extension alone refuses it; "Old.TESSARY" is a plain
    // file, so lowering the case decides. The missing "nothing.mov" passes because existence is
    // not judged here.
    const Case cases[] = {
        {"media file", temp.write("clip.mov", "x"), std::nullopt},
        {"folder", temp.path() / "Folder", problem},
        {"link to a folder", temp.path() / "link", problem},
        {"project extension in capitals", temp.write("Old.TESSARY", "x"), problem},
        {"project extension", temp.path() / "Gone.tessary", problem},
        {"missing plain file", temp.path() / "nothing.mov", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chosenFileProblem(c.chosen), c.want);
    }
}

// Comparing the whole command as JSON also catches a field that is renamed, missing or added, not
// just a wrong hash.
TEST(SourceChecks, RelinkCommandKeepsTheHash) {
    const model::CommandDictionary command = relink_command("a1", {"relative", "assets/x.mov"}, "ab12");
    EXPECT_EQ(
        platform::JsonValue(command),
        *platform::parse_json(
            R"({"type":"relink_asset","assetId":"a1","locator":{"kind":"relative","path":"assets/x.mov"},"contentHash":"ab12"})"));
}

}  // namespace
}  // namespace tessary::editor
