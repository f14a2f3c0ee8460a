/*
 * Exercises the installer that links the tessary program into a home folder, using real files
 * below temporary folders. ToolPlaces lays out one installation, and the tests then change what
 * stands at the link, on the search path or at the helper. They check what status() reports and
 * what install() leaves on disk. The last test runs the installed link as a child process and has
 * it talk to an endpoint in this process.
 */
#include "TessaryProject/agent/installers/command_line_tool_installer.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "TessaryProject/agent/app_agent_endpoint.hpp"
#include "platform/child_process.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::agent {
namespace {

namespace fs = std::filesystem;
using ToolInstaller = CommandLineToolInstaller;
using ToolState = ToolInstaller::Status::State;
using ToolCase = ToolInstaller::InstallError::Case;
using test_support::read_file;
using test_support::TemporaryFolder;
using test_support::write_file;

// The execute permission makes the file count as a tool, so tests that want a file passed over
// call write_file alone. Returning the path lets a field initializer create the file and keep its
// place in one step.
fs::path writeToolProgram(const fs::path& path, std::string_view text = "#!/bin/sh\necho tool\n") {
    write_file(path, text);
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// Only found is expected with a path. Leaving it empty elsewhere makes the equality check fail on
// a stray path too.
ToolInstaller::Status linkStatus(ToolState state, fs::path path = {}) { return {state, std::move(path)}; }

// A home folder, the tool of this copy inside an installation, and a search folder of the test's own.
struct ToolPlaces {
    // Must stay the first field, because the initializers below build on its path in order of
    // declaration.
    TemporaryFolder folder{"tessary-cli-link"};
    fs::path home = folder.path() / "home";
    fs::path tool = writeToolProgram(folder.path() / "prefix/libexec/tessary/tessary");
    fs::path search = folder.path() / "search";
    ToolInstaller installer{tool, home, {search}};
};

TEST(CommandLineToolInstaller, SearchPathAndHelperFromTheEnvironment) {
    // The empty entry between the two colons is dropped, and /usr/local/bin is added at the end
    // because PATH lacks it.
    EXPECT_EQ(ToolInstaller::defaultSearchPath({{"PATH", "/usr/bin::/opt/homebrew/bin"}}),
              (std::vector<fs::path>{"/usr/bin", "/opt/homebrew/bin", "/usr/local/bin"}));
    // Named in PATH already, /usr/local/bin keeps its place and is not added again; the second
    // /bin and the empty last entry go.
    EXPECT_EQ(ToolInstaller::defaultSearchPath({{"PATH", "/usr/local/bin:/bin:/bin:"}}),
              (std::vector<fs::path>{"/usr/local/bin", "/bin"}));
    EXPECT_EQ(ToolInstaller::defaultSearchPath({}), (std::vector<fs::path>{"/usr/local/bin"}));

    EXPECT_EQ(ToolInstaller::bundledHelper({{"TESSARY_CLI", "/x/tool"}}, "/prefix/bin"), "/x/tool");
    // Without the variable the helper is expected beside the program's folder: /prefix/bin leads
    // up to /prefix and from there into libexec.
    EXPECT_EQ(ToolInstaller::bundledHelper({}, "/prefix/bin"), "/prefix/libexec/tessary/tessary");
    EXPECT_EQ(ToolInstaller::bundledHelper({}, ""), std::nullopt);
    EXPECT_EQ(ToolInstaller({}, "/home/a", {}).link(), "/home/a/.local/bin/tessary");
}

TEST(CommandLineToolInstaller, LinksTheToolOnce) {
    ToolPlaces places;
    EXPECT_EQ(places.installer.status(), linkStatus(ToolState::missing));
    ASSERT_TRUE(places.installer.install());
    EXPECT_EQ(fs::read_symlink(places.installer.link()), places.tool) << "the helper's own path, as given";
    EXPECT_EQ(places.installer.status(), linkStatus(ToolState::linked));
    EXPECT_TRUE(places.installer.install()) << "linked already: nothing to do";

    // A relative link, and one reached through a linked folder, reach the tool too.
    fs::remove(places.installer.link());
    // Resolved from home/.local/bin, the three steps up reach .local, home and then the temporary
    // folder, where prefix lies.
    fs::create_symlink("../../../prefix/libexec/tessary/tessary", places.installer.link());
    EXPECT_EQ(places.installer.status(), linkStatus(ToolState::linked));
    fs::create_directory_symlink(places.folder.path() / "prefix", places.folder.path() / "linked-prefix");
    // The helper is now spelled through linked-prefix while the link still names prefix, so
    // comparing the two paths as text would not find them equal.
    const ToolInstaller throughLink(places.folder.path() / "linked-prefix/libexec/tessary/tessary", places.home, {});
    EXPECT_EQ(throughLink.status(), linkStatus(ToolState::linked));
}

TEST(CommandLineToolInstaller, WhatStandsAtTheLink) {
    struct ToolCase {
        const char* name;
        std::function<void(const fs::path& link)> make;
        ToolState want;
        bool replaced;  // install() puts the tool's link in its place
    };
    // Both replaced links dangle and end in libexec/tessary/tessary, the second once its path is
    // normalized to ../old/libexec/tessary/tessary. The development build's link dangles as well
    // but ends in tessary-cli/tessary, so it is reported as found and kept.
    const ToolCase cases[] = {
        {"a link left by a moved installation",
         [](const fs::path& link) { fs::create_symlink("/gone/away/libexec/tessary/tessary", link); },
         ToolState::staleLink, true},
        {"a relative link into a removed installation",
         [](const fs::path& link) { fs::create_symlink("../old/./libexec/tessary/../tessary/tessary", link); },
         ToolState::staleLink, true},
        {"a dangling link into a development build",
         [](const fs::path& link) { fs::create_symlink("/gone/build/tessary-cli/tessary", link); }, ToolState::found,
         false},
        {"a link to another program", [](const fs::path& link) { fs::create_symlink("/bin/sh", link); },
         ToolState::found, false},
        {"a regular executable file", [](const fs::path& link) { writeToolProgram(link, "#!/bin/sh\necho mine\n"); },
         ToolState::found, false},
        {"a folder", [](const fs::path& link) { fs::create_directories(link); }, ToolState::found, false},
    };
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.name);
        ToolPlaces places;
        const fs::path link = places.installer.link();
        fs::create_directories(link.parent_path());
        c.make(link);
        // Looks at the entry itself, so a dangling link is recorded as a link and not as absent.
        const auto before = fs::symlink_status(link);
        const std::string bytes = fs::is_regular_file(before) ? read_file(link) : "";
        EXPECT_EQ(places.installer.status(), linkStatus(c.want, c.want == ToolState::found ? link : fs::path{}));
        const auto installed = places.installer.install();
        if (c.replaced) {
            ASSERT_TRUE(installed) << installed.error().description();
            EXPECT_EQ(fs::read_symlink(link), places.tool);
            continue;
        }
        ASSERT_FALSE(installed);
        // The struct in this test hides the file's ToolCase alias, so the error's case is spelled
        // out in full.
        EXPECT_EQ(installed.error(),
                  ToolInstaller::InstallError(ToolInstaller::InstallError::Case::occupied, link.string()));
        EXPECT_EQ(installed.error().description(), link.string() + " already exists. Tessary leaves it unchanged.");
        EXPECT_EQ(fs::symlink_status(link).type(), before.type());
        EXPECT_EQ(fs::symlink_status(link).permissions(), before.permissions());
        if (fs::is_regular_file(before)) {
            EXPECT_EQ(read_file(link), bytes) << "left byte for byte";
        }
    }
}

