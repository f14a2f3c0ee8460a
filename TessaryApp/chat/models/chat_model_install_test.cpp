// The chat model's availability and download through a real model store folder and the store's real installer,
// fetching from a real HTTPS server on 127.0.0.1 with a model made for the run.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "QuorvelModels/gguf_model_file.hpp"
#include "QuorvelModels/testing/model_server.hpp"
#include "QuorvelModels/testing/test_support.hpp"
#include "TessaryApp/chat/models/chat_controller.hpp"
#include "TessaryApp/editor/event_loop.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::app::chat {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Case = ModelState::Case;
using model_store::LanguageModel;
using model_store::ModelStore;
using model_store::testing::shared_model_server;

// Records every model state the panel is told about.
class StateView final : public ChatView {
public:
    // Keeps a reference, not a copy, so the controller must outlive any call to the view. Each
    // view belongs to one controller, which makes its list the full history of that controller
    // alone.
    explicit StateView(const ChatController& chat) : m_chat(chat) {}
    // Copies the whole state each time, so repeated refreshes add repeated entries. The tests
    // compare exact lists of cases and would notice a state that is shown once too often.
    void refresh(bool) override { states.push_back(m_chat.modelState()); }
    void updateLive(const std::string&, const std::optional<std::string>&) override {}
    void announce(const std::string&) override {}
    // Drops the callback, so work a controller defers to a frame doesn't run under this view.
    void requestFrame(std::function<void()>) override {}
    std::vector<ModelState> states;

private:
    const ChatController& m_chat;
};

