// An agent's search of the open project's library through the session's socket: it embeds its text with the
// picture model the session gave the project's library, so picture search is offered wherever the library has
// a model.
#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "TessaryApp/editor/event_loop.hpp"
#include "TessaryApp/editor/project_session.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "TessaryProject/agent/client/agent_client.hpp"
#include "TessaryProject/import/testing/test_transcript.hpp"
#include "platform/json/json_value.hpp"

namespace tessary::editor {
namespace {

namespace fs = std::filesystem;
using platform::JsonValue;

// A picture model the library knows of but whose files are not downloaded.
media::PictureSearchModel absent_picture_model() {
    media::PictureSearchModel model;
    model.identity = "absent-model";
    model.minimumScore = 0.1;
    model.available = [] { return false; };
    model.load = [] { return media::PictureResult<std::shared_ptr<media::PictureEncoder>>(nullptr); };
    return model;
}

TEST(AgentLibrarySearch, SearchesWithThePictureModelOfTheProjectsLibrary) {
    media::testing::TestFolder folder;
    fs::create_directory(folder / "runtime");
    fs::permissions(folder / "runtime", fs::perms::owner_all);  // as a runtime folder is
    ::setenv("XDG_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
    const fs::path project = folder / "Searched.tessary";
    EventLoop loop;
    ProjectSession session(
        loop, loop,
        ProjectSession::Options{.coreLibrary = std::nullopt,
                                .speech = [] { return std::make_unique<project::test_speech::OneWordSpeech>(); },
                                .pictureModel = [] { return std::optional(absent_picture_model()); }});
    std::optional<std::optional<project::StoreError>> opened;
    session.openAndInstall(project, true, "Searched", [&](auto error) { opened = std::move(error); });
    loop.run_until([&] { return opened.has_value(); });
    ASSERT_FALSE(opened->has_value()) << (*opened)->code;
    ASSERT_TRUE(session.servesAgents());

    std::promise<std::string> answered;
    std::future<std::string> reply = answered.get_future();
    {
        const std::jthread agent([&] {
            answered.set_value(agent::AgentClient::sendToEndpoint(
                R"({"method":"search","params":{"query":"green","shows":true}})", project));
            loop.post([] {});  // wakes the loop to see the reply, which is already there
        });
        loop.run_until([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    }
    const std::string text = reply.get();
    const JsonValue parsed = platform::parse_json(text).value_or(JsonValue());
    const JsonValue* shows = parsed.find("value") ? parsed.find("value")->find("shows") : nullptr;
    ASSERT_NE(shows, nullptr) << text;
    EXPECT_EQ(shows->find("state")->as_string(), "notDownloaded") << "not \"unavailable\": the library has a model";

    bool closed = false;
    session.close({}, [&] { closed = true; });
    loop.run_until([&] { return closed; });
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace tessary::editor
