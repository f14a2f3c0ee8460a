#include "TessaryApp/chat/models/chat_controller.hpp"

#include <atomic>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "QuorvelModels/testing/stand_in_script.hpp"
#include "TessaryApp/chat/models/test_chat_fixtures.hpp"
#include "TessaryApp/editor/event_loop.hpp"
#include "TessaryApp/editor/project_session.hpp"
#include "project-model/model_json.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::app::chat {
namespace {

namespace fs = std::filesystem;
using model_store::LlamaServerConfiguration;
using model_store::LlamaServerSupervisor;
using model_store::testing::finished_round;
using model_store::testing::sse_chunk;
using model_store::testing::text_round;
using platform::JsonValue;
using tessary::app::chat::testing::call_round;
using tessary::app::chat::testing::short_tour;

// Refuses every recognition: the tour project is transcribed already.
class NoSpeech final : public project::SpeechService {
public:
    project::Result<Recognition> recognize(const model::Asset&, const fs::path&, const std::string&, std::uint64_t,
                                           bool, const std::function<void(Stage)>&, std::stop_token) override {
        return std::unexpected(project::StoreError{"speech_model_unavailable", "No speech model here."});
    }
    void cancel() override {}
    bool defaultModelReady() const override { return false; }
};

// A round that streams its first words and then stays silent for a minute: a turn to stop half way.
JsonValue hanging_round(const std::string& text) {
    return model_store::testing::stream_round(
        {JsonValue(sse_chunk({{"content", JsonValue(text)}})), JsonValue(60000), JsonValue("data: [DONE]\n\n")});
}

// The panel as the controller sees it: what it was told, frames run on the next pass of the loop.
class RecordingView final : public ChatView {
public:
    explicit RecordingView(editor::EventLoop& loop) : m_loop(loop) {}
    void refresh(bool) override { ++refreshes; }
    void updateLive(const std::string& text, const std::optional<std::string>& status) override {
        lives.push_back({text, status});
    }
    void announce(const std::string& text) override { announced.push_back(text); }
    void requestFrame(std::function<void()> action) override {
        const bool waiting = static_cast<bool>(m_frame);
        m_frame = std::move(action);
        if (waiting) return;
        m_loop.post([this] {
            auto action = std::move(m_frame);
            m_frame = nullptr;
            if (action) action();
        });
    }
    void dropFrames() override { m_frame = nullptr; }

    int refreshes = 0;
    std::vector<LiveTurn> lives;
    std::vector<std::string> announced;

private:
    editor::EventLoop& m_loop;
    std::function<void()> m_frame;
};

// The real chat over a real project session: the stand-in model server scripted round by round, the tour
// project in a project folder the store writes.
class ChatControllerTest : public ::testing::Test, public editor::SessionObserver {
protected:
    void SetUp() override {
        m_projectFolder = m_folder.path() / "Tour.tessary";
        fs::create_directories(m_projectFolder);
        std::ofstream(m_projectFolder / "project.json")
            << short_tour("../../project-model/testdata/edit-tour-project.json");
        editor::ProjectSession::Options options;
        options.speech = [] { return std::make_unique<NoSpeech>(); };
        options.agentEndpoint = false;
        m_session = std::make_unique<editor::ProjectSession>(m_loop, m_loop, options);
        m_session->subscribe(*this);
        std::optional<std::optional<project::StoreError>> opened;
        m_session->openAndInstall(m_projectFolder, false, std::nullopt, [&](auto error) { opened = std::move(error); });
        m_loop.run_until([&] { return opened.has_value(); });
        ASSERT_FALSE(opened->has_value()) << (*opened)->message;

        ChatEditor editor;
        editor.snapshot = [this] { return m_shown ? m_shown : m_session->snapshot(); };
        editor.committed = [this] { return m_session->snapshot(); };
        editor.storeToken = [] { return std::optional<std::string>("store-1"); };
        editor.applyPlannedEdit = [this](std::optional<std::string> token, editor::EditChain::Planner planner,
                                         editor::EditChain::PlannedDone done) {
            if (token != "store-1")
                return done(std::unexpected(project::StoreError{"other_project", "Another project is open now."}));
            m_session->edits().applyPlanned(m_session->store(), std::move(planner), std::move(done));
        };
        editor.highlight = [this](const std::set<std::string>& atoms) { m_lit.push_back(atoms); };
        editor.sessionCopy = [this](const editor::SnapshotPtr& snapshot) -> ChatEditor::SessionCopy {
            return [this, store = m_session->store(), snapshot](std::chrono::milliseconds wait) {
                auto copy = store->copySession(snapshot, wait);
                if (copy) ++m_copies;
                return copy;
            };
        };
        m_chat = std::make_unique<ChatController>(
            m_loop, m_loop, std::move(editor),
            [this](const fs::path& weights) -> ChatResult<std::unique_ptr<tessary::chat::ChatTransport>> {
                ++m_transports;
                return std::make_unique<tessary::chat::LlamaServerTransport>(m_supervisor, weights);
            });
        m_chat->setView(&m_view);
        m_chat->log = [this](const std::string& line) { m_log.push_back(line); };
    }
    void TearDown() override {
        if (m_chat) m_chat->shutdown();
        m_chat.reset();
        if (m_supervisor) m_supervisor->shutdown();
        if (!m_session) return;
        m_session->unsubscribe(*this);
        bool closed = false;
        m_session->close({}, [&] { closed = true; });
        m_loop.run_until([&] { return closed; });
    }
    void snapshotChanged(const editor::SnapshotPtr&) override {
        if (m_chat) m_chat->snapshotDidChange();
    }