// A model of three files, the weights first, served under the test's own name; a query on the weights'
// address makes the server misbehave for it. Each controller gets a clock the test moves.
class ChatModelDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Counts across all tests of the process, because the model server is shared and keeps its
        // requests. If a test is repeated under the same name, its new number still tells its
        // requests from the earlier ones.
        static int runs = 0;
        m_name = std::string("chat-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_run = "run=" + std::to_string(++runs);
        // 7919 % 26 is 15, so the bytes step through the alphabet by 15 letters: a, p, e and so
        // on, repeating only after 26. Neighbours differ, so bytes lost, doubled or joined at a
        // wrong offset show when the file is compared, unless the shift is a multiple of 26.
        for (std::size_t i = 0; i < m_weights.size(); ++i) m_weights[i] = char('a' + (i * 7919) % 26);
        shared_model_server().put(m_name + "/model.gguf", m_weights);
        shared_model_server().put(m_name + "/tokenizer.json", m_tokenizer);
        shared_model_server().put(m_name + "/licence.txt", m_licence);
        m_configuration.certificateAuthorities = shared_model_server().certificate();
        m_configuration.idleTimeout = 10s;  // bounds a failing test; no test waits for it
        m_configuration.lockPollInterval = 5ms;
    }
    void TearDown() override {
        // All controllers are shut down before any is destroyed, and they go while the loop, the
        // views and the log they refer to are still alive.
        for (auto& chat : m_chats) chat->shutdown();
        m_chats.clear();
    }

    [[nodiscard]] LanguageModel model(const std::string& weightsQuery = "") const {
        const std::string base = shared_model_server().url(m_name);
        auto weights = model_store::testing::pinned_file("model.gguf", m_weights, base);
        // The run marker has to come last, because weightRequests() picks requests by the end of
        // their address. With "hold=k&after=5" in the first run the query is
        // "?hold=k&after=5&run=1"; without a query it is "?run=1". Only the address changes here;
        // the pinned contents stay those of m_weights.
        weights.url += "?" + (weightsQuery.empty() ? "" : weightsQuery + "&") + m_run;
        return LanguageModel{"test-chat",
                             "Test Chat",
                             "Test licence",
                             model_store::ModelDownloadPolicy::optIn,
                             0,
                             model_store::testing::make_manifest(
                                 {weights, model_store::testing::pinned_file("tokenizer.json", m_tokenizer, base),
                                  model_store::testing::pinned_file("licence.txt", m_licence, base)})};
    }
    // Makes a new object over the same folder on every call. The test and its controllers share
    // nothing but the files on disk, so the test reads progress and results from there.
    [[nodiscard]] ModelStore store() const { return ModelStore(m_folder.path() / "store"); }

    // A controller over the test's store; `verified` stands for one run of the application.
    ChatController& chat(const LanguageModel& model, std::shared_ptr<std::set<std::string>> verified,
                         std::string appIdentifier = "com.tessary.app") {
        // The controllers live on the heap, so a reference returned earlier stays valid when the
        // vector grows for the next one.
        auto& slot = m_chats.emplace_back(std::make_unique<ChatController>(m_loop, m_loop, ChatEditor{}, nullptr));
        ChatController& controller = *slot;
        // From here on states() and cases() read this controller's view. Assertions about an
        // earlier controller have to go through its own modelState().
        m_view = m_views.emplace_back(std::make_unique<StateView>(controller)).get();
        controller.setView(m_view);
        controller.log = [this](const std::string& line) { m_log.push_back(line); };
        // Every reading moves the clock first and then returns it, so m_reports counts readings
        // and m_step alone sets the time between them. With a step of zero each reading gives the
        // same instant.
        controller.modelInstall().now = [this] {
            ++m_reports;
            m_clock += m_step;
            return m_clock;
        };
        // No ownModel is given, so these controllers take the path of the built-in, downloadable
        // model. The manifest is listed as used, which protects it from the store's garbage
        // collection.
        controller.modelInstall().setModelSource(ChatModelSource{.store = store(),
                                                                 .model = model,
                                                                 .installerConfiguration = m_configuration,
                                                                 .appIdentifier = std::move(appIdentifier),
                                                                 .usedManifests = {model.manifest},
                                                                 .verifiedEntryPaths = std::move(verified)});
        return controller;
    }
    [[nodiscard]] const std::vector<ModelState>& states() const { return m_view->states; }
    [[nodiscard]] std::vector<Case> cases() const {
        std::vector<Case> list;
        for (const ModelState& state : states()) list.push_back(state.state);
        return list;
    }
    // Runs the loop until `done` holds, looking also between pieces of work (for facts on disk).
    void runUntil(const std::function<bool()>& done) {
        std::unique_ptr<editor::Timers::Token> tick;
        // The callback arms its own timer again, so the loop wakes about every 5 ms and `done` is
        // looked at even when nothing was posted. Without it, a wait for bytes on disk could sleep
        // through the change. Both locals are captured by reference and must not be used after
        // this function returns.
        std::function<void()> poll = [&] { tick = m_loop.start(5ms, poll); };
        poll();
        m_loop.run_until(done);
    }
    // Returns at once when nothing runs, so the operation to wait for must have been started
    // before. A discard counts as running too, so this also waits for a cancelled download's
    // clean-up.
    void settle(ChatController& controller) {
        runUntil([&] { return !controller.modelInstall().isInstalling(); });
    }
    // This test's requests for the weights.
    [[nodiscard]] std::vector<model_store::testing::ModelServer::Request> weightRequests() const {
        auto found = shared_model_server().requests("/" + m_name + "/model.gguf");
        // Matching the whole "run=1" at the end keeps the numbers apart: "run=11" and "run=21"
        // both end in 1, but neither ends in "run=1".
        std::erase_if(found, [&](const auto& request) { return !request.path.ends_with(m_run); });
        return found;
    }
    // Downloads the model into the store with a controller of its own run.
    void install(const LanguageModel& model) {
        // The set of checked folders is thrown away afterwards, so a later controller with a set
        // of its own has to check the model in full. The call also makes this installer the latest
        // view until chat() is called again.
        ChatController& installer = chat(model, std::make_shared<std::set<std::string>>());
        installer.modelInstall().startDownload();
        settle(installer);
        // A fatal assertion leaves only this helper. The calling test is marked as failed but runs
        // on.
        ASSERT_EQ(installer.modelState().state, Case::ready) << installer.modelState().message;
    }

    std::string m_name;
    std::string m_run;
    test_support::TemporaryFolder m_folder{"chat-model-download"};
    model_store::DownloadConfiguration m_configuration;
    // Only the length matters here; SetUp overwrites every byte with the pattern.
    std::string m_weights = std::string(300000, 'w');
    const std::string m_tokenizer = std::string(2000, 't');
    const std::string m_licence = "Use it kindly.\n";
    // Declared before m_chats, so it is destroyed after the controllers that refer to it.
    editor::EventLoop m_loop;
    std::chrono::steady_clock::time_point m_clock{};
    std::chrono::milliseconds m_step{0};
    int m_reports = 0;
    std::vector<std::string> m_log;
    std::vector<std::unique_ptr<StateView>> m_views;  // the latest one's controller is the one under test
    StateView* m_view = nullptr;
    std::vector<std::unique_ptr<ChatController>> m_chats;
};

