#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QuorvelModels/language_models.hpp"
#include "QuorvelModels/model_installer.hpp"
#include "TessaryApp/chat/models/chat_conversation.hpp"
#include "TessaryApp/chat/models/chat_model_install.hpp"
#include "TessaryApp/core/chat/chat_error.hpp"
#include "TessaryApp/core/chat/chat_plan.hpp"
#include "TessaryApp/core/chat/chat_stream_box.hpp"
#include "TessaryApp/core/chat/llama_server_transport.hpp"
#include "TessaryApp/editor/edit_chain.hpp"
#include "TessaryApp/editor/timers.hpp"
#include "project-model/core_session.hpp"

namespace tessary::app::chat {

using tessary::chat::ChatError;
using tessary::chat::ChatResult;

// What the chat asks of the editor it belongs to. Main thread only.
struct ChatEditor {
    // The project on show, none without one.
    std::function<editor::SnapshotPtr()> snapshot;
    // The open project as its store last committed it: the window shows an edit only once its views are prepared,
    // so this may be newer than the one on show. None without a project.
    std::function<editor::SnapshotPtr()> committed;
    // The identity of the open project's store; it changes when another store opens.
    std::function<std::optional<std::string>()> storeToken;
    // Runs a planned edit in the editor's edit chain, refused when `token` no longer names the open store; the
    // editor shows the result and marks what it changed as the agent's before `done` runs.
    std::function<void(std::optional<std::string> token, editor::EditChain::Planner planner,
                       editor::EditChain::PlannedDone done)>
        applyPlannedEdit;
    // Lights up these words (atom ids) in the transcript and scrolls to them; an empty set ends the light.
    std::function<void(const std::set<std::string>& atoms)> highlight;
    // A way, for a thread that may wait, to a session of the edit core holding this snapshot's project, copied from
    // the open project's own (it shares its values: nothing is encoded or read). The way gives none once the
    // snapshot is no longer the committed one, or when the store is busy for longer than the wait it is given;
    // planning then reads the project into a session of its own, as it does without this hook.
    using SessionCopy = std::function<std::optional<model::CoreSession>(std::chrono::milliseconds wait)>;
    std::function<SessionCopy(const editor::SnapshotPtr& snapshot)> sessionCopy;
};

// What the chat shows through: the sidebar's panel. Main thread only.
class ChatView {
public:
    virtual ~ChatView() = default;
    // Rebuilds the panel from the controller; `rows` also brings the conversation's rows in line.
    virtual void refresh(bool rows) = 0;
    // The live row of the running turn: its text so far and its status line.
    virtual void updateLive(const std::string& text, const std::optional<std::string>& status) = 0;
    // Tells assistive technology about a new row.
    virtual void announce(const std::string& text) = 0;
    // Runs `action` at the next frame the screen draws; a later request replaces one that has not run.
    virtual void requestFrame(std::function<void()> action) = 0;
    // Forgets a frame request that has not run.
    virtual void dropFrames() {}
};

struct PlanContextSlot;
struct KnownTools;

enum class TurnState { idle, working, confirming, applying };

// The text and status line of the streamed reply on show.
struct LiveTurn {
    std::string text;
    std::optional<std::string> status;
    friend bool operator==(const LiveTurn&, const LiveTurn&) = default;
};

// The chat of one editor: its conversation, one turn at a time (plan, ask before a large edit, apply as one
// "Chat Edit" step, take it back from its row), and what the running turn streams. Planning runs on a thread the
// controller owns; its results come back through the main queue and are dropped when the turn they belong to
// was stopped, cleared or replaced meanwhile. Main thread only.
class ChatController {
public:
    // Makes the transport a turn talks to the model through, for the model's weights file.
    using TransportFactory =
        std::function<ChatResult<std::unique_ptr<tessary::chat::ChatTransport>>(const std::filesystem::path&)>;

    ChatController(editor::MainQueue& main, editor::Timers& timers, ChatEditor editor, TransportFactory transport);
    // Stops the running turn and waits for its thread.
    ~ChatController();
    ChatController(const ChatController&) = delete;
    ChatController& operator=(const ChatController&) = delete;

    // The panel; it must outlive the controller or be detached first (nullptr).
    void setView(ChatView* view) { m_view = view; }

    [[nodiscard]] const std::vector<Entry>& entries() const { return m_entries; }
    [[nodiscard]] TurnState turn() const { return m_turn; }
    [[nodiscard]] const std::optional<LiveTurn>& live() const { return m_live; }
    [[nodiscard]] bool canRetry() const { return m_canRetry; }

    // The chat model's availability and download: its source, state, download, pause and cancel; every state it
    // sets redraws the panel.
    [[nodiscard]] ChatModelInstall& modelInstall() { return m_install; }
    [[nodiscard]] const ModelState& modelState() const { return m_install.modelState(); }
    // Derives the model state from the store (ChatModelInstall::refreshModelState).
    void refreshModelState() { m_install.refreshModelState(); }

