// `tessary` driving the real program, offscreen, through the program's own agent socket: a project open from
// launch to quit, and a launch whose endpoint folder is unsafe.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TessaryMedia/testing/test_media.hpp"
#include "platform/child_process.hpp"
#include "platform/json/json_value.hpp"

extern char** environ;

namespace tessary::app {
namespace {

namespace fs = std::filesystem;
using platform::JsonValue;

constexpr auto kLaunchCap = std::chrono::minutes(2);  // only a cap: a busy machine may take long to launch

struct Ran {
    int status = -1;
    std::string output;
};

// A user of their own for each run: home, settings, data, caches, temporary and runtime folders all inside the
// test's folder. The runtime folder is owner-only, as the login manager makes it: the toolkit otherwise falls
// back to one shared folder for its single-instance socket, and parallel runs would hand their projects to
// whichever program launched first.
class TessaryWithTheApplication : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"home", "config", "data", "cache", "state", "tmp", "runtime"})
            fs::create_directory(m_folder / name);
        fs::permissions(m_folder / "runtime", fs::perms::owner_all);
        const std::pair<std::string, fs::path> folders[] = {{"HOME", m_folder / "home"},
                                                            {"XDG_CONFIG_HOME", m_folder / "config"},
                                                            {"XDG_DATA_HOME", m_folder / "data"},
                                                            {"XDG_CACHE_HOME", m_folder / "cache"},
                                                            {"XDG_STATE_HOME", m_folder / "state"},
                                                            {"TMPDIR", m_folder / "tmp"},
                                                            {"XDG_RUNTIME_DIR", m_folder / "runtime"}};
        std::vector<std::pair<std::string, std::string>> overrides;
        for (const auto& [name, folder] : folders) overrides.emplace_back(name, folder.string());
        overrides.emplace_back("QT_QPA_PLATFORM", "offscreen");
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view variable(*entry);
            const bool replaced = std::ranges::any_of(
                overrides, [&](const auto& pair) { return variable.starts_with(pair.first + "="); });
            if (!replaced) m_environment.emplace_back(variable);
        }
        for (const auto& [name, value] : overrides) m_environment.push_back(name + "=" + value);
    }

    // The one-clip project with its five-second clip made by ffmpeg, small enough to decode quickly (the output
    // stays a size the editor offers).
    fs::path makeProject() {
        const fs::path project = m_folder / "Talk.tessary";
        fs::create_directories(project / "media");
        EXPECT_TRUE(media::testing::make_movie(project / "media" / "interview.mov", "320x180", 5.0, {},
                                               {"-f", "lavfi", "-i", "sine=duration=5", "-c:a", "aac", "-shortest"}));
        std::string text = media::testing::read_file("../TessaryProject/testdata/one-clip-project.json");
        const std::pair<std::string_view, std::string_view> smaller[] = {{R"("width": 1920,)", R"("width": 320,)"},
                                                                         {R"("height": 1080,)", R"("height": 180,)"}};
        for (const auto& [from, to] : smaller) {
            const std::size_t at = text.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) text.replace(at, from.size(), to);
        }
        std::ofstream(project / "project.json") << text;
        return project;
    }

    platform::SpawnRequest application(std::vector<std::string> arguments) const {
        platform::SpawnRequest request;
        request.program = TESSARY_APP_PROGRAM;
        request.arguments = std::move(arguments);
        request.environment = m_environment;
        return request;
    }

    Ran tessary(std::vector<std::string> arguments) const {
        platform::SpawnRequest request;
        request.program = TESSARY_CLI_PROGRAM;
        request.arguments = std::move(arguments);
        request.environment = m_environment;
        Ran ran;
        ran.status = platform::run_to_end(request, &ran.output).value_or(-1);
        return ran;
    }

    // Asks until the program answers with its project open: it launches and opens the project after the spawn.
    Ran inspectOnceOpen(platform::ChildProcess& program) const {
        Ran inspected;
        const auto cap = std::chrono::steady_clock::now() + kLaunchCap;
        while (std::chrono::steady_clock::now() < cap) {
            inspected = tessary({"inspect"});
            if (inspected.status == 0 || program.has_exited()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return inspected;
    }

    media::testing::TestFolder m_folder;
    std::vector<std::string> m_environment;
};

JsonValue project_file(const fs::path& project) {
    return platform::parse_json(media::testing::read_file(project / "project.json")).value_or(JsonValue());
}

TEST_F(TessaryWithTheApplication, DrivesTheOpenProjectUntilTheApplicationQuits) {
    const fs::path project = makeProject();
    platform::SpawnRequest request = application({"--project", project.string()});
    request.errors = platform::ErrorOutput::inherit;
    auto program = platform::ChildProcess::spawn(request);
    ASSERT_TRUE(program);

    const Ran inspected = inspectOnceOpen(*program->process);
    ASSERT_EQ(inspected.status, 0) << inspected.output
                                   << "\nthe program has exited: " << program->process->has_exited();
    EXPECT_NE(inspected.output.find(R"("revision":3)"), std::string::npos) << inspected.output;
    const Ran library = tessary({"library"});
    EXPECT_EQ(library.status, 0) << library.output;
    EXPECT_NE(library.output.find(R"("total":1)"), std::string::npos) << library.output;

    // The view with its first word deleted, sent back as one edit.
    const Ran viewed = tessary({"view"});
    ASSERT_EQ(viewed.status, 0) << viewed.output;
    std::string edited = viewed.output;
    const std::size_t word = edited.find("Hello ");
    ASSERT_NE(word, std::string::npos) << edited;
    edited.erase(word, 6);
    std::ofstream(m_folder / "edited.tessary.ts") << edited;
    const Ran edit = tessary({"edit", "--file", (m_folder / "edited.tessary.ts").string()});
    EXPECT_EQ(edit.status, 0) << edit.output;
    EXPECT_NE(edit.output.find(R"("committedRevision":4)"), std::string::npos) << edit.output;
    const Ran reviewed = tessary({"view"});
    EXPECT_NE(reviewed.output.find("~~Hello~~"), std::string::npos) << reviewed.output;  // shown as cut

    // The same transaction twice under one operation id: applied once, then replayed.
    const std::string transaction =
        R"({"projectId":"5d0f7a52-8c1e-4b7e-9a51-3f2d9c4e1a07","operationId":"rename-1","expectedRevision":4,)"
        R"("commands":[{"type":"rename","title":"Renamed"}]})";
    for (const std::string_view replayed : {R"("replayed":false)", R"("replayed":true)"}) {
        const Ran applied = tessary({"apply", "--params", transaction});
        EXPECT_EQ(applied.status, 0) << applied.output;
        EXPECT_NE(applied.output.find(replayed), std::string::npos) << applied.output;
    }
    const JsonValue saved = project_file(project);
    EXPECT_EQ(*saved.find("revision"), JsonValue(5));
    EXPECT_EQ(*saved.find("title"), JsonValue("Renamed"));

    const Ran preview = tessary({"preview", "--frames", "1"});
    ASSERT_EQ(preview.status, 0) << preview.output;
    const JsonValue previewed = platform::parse_json(preview.output).value_or(JsonValue());
    ASSERT_NE(previewed.find("value"), nullptr) << preview.output;
    const JsonValue::Array& stills = previewed.find("value")->find("stills")->as_array();
    ASSERT_EQ(stills.size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(stills[0].find("path")->as_string()));

    const fs::path movie = m_folder / "Talk.mp4";
    const Ran exported = tessary({"export", "--params",
                                  R"({"projectId":"5d0f7a52-8c1e-4b7e-9a51-3f2d9c4e1a07","expectedRevision":5,)"
                                  R"("output":")" +
                                      movie.string() + R"("})"});
    ASSERT_EQ(exported.status, 0) << exported.output;
    // The cut word's half second is gone from the exported sound: 4.5 of 5 seconds at 48 kHz.
    const std::vector<float> sound = media::testing::decoded_sound(movie);
    EXPECT_NEAR(static_cast<double>(sound.size()) / 2 / 48000, 4.5, 0.05);

    program->process->signal(SIGTERM);
    EXPECT_EQ(program->process->wait(), 0);
    const Ran after = tessary({"inspect"});
    EXPECT_EQ(after.status, 1);
    EXPECT_TRUE(after.output.starts_with(R"({"error":{"code":"app_not_open")")) << after.output;
    EXPECT_FALSE(fs::exists(m_folder / "runtime" / "tessary" / "app.sock"));
    EXPECT_EQ(*project_file(project).find("revision"), JsonValue(5));
}