TEST_F(ChatModelDownloadTest, DownloadsWithPacedProgressAndChecksAnInstalledModelOncePerRun) {
    const LanguageModel tiny = model();
    // One set stands for one process: controllers given the same pointer act as windows of the
    // same run, and a new set acts as a relaunch.
    const auto run = std::make_shared<std::set<std::string>>();
    ChatController& controller = chat(tiny, run);
    controller.refreshModelState();
    // The state equals the default one a controller starts with, yet it is reported, because every
    // state set is passed on and not just changes.
    EXPECT_EQ(cases(), std::vector<Case>{Case::notDownloaded});

    // Each report moves the clock 0.1 s on: below the total, at most one report in every three is shown.
    m_step = 100ms;
    controller.modelInstall().startDownload();
    ASSERT_EQ(states().back().state, Case::downloading);
    EXPECT_EQ(states().back().completed, 0);
    // Before the installer reports, the total is the weights' size alone, 300,000. Its reports
    // cover all three files, so the last one reaches 300,000 + 2,000 + 15 = 302,015 bytes.
    EXPECT_EQ(states().back().total, std::int64_t(m_weights.size()));
    settle(controller);
    ASSERT_EQ(controller.modelState().state, Case::ready) << controller.modelState().message;
    EXPECT_EQ(test_support::read_file(*controller.modelState().weights), m_weights);
    EXPECT_EQ(*controller.modelState().weights, *store().installedEntry(tiny.manifest) / "model.gguf");
    // Counts the states shown before completion, including the one startDownload() sets. The bound
    // below is a third of the clock readings rounded up: 7 readings allow 3 such states, and 10
    // allow 4.
    int belowTotal = 0;
    std::int64_t last = -1;
    // Starts at 1 to pass over the notDownloaded state from the refresh before the download.
    for (std::size_t i = 1; i < states().size(); ++i) {
        const ModelState& state = states()[i];
        // Other states, such as verifying, carry no download progress to compare and would break
        // the check that the count never falls.
        if (state.state != Case::downloading) continue;
        EXPECT_GE(state.completed, last);
        last = state.completed;
        if (state.completed < state.total) ++belowTotal;
    }
    EXPECT_GE(m_reports, 1);
    EXPECT_LE(belowTotal, (m_reports + 2) / 3);
    EXPECT_EQ(last, std::int64_t(m_weights.size() + m_tokenizer.size() + m_licence.size())) << "final report shown";
    EXPECT_EQ(cases().back(), Case::ready);
    const std::vector<Case> seen = cases();
    EXPECT_NE(std::ranges::find(seen, Case::verifying), seen.end());
    // Compares the whole log, so the installation is logged exactly once and nothing else is.
    EXPECT_EQ(m_log, std::vector<std::string>{"installed test-chat"});

    // The same run: an installed model checked (or installed) once is ready at once.
    ChatController& again = chat(tiny, run);
    // No settle() follows, because the installation already put the entry folder into this set and
    // the answer comes without a thread.
    again.refreshModelState();
    EXPECT_EQ(cases(), std::vector<Case>{Case::ready});
    // A new run reads and hashes it once, then no more.
    const auto newRun = std::make_shared<std::set<std::string>>();
    ChatController& relaunched = chat(tiny, newRun);
    relaunched.refreshModelState();
    settle(relaunched);
    // The empty set forces the full check, which passes through the checking state. The same check
    // then fills newRun, so the next window skips it.
    EXPECT_EQ(cases(), (std::vector<Case>{Case::checking, Case::ready}));
    ChatController& secondWindow = chat(tiny, newRun);
    secondWindow.refreshModelState();
    EXPECT_EQ(cases(), std::vector<Case>{Case::ready});
    // A refresh of a ready model whose file exists changes nothing; once the file is gone it derives again.
    secondWindow.refreshModelState();
    EXPECT_EQ(states().size(), 1u);
    // A folder checked earlier in the run doesn't stand in for the file. The refresh looks at the
    // disk again and reports the model as not downloaded.
    fs::remove(*secondWindow.modelState().weights);
    secondWindow.refreshModelState();
    EXPECT_EQ(cases(), (std::vector<Case>{Case::ready, Case::notDownloaded}));
}