TEST(CommandLineToolInstaller, TheSearchPathDecidesWithoutALink) {
    ToolPlaces places;
    // This copy's tool already on the search path through a link there: nothing to install.
    fs::create_directories(places.search);
    fs::create_symlink(places.tool, places.search / "tessary");
    EXPECT_EQ(places.installer.status(), linkStatus(ToolState::linked));
    ASSERT_TRUE(places.installer.install());
    // exists() on the path alone would follow a link and miss a dangling one; the entry's own
    // status shows that nothing was made.
    EXPECT_FALSE(fs::exists(fs::symlink_status(places.installer.link())));

    // Another tessary first on the search path: reported, and the link is still made.
    fs::remove(places.search / "tessary");
    writeToolProgram(places.search / "tessary", "#!/bin/sh\necho other\n");
    EXPECT_EQ(places.installer.status(), linkStatus(ToolState::found, places.search / "tessary"));
    // Another program on the search path does not block install(), unlike one standing at the link
    // itself, which gives occupied.
    ASSERT_TRUE(places.installer.install());
    EXPECT_EQ(places.installer.status(), linkStatus(ToolState::linked));
    // A file there that is not executable is passed over.
    const ToolInstaller notExecutable(places.tool, places.folder.path() / "other-home", {places.folder.path()});
    write_file(places.folder.path() / "tessary", "not a program");
    EXPECT_EQ(notExecutable.status(), linkStatus(ToolState::missing));
}