    // Scripts the stand-in for the whole test and makes the model ready.
    void script(JsonValue::Array rounds) {
        const fs::path model =
            model_store::testing::write_script(m_folder.path(), {{"rounds", JsonValue(std::move(rounds))}});
        LlamaServerConfiguration configuration(QUORVEL_CHAT_STAND_IN, m_folder.path() / "store" / ".servers");
        configuration.pollInterval = std::chrono::milliseconds(20);
        m_supervisor = std::make_shared<LlamaServerSupervisor>(configuration);
        ModelState ready;
        ready.state = ModelState::Case::ready;
        ready.weights = model;
        m_chat->modelInstall().setModelState(ready);
    }
    std::size_t completions() const {
        std::size_t count = 0;
        for (const JsonValue& request : model_store::testing::events_of(m_folder.path(), "request"))
            if (request.find("path")->as_string() == "/v1/chat/completions") ++count;
        return count;
    }
    // Runs the loop until the turn rests (idle, or a plan waits) and checks it rests as `state`.
    void settle(TurnState state = TurnState::idle) {
        m_loop.run_until([&] { return m_chat->turn() == TurnState::idle || m_chat->turn() == TurnState::confirming; });
        ASSERT_EQ(m_chat->turn(), state) << (m_chat->entries().empty() ? "" : m_chat->entries().back().text);
    }
    std::vector<std::pair<EntryKind, std::string>> rows() const {
        std::vector<std::pair<EntryKind, std::string>> list;
        for (const Entry& entry : m_chat->entries()) list.emplace_back(entry.kind, entry.text);
        return list;
    }
    // The user message holding the outline, of each request in order.
    std::vector<std::string> projectMessages() const {
        std::vector<std::string> messages;
        for (const JsonValue& request : model_store::testing::events_of(m_folder.path(), "request")) {
            if (request.find("path")->as_string() != "/v1/chat/completions") continue;
            const auto body = platform::parse_json(request.find("body")->as_string());
            EXPECT_TRUE(body);
            if (body) messages.push_back(body->find("messages")->as_array().at(1).find("content")->as_string());
        }
        return messages;
    }
    std::string projectFile() const { return test_support::read_file(m_projectFolder / "project.json"); }
    void edit(const char* title) {
        std::optional<bool> done;
        m_session->submit({{{"type", JsonValue("rename")}, {"title", JsonValue(title)}}}, {}, {},
                          [&](bool applied) { done = applied; });
        m_loop.run_until([&] { return done.has_value(); });
        ASSERT_TRUE(*done);
    }

