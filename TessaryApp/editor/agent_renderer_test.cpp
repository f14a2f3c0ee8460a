// The agents' export and preview through the open project's session and socket, rendering an ffmpeg-made clip
// with the real composer, exporter and previewer.
#include "TessaryApp/editor/agent_renderer.hpp"

#include <cstdlib>
#include <fstream>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TessaryApp/editor/event_loop.hpp"
#include "TessaryApp/editor/project_session.hpp"
#include "TessaryMedia/composition/testing/gui_environment.hpp"
#include "TessaryMedia/media_source_identity.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "TessaryProject/agent/client/agent_client.hpp"
#include "TessaryProject/import/testing/test_transcript.hpp"
#include "platform/json/json_value.hpp"

namespace tessary::editor {
namespace {

namespace fs = std::filesystem;
using platform::JsonValue;

// Latches: once a status has read "complete", a later one with another state does not unset it, so
// a loop can poll the flag without missing the moment.
struct StatusRecorder final : SessionObserver {
    bool complete = false;
    void importStatusChanged(const project::ImportStatus& status) override {
        complete = complete || status.state == "complete";
    }
};

// One project with a one-second clip open in a session that serves it on its socket.
class AgentRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(m_folder / "runtime");
        // Without an option, permissions replaces the whole mode, so group and others lose their
        // access.
        fs::permissions(m_folder / "runtime", fs::perms::owner_all);  // as a runtime folder is
        ::setenv("XDG_RUNTIME_DIR", (m_folder / "runtime").c_str(), 1);
        (void)media::MediaSourceIdentityCache::shared();  // the process's, not the session's
        // Captions are laid out with QtGui, as in the application, which holds a QGuiApplication.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        (void)media::testing::gui_application();
        m_session = std::make_unique<ProjectSession>(
            m_loop, m_loop, ProjectSession::Options{.coreLibrary = std::nullopt, .speech = [] {
                                                        return std::make_unique<project::test_speech::OneWordSpeech>();
                                                    }});
        // The outer optional tells whether the answer has come, the inner one holds its error: an
        // empty outer means still waiting, a filled outer with an empty inner means the project
        // opened.
        std::optional<std::optional<project::StoreError>> opened;
        m_session->openAndInstall(project(), true, "Rendered", [&](auto error) { opened = std::move(error); });
        m_loop.run_until([&] { return opened.has_value(); });
        ASSERT_FALSE(opened->has_value());
        ASSERT_TRUE(m_session->servesAgents());
        m_session->subscribe(m_statuses);
    }
    void TearDown() override {
        if (m_session) {
            // The recorder is declared after the session and so destroyed before it; it has to be
            // unsubscribed while both still exist.
            m_session->unsubscribe(m_statuses);
            bool closed = false;
            m_session->close({}, [&] { closed = true; });
            m_loop.run_until([&] { return closed; });
        }
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("TESSARY_CAPTION_FONT");
        for (const fs::path& folder : m_previews) {
            std::error_code ignored;  // checked by the test that asked for it
            fs::remove_all(folder, ignored);
        }
    }