TEST_F(ChatModelDownloadTest, FrozenClockShowsOnlyTheFirstAndTheFinalProgress) {
    // m_step keeps its default of zero, so the pacing sees no time pass between reports.
    ChatController& controller = chat(model(), std::make_shared<std::set<std::string>>());
    controller.modelInstall().startDownload();
    settle(controller);
    ASSERT_EQ(controller.modelState().state, Case::ready) << controller.modelState().message;
    std::vector<std::int64_t> belowTotal;
    // `final` is an ordinary variable name here; C++ gives the word a special meaning only in
    // class and virtual function declarations.
    std::int64_t final = 0;
    for (const ModelState& state : states()) {
        if (state.state != Case::downloading) continue;
        if (state.completed < state.total)
            belowTotal.push_back(state.completed);
        else
            final = state.completed;
    }
    // Below the total only the state Download sets and the installer's first report; every final one shows.
    EXPECT_GE(m_reports, 2);
    EXPECT_LE(belowTotal.size(), 2u) << ::testing::PrintToString(belowTotal);
    EXPECT_EQ(final, std::int64_t(m_weights.size() + m_tokenizer.size() + m_licence.size()));
}

TEST_F(ChatModelDownloadTest, PauseKeepsThePartialBytesAndResumeContinuesFromThem) {
    // The server sends the first 100,000 bytes of the weights, then holds the connection once.
    const std::string key = m_name + m_run;
    // The key holds the test name and the run, so releasing it can't free another test's
    // connection. With times=1 only the first request is held, and the resumed one runs through.
    const LanguageModel held = model("hold=" + key + "&after=100000&times=1");
    ChatController& controller = chat(held, std::make_shared<std::set<std::string>>());
    m_step = 1s;
    controller.modelInstall().startDownload();
    // Looks at the disk rather than at the states, since a held connection brings no more bytes
    // and so no further progress to wait for.
    runUntil([&] { return store().partialBytes(held.manifest) >= 100000; });
    controller.modelInstall().pauseDownload();
    settle(controller);
    // Released only after the pause has settled, which shows that pausing ends the download even
    // while the server still holds the connection.
    shared_model_server().release(key);
    ASSERT_EQ(controller.modelState().state, Case::paused) << controller.modelState().message;
    const std::int64_t partial = controller.modelState().completed;
    // The paused state's count has to match what is on disk, because the resumed request starts
    // from those bytes.
    EXPECT_EQ(partial, store().partialBytes(held.manifest));
    EXPECT_GE(partial, 100000);

    // A later run finds the partial bytes.
    ChatController& relaunched = chat(held, std::make_shared<std::set<std::string>>());
    relaunched.refreshModelState();
    // Partial bytes are recognised without a thread: there is no checking state and nothing to
    // settle.
    ASSERT_EQ(cases(), std::vector<Case>{Case::paused});
    EXPECT_EQ(states().back().completed, partial);
    relaunched.modelInstall().startDownload();
    ASSERT_EQ(states().back().state, Case::downloading);
    EXPECT_EQ(states().back().completed, partial) << "shown before the installer reports";
    settle(relaunched);
    ASSERT_EQ(relaunched.modelState().state, Case::ready) << relaunched.modelState().message;
    EXPECT_EQ(test_support::read_file(*relaunched.modelState().weights), m_weights);
    const auto requests = weightRequests();
    ASSERT_EQ(requests.size(), 2u);
    // The weights come first in the manifest, so the partial count is also the offset within that
    // file. If 100,000 bytes are kept, the range is "bytes=100000-", which starts at the first
    // byte not yet on disk.
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(partial) + "-");
}