    test_support::TemporaryFolder m_folder{"chat-controller"};
    fs::path m_projectFolder;
    editor::EventLoop m_loop;
    std::unique_ptr<editor::ProjectSession> m_session;
    std::shared_ptr<LlamaServerSupervisor> m_supervisor;
    RecordingView m_view{m_loop};
    std::vector<std::set<std::string>> m_lit;
    std::vector<std::string> m_log;
    int m_transports = 0;
    editor::SnapshotPtr m_shown;    // what a window still preparing the newest edit shows; none when it shows that
    std::atomic<int> m_copies = 0;  // contexts made on a copy of the open project's session
    std::unique_ptr<ChatController> m_chat;
};

TEST_F(ChatControllerTest, AnEditLandsAsOneChatEditStepThatTheRowTakesBack) {
    script({call_round("cut", R"({"target":"s2"})"), text_round("I cut s2.")});
    const std::string before = projectFile();
    const editor::SnapshotPtr opened = m_session->snapshot();
    m_chat->highlightDuration = std::chrono::milliseconds(1);
    m_chat->send("  cut the last sentence \n");
    EXPECT_EQ(m_chat->turn(), TurnState::working);
    ASSERT_TRUE(m_chat->live());
    EXPECT_EQ(m_chat->live()->status, "Thinking\u2026");
    ASSERT_NO_FATAL_FAILURE(settle());

    // The model's own words differ from the receipt's, so they come first as a reply.
    const std::vector<Entry>& entries = m_chat->entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].kind, EntryKind::user);
    EXPECT_EQ(entries[0].text, "cut the last sentence");
    EXPECT_EQ(entries[1].kind, EntryKind::reply);
    EXPECT_EQ(entries[1].text, "I cut \u201cGood bye.\u201d.");
    const Entry applied = entries.back();
    ASSERT_EQ(applied.kind, EntryKind::applied);
    EXPECT_FALSE(applied.undone);
    EXPECT_TRUE(applied.text.starts_with("Cut 2 words.")) << applied.text;
    const editor::SnapshotPtr after = m_session->snapshot();
    EXPECT_EQ(after->undoAction, "Chat Edit");
    EXPECT_EQ(applied.key, (EditKey{"store-1", after->project.id, after->project.revision}));
    EXPECT_NE(projectFile(), before);
    EXPECT_FALSE(m_chat->live());
    ASSERT_FALSE(m_lit.empty());
    EXPECT_FALSE(m_lit.front().empty()) << "the cut words light up";
    EXPECT_EQ(m_view.announced.back(), applied.text);
    ASSERT_EQ(m_log.size(), 1u);
    EXPECT_TRUE(m_log.front().starts_with("planned 1 call(s) in ")) << m_log.front();
    // The light goes out by itself.
    m_loop.run_until([&] { return m_lit.back().empty(); });

    // While the window still shows the project before the edit, the row's Undo follows the store.
    m_shown = opened;
    EXPECT_TRUE(m_chat->canUndo(applied.key));
    m_shown.reset();
    // The row's Undo takes the edit back: the project as it was, the row undone, no second undo from it.
    EXPECT_TRUE(m_chat->canUndo(applied.key));
    m_chat->undoEdit(applied.id);
    m_loop.run_until([&] { return m_chat->entries().back().undone; });
    EXPECT_EQ(model::decode<model::Project>(projectFile())->main, model::decode<model::Project>(before)->main);
    EXPECT_FALSE(m_chat->canUndo(m_chat->entries().back().key));

    // The editor's Redo brings it back and the chat can take it back again (at the new revision); the editor's
    // Undo marks it undone.
    std::optional<bool> redone;
    m_session->redo([&](bool done) { redone = done; });
    m_loop.run_until([&] { return redone.has_value() && !m_chat->entries().back().undone; });
    EXPECT_EQ(m_chat->entries().back().key.revision, m_session->snapshot()->project.revision);
    EXPECT_TRUE(m_chat->canUndo(m_chat->entries().back().key));
    std::optional<bool> undone;
    m_session->undo([&](bool done) { undone = done; });
    m_loop.run_until([&] { return undone.has_value() && m_chat->entries().back().undone; });
    EXPECT_EQ(m_chat->turn(), TurnState::idle);
}