TEST(CommandLineToolInstaller, WithoutAUsableTool) {
    ToolPlaces places;
    for (const std::optional<fs::path>& helper :
         {std::optional<fs::path>{}, std::optional<fs::path>{places.folder.path() / "absent"},
          std::optional<fs::path>{places.folder.path() / "plain"}}) {
        SCOPED_TRACE(helper ? helper->string() : "none");
        write_file(places.folder.path() / "plain", "#!/bin/sh\n");  // not executable
        const ToolInstaller installer(helper, places.home, {});
        EXPECT_EQ(installer.status(), linkStatus(ToolState::unavailable));
        const auto refused = installer.install();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, ToolCase::unavailable);
        EXPECT_EQ(refused.error().description(), "This copy of Tessary has no command line tool to install.");
    }
    // Three refusals must not have created the home folder on the way.
    EXPECT_FALSE(fs::exists(places.home));
}

TEST(CommandLineToolInstaller, TheLinkReachesARunningTessary) {
    // The real command beside this test's build folder: <build>/libexec/tessary/tessary.
    const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "../libexec/tessary/tessary";
    ASSERT_TRUE(ToolInstaller::isExecutableFile(program)) << "build the tessary program first: " << program;
    TemporaryFolder folder("tessary-cli-link");
    fs::create_directories(folder.path() / "runtime");
    ::setenv("XDG_RUNTIME_DIR", (folder.path() / "runtime").c_str(), 1);  // inherited by the command
    // Echoes the request's first line inside the reply: {"method":"inspect"} would come back as
    // {"ok":true,"value":{"asked":{"method":"inspect"}}}. Without a line feed, find gives npos and
    // substr takes the whole request.
    AppAgentEndpoint tessary(std::nullopt, [](std::string_view request, std::stop_token) {
        return std::string(R"({"ok":true,"value":{"asked":)") + std::string(request.substr(0, request.find('\n'))) +
               "}}";
    });
    ASSERT_TRUE(tessary.start());

    const ToolInstaller installer(fs::canonical(program), folder.path() / "home", {});
    ASSERT_TRUE(installer.install());
    platform::SpawnRequest request;
    request.program = installer.link();
    request.arguments = {"inspect"};
    std::string output;
    const auto exit = platform::run_to_end(request, &output);
    // Stopping the endpoint and clearing the variable come before the assertions, because a
    // failing ASSERT leaves the test at once.
    tessary.stop();
    ::unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(exit);
    EXPECT_EQ(*exit, 0) << output;
    EXPECT_NE(output.find(R"("ok":true)"), std::string::npos) << output;
    EXPECT_NE(output.find(R"("method":"inspect")"), std::string::npos) << output;
}

}  // namespace
}  // namespace tessary::agent