TEST_F(ChatModelDownloadTest, CancelDownloadDeletesThePartialBytesAndALaterDownloadWins) {
    const std::string key = m_name + m_run;
    // Two requests are held: the first download and the one started after the first cancel. The
    // third, made by the last startDownload(), isn't.
    const LanguageModel held = model("hold=" + key + "&after=50000&times=2");
    ChatController& controller = chat(held, std::make_shared<std::set<std::string>>());
    controller.modelInstall().startDownload();
    runUntil([&] { return store().partialBytes(held.manifest) >= 50000; });
    controller.modelInstall().cancelDownload();
    // Read before the loop runs again. The state changes inside cancelDownload(), while the
    // partial bytes are deleted on a thread and are certain to be gone only after settle().
    EXPECT_EQ(controller.modelState().state, Case::notDownloaded) << "at once";
    settle(controller);
    EXPECT_EQ(controller.modelState().state, Case::notDownloaded);
    EXPECT_EQ(store().partialBytes(held.manifest), 0);
    // Derives the state from disk again; any bytes left behind would bring back the paused state.
    controller.refreshModelState();
    EXPECT_EQ(controller.modelState().state, Case::notDownloaded);

    // Download pressed while a Cancel Download is still under way: the state follows the download.
    controller.modelInstall().startDownload();
    runUntil([&] { return store().partialBytes(held.manifest) >= 50000; });
    // The loop doesn't run between these two calls, so the discard's answer can arrive only after
    // the new download has taken a newer token. Without that token the late answer could put
    // notDownloaded over the running download.
    controller.modelInstall().cancelDownload();
    controller.modelInstall().startDownload();
    shared_model_server().release(key);
    settle(controller);
    ASSERT_EQ(controller.modelState().state, Case::ready) << controller.modelState().message;
    EXPECT_EQ(test_support::read_file(*controller.modelState().weights), m_weights);
}