    void importClip() {
        const fs::path clip = m_folder / "talk.mp4";
        // The generated sine gives the clip a sound track beside its picture, and -shortest ends
        // the file with the shorter of the two.
        ASSERT_TRUE(media::testing::make_movie(clip, "64x48", 1.0, {},
                                               {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", "-shortest"}));
        std::optional<project::Result<project::ImportSelectionResult>> imported;
        m_session->importFiles({clip}, project::ImportDestination::main(), "import-1", {},
                               [&](auto result) { imported = std::move(result); });
        m_loop.run_until([&] { return imported.has_value(); });
        ASSERT_TRUE(imported->has_value()) << imported->error().code;
        // Its one word is transcribed (by the stand-in for the speech model); the project is settled from then on.
        m_loop.run_until([&] { return m_statuses.complete; });
        // Asked only after the transcription is complete. A revision read earlier could be out of
        // date by the time a test sends it as expectedRevision.
        const JsonValue inspected = ask("inspect", {});
        const JsonValue* project = inspected.find("value")->find("snapshot")->find("project");
        m_projectId = project->find("id")->as_string();
        m_revision = project->find("revision")->as_uint64();
    }

    fs::path project() const { return m_folder / "Rendered.tessary"; }
    // One request over the project's socket, answered while the session's loop runs.
    JsonValue ask(std::string_view method, JsonValue::Object params) {
        const std::string request =
            platform::write_json(JsonValue::Object{{"method", method}, {"params", std::move(params)}},
                                 platform::JsonStyle::compact)
                .value();
        std::promise<std::string> answered;
        std::future<std::string> reply = answered.get_future();
        // The call blocks until the reply comes, and the reply needs the loop that runs on this
        // thread, so sending from here would wait forever. The jthread is declared after the
        // request and the promise it refers to, so it is joined before they are destroyed.
        const std::jthread sender([&] {
            answered.set_value(agent::AgentClient::sendToEndpoint(request, project()));
            m_loop.post([] {});  // wakes the loop to see the reply, which is already there
        });
        // A wait of zero seconds only polls, which leaves the loop free to serve the request.
        m_loop.run_until([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return platform::parse_json(reply.get()).value_or(JsonValue());
    }
    // A preview asked for over the socket. Its folder is the agent's to remove once read, as the test does when it
    // ends.
    JsonValue preview(JsonValue::Object params) {
        JsonValue reply = ask("preview", std::move(params));
        // A reply without a value or a directory, such as a refusal, is returned as it is and adds
        // no folder to remove.
        if (const JsonValue* value = reply.find("value"))
            if (const JsonValue* directory = value->find("directory")) m_previews.emplace_back(directory->as_string());
        return reply;
    }
    // The error code and message of a failure reply, "ok" for a success.
    static std::string outcome(const JsonValue& reply) {
        // Code and message are joined by a space so that one comparison checks both. An error must
        // carry the two of them, since they are read without a check.
        const JsonValue* error = reply.find("error");
        if (error == nullptr) return "ok";
        return error->find("code")->as_string() + " " + error->find("message")->as_string();
    }

    // Declared first, so it is destroyed last, after the session whose project lies in it.
    media::testing::TestFolder m_folder;
    // Declared before the session, which is built on it, and so outlives it.
    EventLoop m_loop;
    std::unique_ptr<ProjectSession> m_session;
    StatusRecorder m_statuses;
    std::string m_projectId;  // of the settled project, as the agents see it
    std::uint64_t m_revision = 0;
    std::vector<fs::path> m_previews;  // the folders of the previews rendered
};

// Starts on the project without media, where a preview is refused with or without a range, then
// imports the clip and asks for the whole video, a sentence and a span of seconds.
TEST_F(AgentRendererTest, PreviewRendersStillsOfTheWholeVideoOrARange) {
    EXPECT_EQ(outcome(ask("preview", {})), "empty_render Add media before previewing this project.");
    EXPECT_EQ(outcome(ask("preview", {{"range", "0-1"}})), "empty_render Add media before previewing this project.");
    importClip();

    const JsonValue whole = preview({});
    ASSERT_EQ(outcome(whole), "ok") << platform::write_json(whole, platform::JsonStyle::compact).value_or("");
    const JsonValue& value = *whole.find("value");
    const JsonValue::Array& stills = value.find("stills")->as_array();
    // No frame count was sent, so four is the default.
    ASSERT_EQ(stills.size(), 4u);
    for (const JsonValue& still : stills) {
        EXPECT_TRUE(fs::is_regular_file(still.find("path")->as_string()));
        // The width is the preview's own: the clip is only 64 pixels wide.
        EXPECT_EQ(*still.find("width"), JsonValue(540));
    }
    const fs::path directory = value.find("directory")->as_string();
    EXPECT_TRUE(directory.filename().string().starts_with("tessary-preview-"));
    EXPECT_EQ(directory.parent_path(), fs::temp_directory_path());
    // What was not asked for is still listed, as null or an empty array. The keys must be present,
    // because the result of find is dereferenced.
    EXPECT_EQ(*value.find("range"), JsonValue(nullptr));
    EXPECT_EQ(*value.find("audio"), JsonValue(nullptr));
    EXPECT_EQ(*value.find("sentences"), JsonValue(JsonValue::Array{}));
    EXPECT_EQ(*value.find("projectId"), JsonValue(m_projectId));
    EXPECT_NE(value.find("format"), nullptr);

    const JsonValue sentence = preview({{"range", "s1"}, {"frames", 1}});
    ASSERT_EQ(outcome(sentence), "ok");
    EXPECT_EQ(*sentence.find("value")->find("sentences"), JsonValue(JsonValue::Array{"s1"}));
    // Frames given as 2.0 count as the whole number 2, while the next test has 2.5 refused. The
    // range lies inside the one-second clip and comes back as the text that was sent.
    const JsonValue ranged = preview({{"range", "0.2-0.8"},
                                      {"frames", 2.0},
                                      {"audio", true},
                                      {"projectId", m_projectId},
                                      {"expectedRevision", m_revision}});
    ASSERT_EQ(outcome(ranged), "ok");
    EXPECT_EQ(ranged.find("value")->find("stills")->as_array().size(), 2u);
    EXPECT_EQ(*ranged.find("value")->find("range"), JsonValue("0.2-0.8"));
    EXPECT_TRUE(fs::is_regular_file(ranged.find("value")->find("audio")->find("path")->as_string()));
}

TEST_F(AgentRendererTest, PreviewRefusesItsParameters) {
    importClip();
    const std::uint64_t revision = m_revision;
    // At revision 5, for example, a request expecting 4 is told "at revision 5, not 4". The
    // subtraction is unsigned and needs a revision of at least 1.
    const std::string stale = "stale_revision The project is at revision " + std::to_string(revision) + ", not " +
                              std::to_string(revision - 1) + ". Inspect it again before previewing.";
    // Answers 0 and 9, just outside the limits, as well as 2.5, which is not whole, and true,
    // which is not a number.
    const std::string frames = "invalid_preview Choose 1 to 8 preview frames.";
    const std::string range = R"(invalid_range Name a range such as "s3-s5" or "12-18" (seconds).)";
    // The first row breaks two rules, an option that does not apply and a frame count of 0, and
    // expects the answer about the option: that check comes first.
    const std::pair<JsonValue::Object, std::string> cases[] = {
        {{{"width", 540}, {"frames", 0}}, "invalid_request An option does not apply to this command."},
        {{{"projectId", "another"}}, "project_mismatch Inspect the project and include its projectId."},
        {{{"expectedRevision", "3"}}, "invalid_request A safe integer expectedRevision is required."},
        {{{"expectedRevision", revision - 1}}, stale},
        {{{"frames", 0}}, frames},
        {{{"frames", 9}}, frames},
        {{{"frames", 2.5}}, frames},
        {{{"frames", true}}, frames},
        {{{"audio", 1}}, "invalid_request Preview audio must be a Boolean."},
        {{{"range", ""}}, range},
        {{{"range", std::string(257, '1')}}, range},
        {{{"range", 5}}, range},
    };
    for (const auto& [params, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(outcome(ask("preview", params)), expected);
    }
    // A well-formed range that names nothing: the edit core's own words.
    const std::string missing = outcome(ask("preview", {{"range", "s99"}}));
    // Only the code is compared, since the sentence is not this test's to fix. That it differs
    // from the text above shows the range passed the check of its form and was refused later.
    EXPECT_TRUE(missing.starts_with("invalid_range ")) << missing;
    EXPECT_NE(missing, range);
}

// The refusals come first. The stale request names the same Talk.mp4 as the export that succeeds
// at the end, so that success also shows the refusal left no file behind.
TEST_F(AgentRendererTest, ExportWritesANewMovieAndNeverReplacesAFile) {
    importClip();
    const auto params = [&](const std::string& output) {
        return JsonValue::Object{{"projectId", m_projectId}, {"expectedRevision", m_revision}, {"output", output}};
    };
    EXPECT_EQ(outcome(ask("export", params("Talk.mp4"))),
              "invalid_export_path Choose an absolute path for a new .mp4 file.");
    EXPECT_EQ(outcome(ask("export", params((m_folder / "Talk.mov").string()))),
              "invalid_export_path Choose a local .mp4 export path.");
    JsonValue::Object stale = params((m_folder / "Talk.mp4").string());
    // One ahead of the project is refused just as one behind would be: the revision has to match
    // exactly.
    stale["expectedRevision"] = m_revision + 1;
    EXPECT_EQ(outcome(ask("export", stale)), "stale_revision The project changed. Inspect it again before exporting.");
    const fs::path kept = m_folder / "Kept.mp4";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // export is asked for.
    std::ofstream(kept) << "not a movie";
    EXPECT_EQ(outcome(ask("export", params(kept.string()))),
              "export_exists Choose a new export filename; the existing file will be preserved.");
    EXPECT_EQ(media::testing::read_file(kept), "not a movie");

    const fs::path movie = m_folder / "Talk.mp4";
    const JsonValue exported = ask("export", params(movie.string()));
    ASSERT_EQ(outcome(exported), "ok");
    const JsonValue& receipt = *exported.find("value");
    EXPECT_EQ(*receipt.find("outputPath"), JsonValue(movie.string()));
    // The revision the request expected, so exporting did not count as an edit.
    EXPECT_EQ(*receipt.find("revision"), JsonValue(m_revision));
    EXPECT_TRUE(receipt.find("loudness") != nullptr);
    EXPECT_GT(fs::file_size(movie), 0u);
}

TEST_F(AgentRendererTest, AnUnreadableCaptionFontIsTheAnswer) {
    importClip();
    std::ofstream(m_folder / "broken.ttf") << "not a font";
    ::setenv("TESSARY_CAPTION_FONT", (m_folder / "broken.ttf").c_str(), 1);
    // The variable takes effect although the session is already open, and the preview fails rather
    // than fall back to the shipped font. TearDown unsets it for the tests that follow.
    EXPECT_EQ(outcome(ask("preview", {})), "caption_font The bundled caption font could not be read.");
}

}  // namespace
}  // namespace tessary::editor