    // Whether a request can be sent now: the model is ready, no edit is being planned or applied, and a project
    // is open.
    [[nodiscard]] bool canSend() const;
    // A request is being written: what planning needs of the project is made now, away from the main thread,
    // so that the send does not wait for it.
    void requestWillBeSent();
    void send(const std::string& text);
    // Stops planning (the partial reply is kept) or drops a waiting plan.
    void stop();
    // Applies the waiting plan.
    void confirm();
    // Plans the last request again after a retryable failure.
    void retry();
    [[nodiscard]] bool canClear() const;
    // Empties the conversation and ends the turn (not while an edit is being applied).
    void clear();
    // Whether the applied edit of this key is still the editor's latest step.
    [[nodiscard]] bool canUndo(const EditKey& key) const;
    // Takes the applied edit of this row back as an undo of the project.
    void undoEdit(const std::string& entryID);
    // The editor installed a new snapshot.
    void snapshotDidChange();
    // Another project opened in the editor.
    void projectDidOpen();
    // The sidebar was hidden: the turn stops.
    void sidebarDidHide() { stop(); }
    // Ends every turn for good (the editor closes or the application quits).
    void shutdown();

    // How long the words a chat edit changed stay lit.
    std::chrono::milliseconds highlightDuration{6000};
    // Every failure that ended a turn, for the log.
    std::function<void(const std::string& message)> log;

private:
    struct Life;
    struct Turn;
    struct Shaping;

    // A new last row is announced, unless `announce` is false (it is announced later, by the caller).
    void setEntries(std::vector<Entry> entries, bool announce = true);
    void append(EntryKind kind, std::string text, bool announce = true);
    void refresh() {
        if (m_view && !m_refreshHeld) m_view->refresh(true);
    }
    void startTurn(const std::string& request);
    // `shown`: the reply as the conversation shows it (a plan with an edit: its reply's words, none without a
    // reply), made on the turn's thread.
    void planned(std::uint64_t token, ChatResult<tessary::chat::ChatPlan> plan, std::optional<std::string> shown);
    // The turn's thread has posted its last answer: it is ending and is joined.
    void turnEnded(std::uint64_t token);
    // A plan without an edit as its reply row says it; `words` rewrites the reply.
    [[nodiscard]] static std::string replyText(const tessary::chat::ChatPlan& plan, Shaping& words);
    void askConfirmation(tessary::chat::ChatPlan plan);
    // `reply`: the words of the plan's reply, shown before its receipt when `showReply`.
    void apply(tessary::chat::ChatPlan plan, std::uint64_t token, bool showReply,
               std::optional<std::string> reply = std::nullopt);
    void applied(const tessary::chat::ChatPlan& plan, std::uint64_t token, const std::optional<std::string>& reply,
                 std::pair<editor::SnapshotPtr, editor::SnapshotPtr> result);
    void notApplied(std::uint64_t token, const std::optional<ChatError>& error, const project::StoreError& failure);
    void fail(const std::string& message, bool retry);
    void fail(const tessary::chat::ChatFailure& failure, std::optional<bool> retry = std::nullopt);
    void fail(const ChatError& error, std::optional<bool> retry = std::nullopt) {
        fail(tessary::chat::ChatFailure(error), retry);
    }
    void streamDidChange(std::uint64_t token);
    // Shows the newest live text the shaping thread made.
    void refreshLive(std::uint64_t token);
    void showLive(LiveTurn live);
    // The running turn's stream is no longer shown: its shaping thread stops (and is joined once it reports).
    void stopShaping();
    void endStream();
    void shaperEnded(std::uint64_t token);
    void highlight(const std::set<std::string>& atoms);
    void clearHighlight();
    void endTurnThread();
    // A slot for the context of `snapshot`, to be made by the first thread that borrows it.
    [[nodiscard]] std::shared_ptr<PlanContextSlot> contextSlot(const editor::SnapshotPtr& snapshot);
    std::uint64_t newToken() { return ++m_turnID; }

    editor::MainQueue& m_main;
    editor::Timers& m_timers;
    ChatEditor m_editor;
    TransportFactory m_makeTransport;
    ChatView* m_view = nullptr;

    TurnState m_turn = TurnState::idle;
    std::vector<Entry> m_entries;
    std::optional<tessary::chat::ChatPlan> m_pending;
    std::optional<LiveTurn> m_live;
    std::shared_ptr<tessary::chat::ChatStreamBox> m_stream;
    std::optional<std::string> m_lastPrompt;
    bool m_canRetry = false;
    std::uint64_t m_turnID = 0;  // every late result of a turn compares its own number with this one
    std::map<std::string, AppliedContent> m_appliedContent;
    std::unique_ptr<editor::Timers::Token> m_highlightEnd;
    bool m_isShutDown = false;
    bool m_refreshHeld = false;  // a send draws its rows once, after its turn started

    ChatModelInstall m_install;

    std::shared_ptr<Life> m_life;  // the posted answers hold it weakly: a late one finds the controller gone
    // Planning threads: the running one last; stopped ones end on their own and are joined when they report.
    std::vector<std::unique_ptr<Turn>> m_turns;
    // The running turn's live text and the shaping threads: stopped ones end on their own and are joined when they
    // report.
    std::shared_ptr<Shaping> m_shaping;
    std::vector<std::unique_ptr<Turn>> m_shapers;
    std::shared_ptr<PlanContextSlot> m_planContext;             // of the newest snapshot a turn or a preparation used
    std::shared_ptr<KnownTools> m_tools;                        // the schema, once a context asked for it
    std::vector<std::unique_ptr<std::jthread>> m_preparations;  // the making ahead, while it runs
    bool m_prepareAgain = false;  // a newer snapshot came while it ran: made for it once it ends
};

}  // namespace tessary::app::chat