TEST_F(ChatModelDownloadTest, ADamagedModelFailsItsCheckAndIsKept) {
    const LanguageModel tiny = model();
    install(tiny);
    const fs::path weights = *tiny.installedWeights(store());
    {
        // Opening for both reading and writing keeps the existing contents, so the length stays
        // 300,000. Byte 1234 was 'y' (1234 * 15 % 26 is 24), and '#' occurs nowhere in the
        // pattern, so the contents surely differ while the size doesn't. The block closes the
        // file, and so writes the change out, before the check reads it.
        std::fstream file(weights, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(1234);
        file.put('#');
    }
    // Needs a new set: with the installer's own, the folder would count as checked and the damage
    // would go unread.
    ChatController& relaunched = chat(tiny, std::make_shared<std::set<std::string>>());
    relaunched.refreshModelState();
    settle(relaunched);
    EXPECT_EQ(cases(), (std::vector<Case>{Case::checking, Case::failed}));
    EXPECT_EQ(states().back().message,
              "The downloaded Test Chat didn\u2019t pass its check. Download it again to use chat.");
    // A failed check only reports. The file stays until the user downloads the model again.
    EXPECT_TRUE(fs::exists(weights));
}

// Two states that used to stay for ever.
TEST_F(ChatModelDownloadTest, StuckStatesEnd) {
    const LanguageModel tiny = model();
    {
        SCOPED_TRACE("the weights vanish right after the installation");
        ChatController& controller = chat(tiny, std::make_shared<std::set<std::string>>());
        controller.modelInstall().startDownload();
        // The installation's answer is on its way; the weights go before it is read.
        runUntil([&] { return store().installedEntry(tiny.manifest).has_value(); });
        // Removes the file but leaves the entry folder, so the installation itself succeeds and
        // only the look for the weights afterwards fails.
        fs::remove(*store().installedEntry(tiny.manifest) / "model.gguf");
        settle(controller);
        EXPECT_EQ(controller.modelState().state, Case::failed);
        EXPECT_EQ(controller.modelState().message,
                  "The Test Chat was installed, but its weights file is missing. Download it again to use chat.");
        // The failed state isn't final: a refresh derives the state from the store again and finds
        // no usable model.
        controller.refreshModelState();
        EXPECT_EQ(controller.modelState().state, Case::notDownloaded);
    }
    {
        SCOPED_TRACE("the uses record cannot be written while a check runs");
        // The block above left the entry without its weights, so the model is installed afresh for
        // this one.
        install(tiny);
        // The identifier matters only when the uses record is written before a download. The check
        // writes no such record, so it starts normally and the failure appears first in
        // startDownload().
        ChatController& controller = chat(tiny, std::make_shared<std::set<std::string>>(), "not an identifier");
        controller.refreshModelState();
        ASSERT_EQ(controller.modelState().state, Case::checking);
        controller.modelInstall().startDownload();
        EXPECT_EQ(controller.modelState().state, Case::failed);
        EXPECT_TRUE(controller.modelState().message.starts_with("The model store couldn\u2019t be updated: "))
            << controller.modelState().message;
        // The check that was replaced must no longer count as running, since refreshModelState()
        // does nothing while a task runs and the chat would stay in the failed state.
        EXPECT_FALSE(controller.modelInstall().isInstalling());
        controller.refreshModelState();
        settle(controller);
        EXPECT_EQ(cases().back(), Case::ready) << "a refresh works again";
    }
}

// The built-in model's pin is a placeholder, so chat runs a GGUF file of the user's own through the server
// program that is found; what is missing of the two is said, one sentence each.
class ChatOwnModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The length is given because the literal contains zero bytes. Built from the pointer
        // alone, the string would end after 5 bytes instead of 8.
        test_support::write_file(m_folder.path() / "model.gguf", std::string("GGUF\x03\0\0\0", 8));
        test_support::write_file(m_folder.path() / "notes.txt", "These are notes, not a model.");
    }
    void TearDown() override { m_chat.shutdown(); }
    // Replaces the whole source but leaves the current state alone; a test has to refresh or
    // choose a file to see the effect. `serverFound` is captured by value, so every later lookup
    // gives the same answer until the next call.
    void setSource(std::optional<fs::path> ownModel, bool serverFound, bool withStore = true) {
        m_chat.modelInstall().setModelSource(ChatModelSource{
            .store = withStore ? std::optional(ModelStore(m_folder.path() / "store")) : std::nullopt,
            .model = model_store::LanguageModels::all().back(),
            .installerConfiguration = std::nullopt,
            .appIdentifier = "com.tessary.app",
            .usedManifests = {},
            .verifiedEntryPaths = nullptr,
            .ownModel = std::move(ownModel),
            .findServer = [this, serverFound] {
                // Nothing is written at this path. The ready state follows from the lookup's
                // answer alone, so these tests need no real server program.
                return serverFound ? model_store::LlamaServerLookup{m_folder.path() / "llama-server", {}}
                                   : model_store::LlamaServerLookup{std::nullopt,
                                                                    std::string(model_store::kNoLlamaServerSentence)};
            }});
    }
    [[nodiscard]] const ModelState& state() const { return m_chat.modelState(); }

    test_support::TemporaryFolder m_folder{"chat-own-model"};
    editor::EventLoop m_loop;
    // Declared last because it is built from m_loop; it is also destroyed first, while the loop
    // and the folder still exist.
    ChatController m_chat{m_loop, m_loop, ChatEditor{}, nullptr};
};