// The whole of what a child wrote until `expected` appeared in it, the child ended, or the cap passed.
std::string read_until(int descriptor, std::string_view expected) {
    std::string text;
    const auto cap = std::chrono::steady_clock::now() + kLaunchCap;
    while (text.find(expected) == std::string::npos && std::chrono::steady_clock::now() < cap) {
        pollfd readable{.fd = descriptor, .events = POLLIN, .revents = 0};
        if (::poll(&readable, 1, 1000) <= 0) continue;
        char buffer[4096];
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count <= 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

TEST_F(TessaryWithTheApplication, AnUnsafeEndpointFolderLeavesTheProgramRunningWithoutAnEndpoint) {
    const fs::path endpoints = m_folder / "runtime" / "tessary";
    fs::create_directory(endpoints);
    fs::permissions(endpoints, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    // Its standard error joined to the output pipe: the line it writes there is what this test looks for.
    platform::SpawnRequest request = application({});
    request.arguments = {"-c", R"(exec "$0" "$@" 2>&1)", TESSARY_APP_PROGRAM};
    request.program = "/bin/sh";
    auto program = platform::ChildProcess::spawn(request);
    ASSERT_TRUE(program);

    const std::string line =
        "Tessary: the coding agent endpoint did not start (The agent endpoint requires an owner-only directory.).\n";
    const std::string written = read_until(program->output.get(), line);
    EXPECT_NE(written.find(line), std::string::npos) << written;
    EXPECT_FALSE(program->process->has_exited()) << written;
    const Ran inspected = tessary({"inspect"});
    EXPECT_EQ(inspected.status, 1);
    EXPECT_TRUE(inspected.output.starts_with(R"({"error":{"code":"unsafe_endpoint")")) << inspected.output;
    EXPECT_EQ(fs::status(endpoints).permissions() & fs::perms::all, fs::perms::owner_all | fs::perms::group_read |
                                                                        fs::perms::group_exec | fs::perms::others_read |
                                                                        fs::perms::others_exec);
    EXPECT_TRUE(fs::is_empty(endpoints));

    program->process->signal(SIGTERM);
    EXPECT_EQ(program->process->wait(), 0);
}

}  // namespace
}  // namespace tessary::app