// What planning needs of the project is made while the request is typed, or kept from the last turn; either way
// each turn plans against the project as it is when it is sent.
TEST_F(ChatControllerTest, TheProjectMadeReadyAheadFollowsItsEdits) {
    script({call_round("cut", R"({"target":"s2"})"), text_round("I cut s2."), text_round("Hello is left."),
            text_round("Still hello.")});
    m_chat->requestWillBeSent();
    m_chat->send("cut the last sentence");
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_EQ(m_chat->entries().back().kind, EntryKind::applied) << m_chat->entries().back().text;
    m_chat->requestWillBeSent();  // typing after the edit
    m_chat->requestWillBeSent();  // a second keystroke starts nothing new
    m_chat->send("what is left?");
    ASSERT_NO_FATAL_FAILURE(settle());
    m_chat->send("and now?");  // sent without typing: the context of the last turn serves
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(m_chat->entries().back().text, "Still hello.");

    const std::vector<std::string> outlines = projectMessages();
    ASSERT_EQ(outlines.size(), 4u);
    EXPECT_NE(outlines[0].find("s2 [7] Good bye."), std::string::npos) << outlines[0];
    EXPECT_NE(outlines[2].find("s2 [cut] ~~Good bye.~~"), std::string::npos)
        << "planned against the edited project: " << outlines[2];
    EXPECT_EQ(outlines[3].substr(0, outlines[3].find("and now?")),
              outlines[2].substr(0, outlines[2].find("what is left?")));
    // Both contexts (before the edit and after it) were made on copies of the open project's session.
    EXPECT_EQ(m_copies.load(), 2);
}

// A store held up by a long job (a save, an import) is not waited for: the context of the edited project is read
// from its value instead, and the request carries that project.
TEST_F(ChatControllerTest, AStoreBusyWithALongJobIsNotWaitedFor) {
    script({text_round("Hello is here."), text_round("Still hello.")});
    m_chat->send("what is here?");
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_EQ(m_copies.load(), 1);
    edit("Busy Tour");

    std::promise<void> release;
    struct Release {
        std::promise<void>& gate;
        ~Release() { gate.set_value(); }
    } released{release};
    m_session->store()->run([held = release.get_future().share()](project::ProjectStore&) { held.wait(); }, [] {});
    m_chat->send("and now?");
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(m_chat->entries().back().text, "Still hello.");
    EXPECT_EQ(m_copies.load(), 1) << "the busy store's copy was waited for";
    const std::vector<std::string> messages = projectMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[1].find("\"Busy Tour\""), std::string::npos) << messages[1];
}

TEST_F(ChatControllerTest, LargeEditsAskFirstAndAStalePlanIsNotApplied) {
    script({call_round("cut", R"({"target":"s1"})"), text_round("Cut the first sentence."),
            call_round("cut", R"({"target":"s1"})"), text_round("Cut the first sentence."),
            call_round("cut", R"({"target":"s1"})"), text_round("Cut the first sentence."),
            call_round("cut", R"({"target":"s1","phrase":"Hello big"})"), text_round("Cut a quarter.")});
    const std::string before = projectFile();

    // Over a quarter: a question; Don't Apply writes nothing.
    m_chat->send("cut the first sentence");
    ASSERT_NO_FATAL_FAILURE(settle(TurnState::confirming));
    ASSERT_EQ(m_chat->entries().back().kind, EntryKind::confirm);
    EXPECT_TRUE(m_chat->entries().back().text.ends_with("Apply it?")) << m_chat->entries().back().text;
    EXPECT_TRUE(m_chat->canSend());
    m_chat->stop();
    EXPECT_EQ(m_chat->entries().back().text, "Not applied.");
    EXPECT_EQ(projectFile(), before);

    // An edit of the project meanwhile: the waiting plan is dropped with the note.
    m_chat->send("cut the first sentence");
    ASSERT_NO_FATAL_FAILURE(settle(TurnState::confirming));
    ASSERT_NO_FATAL_FAILURE(edit("Renamed"));
    EXPECT_EQ(m_chat->turn(), TurnState::idle);
    EXPECT_EQ(m_chat->entries().back().text,
              "The project changed, so this wasn\u2019t applied. Ask again to plan it on the current project.");
    m_chat->confirm();
    EXPECT_EQ(m_chat->turn(), TurnState::idle) << "nothing waits any more";

    // Confirmed: applied, with no separate reply row.
    m_chat->send("cut the first sentence");
    ASSERT_NO_FATAL_FAILURE(settle(TurnState::confirming));
    const std::size_t asked = m_chat->entries().size();
    m_chat->confirm();
    EXPECT_EQ(m_chat->turn(), TurnState::applying);
    EXPECT_FALSE(m_chat->canClear());
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_EQ(m_chat->entries().size(), asked + 1);
    EXPECT_EQ(m_chat->entries().back().kind, EntryKind::applied);
    EXPECT_EQ(m_session->snapshot()->undoAction, "Chat Edit");

    // Exactly a quarter applies at once (of the project as it is now: the first sentence is back after an undo).
    std::optional<bool> undone;
    m_session->undo([&](bool done) { undone = done; });
    m_loop.run_until([&] { return undone.has_value(); });
    m_chat->send("cut hello big");
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(m_chat->entries().back().kind, EntryKind::applied) << m_chat->entries().back().text;
}