TEST_F(ChatOwnModelTest, EachMissingPartIsSaidAndBothMakeItReady) {
    // The rows rest on this: with a downloadable built-in model, choosing no file would lead to a
    // download instead of needsSetup.
    ASSERT_FALSE(model_store::LanguageModels::all().back().isDownloadable());
    const std::string noFile(model_store::kNoModelFileSentence);
    const std::string noServer(model_store::kNoLlamaServerSentence);
    const fs::path model = m_folder.path() / "model.gguf";
    const fs::path gone = m_folder.path() / "gone.gguf";
    struct Row {
        const char* name;
        std::optional<fs::path> ownModel;
        bool serverFound;
        Case state;
        std::string message;
        std::string serverMessage;
    };
    // The ready row has to stay last, because the check of the weights after the loop reads the
    // state it leaves.
    const Row rows[] = {
        {"nothing chosen, server found", std::nullopt, true, Case::needsSetup, noFile, ""},
        {"nothing chosen, no server", std::nullopt, false, Case::needsSetup, noFile, noServer},
        {"a model, no server", model, false, Case::needsSetup, "", noServer},
        {"the remembered file is gone", gone, true, Case::needsSetup,
         "There is no model file at " + gone.string() + ": choose a GGUF chat model file that is on this computer.",
         ""},
        {"a model and a server", model, true, Case::ready, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setSource(row.ownModel, row.serverFound);
        // Back to the default state, so no row starts from the one before. A ready state in
        // particular is kept by a refresh as long as its file exists, whatever the new source
        // says.
        m_chat.modelInstall().setModelState({});
        m_chat.refreshModelState();
        EXPECT_EQ(state().state, row.state);
        EXPECT_EQ(state().message, row.message);
        EXPECT_EQ(state().serverMessage, row.serverMessage);
        // The chosen path is kept even when its file is gone, so the panel can still name it.
        EXPECT_EQ(state().modelFile, row.ownModel);
        EXPECT_EQ(state().model, std::nullopt) << "the placeholder is never the model shown";
        // The loop is never run here: for the user's own file the state is derived within the
        // refresh call, without a thread.
        EXPECT_FALSE(m_chat.modelInstall().isInstalling()) << "nothing is downloaded";
    }
    EXPECT_EQ(state().weights, model);
    EXPECT_FALSE(fs::exists(m_folder.path() / "store" / ".partial")) << "no download was started";
}

TEST_F(ChatOwnModelTest, AChosenFileThatIsNotGgufIsRefusedAndTheEarlierChoiceStays) {
    const fs::path model = m_folder.path() / "model.gguf";
    const fs::path notes = m_folder.path() / "notes.txt";
    setSource(std::nullopt, true);
    m_chat.refreshModelState();
    ASSERT_EQ(state().state, Case::needsSetup);

    const std::optional<std::string> refused = m_chat.modelInstall().chooseModelFile(notes);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused,
              "notes.txt isn\u2019t a GGUF model (it doesn\u2019t begin with \u201cGGUF\u201d), so "
              "llama-server can\u2019t run it: choose a chat model file in GGUF form (.gguf).");
    // A refusal swaps the message but not the case, since chat was waiting for a file before and
    // still is.
    EXPECT_EQ(state().state, Case::needsSetup);
    EXPECT_EQ(state().message, *refused) << "the reason shows where the file was chosen";
    EXPECT_EQ(m_chat.modelInstall().modelSource()->ownModel, std::nullopt);

    // Taking a file also derives the state, so the checks that follow need no refresh.
    EXPECT_EQ(m_chat.modelInstall().chooseModelFile(model), std::nullopt);
    EXPECT_EQ(state().state, Case::ready);
    EXPECT_EQ(state().weights, model);
    EXPECT_EQ(m_chat.modelInstall().modelSource()->ownModel, model);

    // Ready, a refused file changes nothing of the chat; the taken one stays.
    EXPECT_TRUE(m_chat.modelInstall().chooseModelFile(m_folder.path() / "nothing.gguf").has_value());
    // Unlike the refusal above, this one reaches only the caller. A chat that already works isn't
    // disturbed by a bad second choice.
    EXPECT_EQ(state().state, Case::ready);
    EXPECT_EQ(m_chat.modelInstall().modelSource()->ownModel, model);

    // The file goes while the chat is ready: the next refresh says so.
    fs::remove(model);
    m_chat.refreshModelState();
    EXPECT_EQ(state().state, Case::needsSetup);
    EXPECT_TRUE(state().message.starts_with("There is no model file at " + model.string())) << state().message;

    // Only the store is left out this time; the server is still found, so the result can't come
    // from a missing part.
    setSource(std::nullopt, true, false);
    // The file was removed above and has to exist again to be taken. Its four opening bytes are
    // enough, as choosing a file doesn't need a complete model.
    test_support::write_file(model, "GGUF");
    EXPECT_EQ(m_chat.modelInstall().chooseModelFile(model), std::nullopt);
    EXPECT_EQ(state().state, Case::unavailable) << "without a model store chat stays off";
}

}  // namespace
}  // namespace tessary::app::chat