TEST_F(ChatControllerTest, QuestionsFailuresRetriesStopsAndClear) {
    script({model_store::testing::stream_round({JsonValue("data: {\"choices\":[{\"delta\":")}),
            text_round("Nothing needs changing."), hanging_round("Let me look")});
    m_chat->send("   ");
    EXPECT_TRUE(m_chat->entries().empty());

    // No letter: a clarifying question, and the model hears nothing.
    m_chat->send("12");
    ASSERT_EQ(m_chat->entries().size(), 2u);
    EXPECT_EQ(m_chat->entries().back().kind, EntryKind::reply);
    EXPECT_TRUE(m_chat->entries().back().text.starts_with("What would you like to do with \u201c12\u201d?"));
    EXPECT_EQ(m_chat->turn(), TurnState::idle);
    EXPECT_EQ(m_transports, 0);

    // A reply that cannot be read: its sentence, and Try Again plans the same request once more.
    m_chat->send("tidy it up");
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_EQ(m_chat->entries().back().kind, EntryKind::error);
    EXPECT_TRUE(m_chat->entries().back().text.starts_with("The local model")) << m_chat->entries().back().text;
    EXPECT_TRUE(m_chat->canRetry());
    ASSERT_EQ(m_log.size(), 1u);
    EXPECT_TRUE(m_log.front().starts_with("chat turn failed: ")) << m_log.front();
    const std::size_t rowsBefore = m_chat->entries().size();
    m_chat->retry();
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_EQ(m_chat->entries().size(), rowsBefore) << "the error row makes way for the answer";
    EXPECT_EQ(m_chat->entries().back(),
              (Entry{m_chat->entries().back().id, EntryKind::reply, "Nothing needs changing.", {}, false}));
    EXPECT_EQ(completions(), 2u);
    // The reply is announced as it reads, once the turn's thread has made that.
    m_loop.run_until([&] { return !m_view.announced.empty() && m_view.announced.back() == "Nothing needs changing."; });

    // Stop while the model is half way: the partial text stays, then "Stopped."; a late answer adds nothing.
    m_chat->send("and now?");
    m_loop.run_until([&] { return m_chat->live() && !m_chat->live()->text.empty(); });
    const std::string partial = m_view.lives.back().text;
    EXPECT_TRUE(partial.starts_with("Let me")) << partial;
    m_chat->stop();
    const std::vector<std::pair<EntryKind, std::string>> stopped = rows();
    ASSERT_GE(stopped.size(), 2u);
    EXPECT_EQ(stopped[stopped.size() - 2], (std::pair<EntryKind, std::string>{EntryKind::reply, partial}));
    EXPECT_EQ(stopped.back(), (std::pair<EntryKind, std::string>{EntryKind::note, "Stopped."}));
    EXPECT_EQ(m_chat->turn(), TurnState::idle);

    // Clear empties the chat.
    EXPECT_TRUE(m_chat->canClear());
    m_chat->clear();
    EXPECT_TRUE(m_chat->entries().empty());
    EXPECT_FALSE(m_chat->canClear());
}

TEST_F(ChatControllerTest, ATurnNeedsAReadyModelAndAnotherProjectStopsIt) {
    m_chat->send("cut the last sentence");
    ASSERT_EQ(rows().size(), 2u);
    EXPECT_EQ(rows().back(),
              (std::pair<EntryKind, std::string>{
                  EntryKind::error, "Chat has no model file to run. Choose a model file in the chat sidebar."}));
    EXPECT_FALSE(m_chat->canRetry());
    EXPECT_FALSE(m_chat->canSend());

    script({hanging_round("Let me")});
    EXPECT_TRUE(m_chat->canSend());
    m_chat->send("cut the last sentence");
    EXPECT_FALSE(m_chat->canSend());
    m_chat->projectDidOpen();
    EXPECT_EQ(rows().back(), (std::pair<EntryKind, std::string>{EntryKind::note, "Stopped: another project opened."}));
    EXPECT_EQ(m_chat->turn(), TurnState::idle);
    m_chat->projectDidOpen();
    EXPECT_EQ(rows().back().second, "Stopped: another project opened.") << "idle: no second note";
}

}  // namespace
}  // namespace tessary::app::chat
