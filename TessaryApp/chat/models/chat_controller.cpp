/*
 * Runs chat turns on the main thread and hands the slow work to other threads. A request becomes a
 * row, then a planning thread streams into a box while a shaping thread turns the stream into
 * readable text, shown at most once per frame. The finished plan comes back through the main queue
 * and ends as a reply, a question to confirm, or an edit sent through the editor. Posted work
 * carries its turn's token and is dropped when that differs from m_turnID, so call newToken()
 * before tearing down a turn. Rows change through setEntries(), which also redraws and announces.
 */
#include "TessaryApp/chat/models/chat_controller.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <utility>

#include "TessaryApp/chat/models/chat_markdown.hpp"
#include "TessaryApp/chat/models/chat_plan_context_slot.hpp"
#include "TessaryApp/chat/models/chat_refusal.hpp"
#include "TessaryApp/core/chat/chat_changes.hpp"
#include "TessaryApp/core/chat/chat_live_text.hpp"
#include "TessaryApp/core/chat/chat_planner.hpp"
#include "TessaryApp/core/chat/chat_reply_words.hpp"
#include "TessaryApp/editor/edit_request.hpp"
#include "platform/random_uuid.hpp"
#include "project-model/edit_command.hpp"

namespace tessary::app::chat {

using tessary::chat::ChatChanges;
using tessary::chat::ChatError;
using tessary::chat::ChatFailure;
using tessary::chat::ChatPlan;
using tessary::chat::ChatPlanner;
using tessary::chat::ChatStreamBox;

namespace {

constexpr const char* kStopped = "Stopped.";
constexpr const char* kNotApplied = "Not applied.";
constexpr const char* kStale =
    "The project changed, so this wasn\u2019t applied. Ask again to plan it on the current project.";
constexpr const char* kOtherProjectOpened = "Stopped: another project opened.";
constexpr const char* kThinking = "Thinking\u2026";
constexpr const char* kApplying = "Applying\u2026";

// Two absent tokens count as equal, so a plan made without a store token still matches an editor
// that has none.
bool sameToken(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

}  // namespace

// Posted closures hold this weakly and lock it on the main thread before touching the controller.
// The controller owns the lasting reference, so a closure that runs after destruction finds
// nothing and returns.
struct ChatController::Life {
    ChatController* controller;
};

// One planning or shaping thread, known by the turn it works for.
struct ChatController::Turn {
    // The token by which turnEnded() or shaperEnded() finds this entry, so that the main thread
    // can join it.
    std::uint64_t token = 0;
    std::jthread thread;
};

// The running turn's live text, made readable on a thread of its own: the reply's filters read the whole reply,
// which takes longer than a frame once the reply is long. A change of the stream wakes the thread; the newest
// text it made waits here for the next frame. The reply's words are rewritten a part at a time as it grows, and
// the turn's thread rewrites the finished reply with the parts the stream already rewrote.
struct ChatController::Shaping {
    std::mutex mutex;  // guards changed and made
    // The _any variant is needed because the shaping thread waits with a stop token, which lets
    // request_stop() wake it without a notify.
    std::condition_variable_any wake;
    bool changed = false;          // the stream changed since the thread last read it
    std::optional<LiveTurn> made;  // the newest text no frame has shown yet
    std::mutex wordsMutex;         // guards words
    tessary::chat::PlainReplyStream words;

    // Called from the shaping thread, the planning thread and, through liveTurn(), the main
    // thread. It has a mutex of its own so that a long rewrite doesn't block notify() or take().
    std::string plainReply(std::string_view reply, const std::optional<std::string>& outline) {
        std::scoped_lock lock(wordsMutex);
        return words.update(reply, outline);
    }
    // The live row's text and status line for the stream's state.
    LiveTurn liveTurn(const ChatStreamBox::State& state) {
        std::optional<std::string> outline;
        // An empty outline is passed on as none.
        if (!state.outline.empty()) outline = state.outline;
        LiveTurn live{plainReply(tessary::chat::visibleText(state.raw, false), outline), state.status};
        // With no visible text and no status the row reads "Thinking…"; once there is text, a
        // missing status stays missing.
        if (!live.status && live.text.empty()) live.status = kThinking;
        return live;
    }

    // Runs on whichever thread changes the stream. The flag is set under the mutex so the wait
    // can't miss it, and several changes before the thread wakes collapse into one pass.
    void notify() {
        {
            std::scoped_lock lock(mutex);
            changed = true;
        }
        wake.notify_one();
    }
    std::optional<LiveTurn> take() {
        std::scoped_lock lock(mutex);
        // Leaving none behind matters: the shaping thread takes an empty `made` as the sign that
        // it must ask for a new frame.
        return std::exchange(made, std::nullopt);
    }
};

ChatController::ChatController(editor::MainQueue& main, editor::Timers& timers, ChatEditor editor,
                               TransportFactory transport)
    : m_main(main),
      m_timers(timers),
      m_editor(std::move(editor)),
      m_makeTransport(std::move(transport)),
      m_install(
          main,
          [this](bool readinessChanged) {
              if (m_view) m_view->refresh(readinessChanged);
          },
          [this](const std::string& line) {
              if (log) log(line);
          }),
      m_life(std::make_shared<Life>(Life{this})) {}

ChatController::~ChatController() {
    // Goes first, so that closures still queued, or posted by the threads while they end, find no
    // controller.
    m_life.reset();
    // Every planning and shaping thread is asked to stop before the first join, so they wind down
    // side by side rather than one after another.
    for (auto& turn : m_turns) turn->thread.request_stop();
    for (auto& shaper : m_shapers) shaper->thread.request_stop();
    m_turns.clear();         // joins: each thread ends at its next stop check
    m_shapers.clear();       // joins: each ends once the text it is making is made
    m_preparations.clear();  // joins: the making of a context ends on its own
}

// Replaces the whole list, redraws, and reads out the last row when the list grew. Going from 3
// rows to 4 announces the fourth; swapping 3 for 3, as when a receipt is marked undone, is silent.
// When several rows are added in one call, the last one alone is heard.
void ChatController::setEntries(std::vector<Entry> entries, bool announce) {
    const std::size_t before = m_entries.size();
    m_entries = std::move(entries);
    refresh();
    if (!announce || m_entries.size() <= before || !m_view) return;
    const Entry& last = m_entries.back();
    // The user's own words aren't read back.
    if (last.kind == EntryKind::user) return;
    // Replies hold markdown, so their markup is removed for speech; the other kinds are read as
    // they stand.
    const std::string text = last.kind == EntryKind::reply ? chat_markdown::plainText(last.text) : last.text;
    if (!text.empty()) m_view->announce(text);
}

void ChatController::append(EntryKind kind, std::string text, bool announce) {
    // Works on a copy because setEntries() compares the new size with m_entries; growing m_entries
    // in place would hide the growth and silence the announcement.
    std::vector<Entry> entries = m_entries;
    entries.push_back(Entry{platform::random_uuid(), kind, std::move(text), {}, false});
    setEntries(std::move(entries), announce);
}

// --- Sending -----------------------------------------------------------------------------------------------------

bool ChatController::canSend() const {
    if (m_isShutDown || !modelState().isReady()) return false;
    // Confirming is allowed because send() first drops the waiting plan.
    if (m_turn != TurnState::idle && m_turn != TurnState::confirming) return false;
    return m_editor.snapshot && m_editor.snapshot() != nullptr;
}

void ChatController::send(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos || m_isShutDown) return;
    // Trims both ends: for "  hi \n" the first kept index is 2 and the last is 3, so 3 - 2 + 1 = 2
    // characters remain. Text of whitespace alone has already returned above.
    const std::string request = text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
    // stop() discards the waiting plan and returns the turn to idle, so "Not applied." appears
    // above the new request. A working or applying turn makes the next line return instead.
    if (m_turn == TurnState::confirming) stop();
    if (m_turn != TurnState::idle) return;
    // The request's row is drawn with the turn's first: the request leaves before the panel redraws.
    m_refreshHeld = true;
    append(EntryKind::user, request);
    m_refreshHeld = false;
    // Answered here without starting a turn. The prompt is forgotten, so there is nothing to
    // retry.
    if (auto question = tessary::chat::clarifyingQuestion(request)) {
        m_lastPrompt.reset();
        m_canRetry = false;
        append(EntryKind::reply, std::move(*question));
        return;
    }
    startTurn(request);
}

void ChatController::startTurn(const std::string& request) {
    // Remembered before the checks below, because fail() offers a retry only when a prompt is
    // stored.
    m_lastPrompt = request;
    m_canRetry = false;
    // This and the next checks leave before a token is taken or a thread started, so a failure
    // here has no stream to clean up. The weights are checked here because they are dereferenced
    // for the transport below.
    if (!modelState().isReady() || !modelState().weights) return fail(ChatError::of(ChatError::Case::modelMissing));
    const editor::SnapshotPtr snapshot = m_editor.snapshot ? m_editor.snapshot() : nullptr;
    if (!snapshot) return fail(ChatError::of(ChatError::Case::noProject));
    if (!m_makeTransport) return fail(ChatError::of(ChatError::Case::serverMissing));
    auto transport = m_makeTransport(*modelState().weights);
    if (!transport) return fail(transport.error());

    const std::uint64_t token = newToken();
    std::weak_ptr<Life> life = m_life;
    editor::MainQueue& main = m_main;
    // Lets go of the previous turn's box and shaping before the members are pointed at new ones.
    // Older threads hold their own references and end by themselves.
    endStream();
    auto shaping = std::make_shared<Shaping>();
    // The planning thread reports into the box; the shaping thread makes its text readable, and the main queue
    // shows the newest at the next frame.
    m_stream = std::make_shared<ChatStreamBox>([shaping] { shaping->notify(); });
    m_shaping = shaping;
    auto shaper = std::make_unique<Turn>();
    shaper->token = token;
    shaper->thread = std::jthread([&main, life, token, shaping, box = m_stream](std::stop_token stop) {
        for (;;) {
            {
                std::unique_lock lock(shaping->mutex);
                // Returns false once a stop is requested and no change is pending, which ends the
                // loop; a change that is still pending is shaped first.
                if (!shaping->wake.wait(lock, stop, [&] { return shaping->changed; })) break;
                // Cleared before the box is read, so a change that arrives while the text is being
                // made causes another pass instead of being lost.
                shaping->changed = false;
            }
            // Done without holding the mutex: shaping a long reply is slow, and notify() must not
            // wait for it.
            LiveTurn made = shaping->liveTurn(box->take());
            bool waiting = false;
            {
                std::scoped_lock lock(shaping->mutex);
                // If three texts are made before the main thread takes one, the first posts a
                // request, the other two replace it, and the frame shows the third.
                waiting = shaping->made.has_value();
                shaping->made = std::move(made);
            }
            // One frame request while a text waits: the frame shows whichever is newest when it runs.
            if (!waiting)
                main.post([life, token] {
                    if (auto alive = life.lock()) alive->controller->streamDidChange(token);
                });
        }
        // The thread's last act, so the join in shaperEnded() has next to nothing to wait for.
        main.post([life, token] {
            if (auto alive = life.lock()) alive->controller->shaperEnded(token);
        });
    });
    m_shapers.push_back(std::move(shaper));
    m_live = LiveTurn{"", kThinking};
    m_turn = TurnState::working;

    // Must come before the new turn enters m_turns, since it asks every thread in that list to
    // stop.
    endTurnThread();
    auto turn = std::make_unique<Turn>();
    turn->token = token;
    // Read here on the main thread and carried with the plan, so the edit later goes to the store
    // the plan was made for.
    const std::optional<std::string> store = m_editor.storeToken ? m_editor.storeToken() : std::nullopt;
    const auto started = std::chrono::steady_clock::now();
    // The project's context comes from the slot of this snapshot (made ahead, or kept from the last turn);
    // without one this turn makes it and leaves it there for the next.
    if (!m_planContext || m_planContext->snapshot != snapshot) {
        m_planContext = contextSlot(snapshot);
        // No preparation thread fills this new slot, so it is marked as not lent before the turn's
        // thread takes from it.
        m_planContext->lent = false;
    }
    turn->thread = std::jthread([&main, life, token, request, snapshot, store, box = m_stream, shaping,
                                 transport = std::move(*transport), started,
                                 slot = m_planContext](std::stop_token stop) {
        ChatPlanner planner{*transport, 5, 3500};
        std::optional<tessary::chat::ChatPlanContext> context;
        // `borrowed` records whether take() succeeded; make() and give() below are called only in
        // that case.
        const bool borrowed = slot->take(stop, context);
        // Starts out as cancelled, so a turn that couldn't borrow the context ends quietly in
        // planned() rather than with an error row.
        ChatResult<ChatPlan> plan = std::unexpected(ChatFailure(tessary::chat::ChatCancelled{}));
        if (borrowed && !context) {
            auto made = slot->make();
            if (made)
                context = std::move(*made);
            else
                plan = std::unexpected(made.error());
        }
        if (context) plan = planner.plan(request, snapshot->project, *context, store, *box, stop);
        // Returned as soon as planning is over, so the next turn on this snapshot can reuse it.
        // After a failed make() it goes back as none, and the next borrower makes its own.
        if (borrowed) slot->give(std::move(context));
        // A plan that was completed after the stop request is discarded, so it can't lead to an
        // edit.
        if (plan && stop.stop_requested()) plan = std::unexpected(ChatFailure(tessary::chat::ChatCancelled{}));
        // The reply is made plain here, off the main thread, with the parts the live text made plain already.
        std::optional<std::string> shown;
        // True when the plan compiled into a request. Such a plan shows its reply only if it has
        // one; a plan without a request gets a text from replyText() whatever it holds.
        const bool edits = plan && plan->compiled && plan->compiled->request;
        if (plan && !edits)
            shown = replyText(*plan, *shaping);
        else if (edits && !plan->reply.empty())
            shown = shaping->plainReply(plan->reply, plan->outline);
        std::string line;
        if (plan) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            char text[96];
            std::snprintf(text, sizeof text, "planned %zu call(s) in %.3f seconds", plan->calls.size(), seconds);
            line = text;
        }
        // What assistive technology hears of a reply without an edit is made while the main thread shows it.
        std::optional<std::string> heard = edits ? std::nullopt : shown;
        // The closure is mutable so that the plan and the text can be moved on into planned()
        // instead of copied.
        main.post([life, token, plan = std::move(plan), line = std::move(line), shown = std::move(shown)]() mutable {
            auto alive = life.lock();
            if (!alive) return;
            if (!line.empty() && token == alive->controller->m_turnID && alive->controller->log)
                alive->controller->log(line);
            alive->controller->planned(token, std::move(plan), std::move(shown));
        });
        if (heard)
            main.post([life, token, heard = chat_markdown::plainText(*heard)] {
                auto alive = life.lock();
                // Checked against the turn again, because the user may have stopped or cleared it
                // while the spoken text was being made.
                if (alive && token == alive->controller->m_turnID && alive->controller->m_view && !heard.empty())
                    alive->controller->m_view->announce(heard);
            });
        // The main thread joins this thread only now, so what is heard is never waited for.
        main.post([life, token] {
            if (auto alive = life.lock()) alive->controller->turnEnded(token);
        });
    });
    m_turns.push_back(std::move(turn));
    // The panel shows the turn once its thread is on its way, so the request does not wait for the redraw.
    refresh();
}

// Called on the main thread, which takes the session copy before the slot reaches another thread.
// The tools object is created once and shared by all later slots.
std::shared_ptr<PlanContextSlot> ChatController::contextSlot(const editor::SnapshotPtr& snapshot) {
    auto slot = std::make_shared<PlanContextSlot>();
    slot->snapshot = snapshot;
    if (m_editor.sessionCopy) slot->copy = m_editor.sessionCopy(snapshot);
    if (!m_tools) m_tools = std::make_shared<KnownTools>();
    slot->tools = m_tools;
    return slot;
}

// Stops every planning thread but the running one's and joins those whose answer has come back.
void ChatController::endTurnThread() {
    for (auto& turn : m_turns) turn->thread.request_stop();
}

// Makes the project's context ahead of the send, so that startTurn() finds a slot for the same
// snapshot. Does nothing while a turn runs or when a slot for this snapshot exists.
void ChatController::requestWillBeSent() {
    if (m_isShutDown || !modelState().isReady() || m_turn != TurnState::idle) return;
    const editor::SnapshotPtr snapshot = m_editor.snapshot ? m_editor.snapshot() : nullptr;
    if (!snapshot || (m_planContext && m_planContext->snapshot == snapshot)) return;
    // One making at a time: a newer snapshot waits until the running one ends.
    if (!m_preparations.empty()) {
        // Just a flag, however many snapshots go by: the completion below calls this method again,
        // which reads whatever snapshot is current then.
        m_prepareAgain = true;
        return;
    }
    auto slot = contextSlot(snapshot);
    m_planContext = slot;
    std::weak_ptr<Life> life = m_life;
    editor::MainQueue& main = m_main;
    auto preparation = std::make_unique<std::jthread>([slot, life, &main] {
        auto made = slot->make();
        // Given back on failure too, as none: a turn that takes an empty slot makes the context
        // itself.
        slot->give(made ? std::optional(std::move(*made)) : std::nullopt);
        main.post([life] {
            auto alive = life.lock();
            if (!alive) return;
            alive->controller->m_preparations.clear();  // joins the ended thread
            // The flag is cleared before the call, so the call can set it afresh without being
            // undone.
            if (std::exchange(alive->controller->m_prepareAgain, false)) alive->controller->requestWillBeSent();
        });
    });
    m_preparations.push_back(std::move(preparation));
}

// Picks the first that exists: the model's reply, the first compile error, or a fixed sentence, so
// the row isn't left blank when the model says nothing. Runs on the planning thread.
std::string ChatController::replyText(const ChatPlan& plan, Shaping& words) {
    if (!plan.reply.empty()) return words.plainReply(plan.reply, plan.outline);
    if (plan.compiled && !plan.compiled->errors.empty())
        return tessary::chat::plainReply(plan.compiled->errors.front(), plan.outline);
    return "Nothing to change.";
}

void ChatController::turnEnded(std::uint64_t token) {
    // Erasing destroys the jthread, which joins it. The thread posts this call as its last act, so
    // the main thread hardly waits.
    std::erase_if(m_turns, [&](const std::unique_ptr<Turn>& turn) { return turn->token == token; });
}

void ChatController::planned(std::uint64_t token, ChatResult<ChatPlan> result, std::optional<std::string> shown) {
    // The turn was stopped, cleared or replaced meanwhile, and whoever did that has already tidied
    // the live row and state.
    if (token != m_turnID) return;
    if (!result) {
        endStream();
        m_live.reset();
        // A cancellation leaves no row; other failures go to fail(), which adds one and sets the
        // turn idle.
        if (result.error().is_cancelled()) {
            m_turn = TurnState::idle;
            return refresh();
        }
        return fail(result.error());
    }
    ChatPlan plan = std::move(*result);
    if (plan.compiled && plan.compiled->request) {
        // The live row stays while the edit applies: it shows the reply's last words first.
        if (m_stream && m_live && m_shaping) showLive(m_shaping->liveTurn(m_stream->take()));
        stopShaping();
        if (plan.needsConfirmation()) {
            endStream();
            m_live.reset();
            // The suggestion's reply goes above the question, since confirm() later applies
            // without showing it.
            if (plan.suggested && shown) append(EntryKind::reply, std::move(*shown));
            return askConfirmation(std::move(plan));
        }
        return apply(std::move(plan), token, true, std::move(shown));
    }
    // The reply takes the live row's place: its last words need no redraw there first.
    endStream();
    m_live.reset();
    m_turn = TurnState::idle;
    // The turn's thread made the reply, and announces it from there once it has made what is heard of it.
    append(EntryKind::reply, std::move(shown).value_or(std::string()), false);
}

// Parks the plan until confirm() takes it. stop(), a new request, a changed project, clear() and
// shutdown() drop it.
void ChatController::askConfirmation(ChatPlan plan) {
    std::string question = plan.confirmationQuestion();
    m_pending = std::move(plan);
    m_turn = TurnState::confirming;
    append(EntryKind::confirm, std::move(question));
}

void ChatController::confirm() {
    if (m_turn != TurnState::confirming || !m_pending) return;
    // Moved out and reset before anything else runs, so a second confirm() finds no plan and
    // returns.
    ChatPlan plan = std::move(*m_pending);
    m_pending.reset();
    m_live = LiveTurn{"", kApplying};
    m_turn = TurnState::applying;
    refresh();
    // The current token is still the planning turn's, because whatever drops the pending plan
    // takes a new one.
    apply(std::move(plan), m_turnID, false);
}

// Sends the plan's request through the editor. The outcome arrives later in applied() or
// notApplied(); until then the turn is applying, which stop() and clear() leave alone.
void ChatController::apply(ChatPlan plan, std::uint64_t token, bool showReply, std::optional<std::string> reply) {
    if (token != m_turnID) return;
    if (!m_editor.applyPlannedEdit || !plan.compiled || !plan.compiled->request) {
        endStream();
        m_live.reset();
        m_turn = TurnState::idle;
        return refresh();
    }
    if (m_live) {
        m_live->status = kApplying;
        if (m_view) m_view->updateLive(m_live->text, m_live->status);
    }
    m_turn = TurnState::applying;
    refresh();
    // Shared and const because the request builder and the completion both read it, and both may
    // outlive this call.
    auto shared = std::make_shared<const ChatPlan>(std::move(plan));
    // The builder can return just a store error, so the chat's own reason travels beside it in
    // this shared slot and the completion picks it up from there.
    auto refusal = std::make_shared<std::optional<ChatError>>();
    editor::EditChain::Planner request = [shared,
                                          refusal](const model::Snapshot& current) -> project::Result<std::string> {
        refusal->reset();
        if (current.project.id != shared->projectID)
            return std::unexpected(refuse(refusal, ChatError::of(ChatError::Case::otherProject)));
        // Compared with the project as it stands when the builder runs, not when the plan was
        // made: a plan from revision 12 meeting revision 13 is refused as a conflict, and its
        // request isn't handed over.
        if (current.project.revision != shared->revision)
            return std::unexpected(refuse(refusal, ChatError::of(ChatError::Case::conflict)));
        auto named = tessary::chat::requestWithActionName(*shared->compiled->request);
        if (!named) {
            if (const ChatError* error = named.error().chat()) return std::unexpected(refuse(refusal, *error));
            return std::unexpected(project::StoreError{"bad_request", named.error().description()});
        }
        return std::move(*named);
    };
    // None after a confirmation, where the reply was dealt with beforehand. Otherwise the text
    // made on the planning thread is used, and rewriting it here is the fallback.
    if (!showReply || shared->reply.empty())
        reply.reset();
    else if (!reply)
        reply = tessary::chat::plainReply(shared->reply, shared->outline);
    std::weak_ptr<Life> life = m_life;
    m_editor.applyPlannedEdit(
        shared->store, std::move(request), [life, shared, refusal, token, reply = std::move(reply)](auto result) {
            auto alive = life.lock();
            if (!alive) return;
            // The failure is passed both ways: as a chat error when the builder left a reason, and
            // as the store's own message for when it didn't.
            if (!result)
                return alive->controller->notApplied(token, chatError(refusal, result.error()), result.error());
            alive->controller->applied(*shared, token, reply, std::move(*result));
        });
}

void ChatController::notApplied(std::uint64_t token, const std::optional<ChatError>& error,
                                const project::StoreError& failure) {
    if (token != m_turnID) return;
    endStream();
    m_live.reset();
    // A chat error decides by its case whether a retry is offered; a plain store failure shows its
    // message without one.
    if (error)
        fail(*error);
    else
        fail(failure.message, false);
}

// Turns the snapshots before and after the edit into a receipt row with a summary of the changes.
// Unlike most completions it doesn't return on an old token; the token merely guards the turn's
// own state.
void ChatController::applied(const ChatPlan& plan, std::uint64_t token, const std::optional<std::string>& reply,
                             std::pair<editor::SnapshotPtr, editor::SnapshotPtr> result) {
    const auto& [before, after] = result;
    const ChatChanges changes = ChatChanges::between(*before, *after);
    const std::string summary = changes.summary(plan.summary());
    Entry entry{platform::random_uuid(), EntryKind::applied, summary,
                EditKey{plan.store, after->project.id, after->project.revision}, false};
    // Kept by row id so that snapshotDidChange() can reconcile the receipts with later snapshots.
    m_appliedContent[entry.id] = AppliedContent{before, after};
    if (token == m_turnID) {
        endStream();
        m_live.reset();
    }
    // The edit reached the project: its row is kept even when the turn was stopped meanwhile.
    std::vector<Entry> entries = m_entries;
    // A reply that equals the summary would say the same thing twice, so it is left out.
    if (reply && !reply->empty() && *reply != summary) {
        entries.push_back(Entry{platform::random_uuid(), EntryKind::reply, *reply, {}, false});
        // A separate call, because setEntries() announces the last row alone: the reply is heard
        // first, then the receipt.
        setEntries(entries);
    }
    entries.push_back(std::move(entry));
    // After a stop, the highlight and turn state may belong to a newer turn and are left as they
    // are.
    if (token == m_turnID) {
        highlight(changes.atoms);
        m_turn = TurnState::idle;
    }
    setEntries(std::move(entries));
}

// --- Stop, retry, clear --------------------------------------------------------------------------------------------

void ChatController::stop() {
    // Handles working and confirming. An edit already being applied can't be recalled, so in that
    // state nothing happens here.
    if (m_turn == TurnState::working) {
        // Taken first, so results the old thread has already posted are ignored when they arrive.
        newToken();
        endTurnThread();
        std::vector<Entry> entries = m_entries;
        // The text seen so far is kept as a reply. It is copied out before m_live is reset below.
        if (m_live && !m_live->text.empty())
            entries.push_back(Entry{platform::random_uuid(), EntryKind::reply, m_live->text, {}, false});
        endStream();
        m_live.reset();
        if (m_view) m_view->dropFrames();
        entries.push_back(Entry{platform::random_uuid(), EntryKind::note, kStopped, {}, false});
        m_turn = TurnState::idle;
        setEntries(std::move(entries));
    } else if (m_turn == TurnState::confirming) {
        newToken();
        m_pending.reset();
        m_turn = TurnState::idle;
        append(EntryKind::note, kNotApplied);
    }
}

// Replaces the failed attempt: the error row goes, and startTurn() is called instead of send(), so
// the request's row isn't added again.
void ChatController::retry() {
    if (m_turn != TurnState::idle || !m_canRetry || !m_lastPrompt || m_entries.empty() ||
        m_entries.back().kind != EntryKind::error)
        return;
    m_canRetry = false;
    std::vector<Entry> entries = m_entries;
    entries.pop_back();
    setEntries(std::move(entries));
    // Passes a reference to m_lastPrompt's own string, which startTurn() assigns to itself.
    // Resetting m_lastPrompt before that assignment would leave the reference dangling.
    startTurn(*m_lastPrompt);
}

// Refused while applying, because the edit's completion still has a receipt to add.
bool ChatController::canClear() const { return m_turn != TurnState::applying && (!m_entries.empty() || m_live); }

void ChatController::clear() {
    if (!canClear()) return;
    newToken();
    endTurnThread();
    m_pending.reset();
    m_canRetry = false;
    m_lastPrompt.reset();
    endStream();
    m_live.reset();
    if (m_view) m_view->dropFrames();
    clearHighlight();
    m_appliedContent.clear();
    m_turn = TurnState::idle;
    setEntries({});
}

// An explicit `retry` wins; without one a chat error's case decides, and any other failure, such
// as a store's, gets no retry.
void ChatController::fail(const ChatFailure& failure, std::optional<bool> retry) {
    bool allowed = false;
    if (retry)
        allowed = *retry;
    else if (const ChatError* error = failure.chat())
        allowed = retryByDefault(*error);
    fail(failure.description(), allowed);
}

void ChatController::fail(const std::string& message, bool retry) {
    if (log) log("chat turn failed: " + message);
    // There must be a stored prompt to send again, whatever the caller asked for.
    m_canRetry = retry && m_lastPrompt.has_value();
    m_turn = TurnState::idle;
    append(EntryKind::error, tessary::chat::plainReply(message, std::nullopt));
}

// --- Undo ----------------------------------------------------------------------------------------------------------

bool ChatController::canUndo(const EditKey& key) const {
    if (!m_editor.snapshot) return false;
    editor::SnapshotPtr snapshot = m_editor.snapshot();
    // A receipt arrives as soon as its edit is committed, often before the window shows that edit: its Undo
    // follows the store, or it would read as taken over by later edits until the window catches up.
    if (editor::SnapshotPtr newest = m_editor.committed ? m_editor.committed() : nullptr;
        newest && snapshot && newest->project.id == snapshot->project.id &&
        newest->project.revision > snapshot->project.revision)
        snapshot = std::move(newest);
    return key.matches(m_editor.storeToken ? m_editor.storeToken() : std::nullopt, snapshot.get());
}

void ChatController::undoEdit(const std::string& entryID) {
    const auto it = std::ranges::find(m_entries, entryID, &Entry::id);
    if (it == m_entries.end() || it->kind != EntryKind::applied || it->undone || !canUndo(it->key) ||
        !m_editor.applyPlannedEdit)
        return;
    const EditKey key = it->key;
    auto refusal = std::make_shared<std::optional<ChatError>>();
    editor::EditChain::Planner request = [key,
                                          refusal](const model::Snapshot& current) -> project::Result<std::string> {
        refusal->reset();
        // Checked again on the project the undo will really act on, since another edit may have
        // landed after canUndo() said yes. Without this, Undo could take back that later edit.
        if (!key.matches(key.store, &current))
            return std::unexpected(refuse(refusal, ChatError::of(ChatError::Case::conflict)));
        return editor::encodeCommandBatch({model::to_command(model::commands::Undo{})}, current.project, std::nullopt,
                                          std::nullopt);
    };
    std::weak_ptr<Life> life = m_life;
    m_editor.applyPlannedEdit(key.store, std::move(request), [life, entryID, refusal](auto result) {
        auto alive = life.lock();
        if (!alive) return;
        ChatController& self = *alive->controller;
        if (!result) {
            // No retry is offered: the stored prompt is a chat request, and sending it again
            // wouldn't repeat the undo.
            if (auto error = chatError(refusal, result.error())) return self.fail(*error, false);
            return self.fail(result.error().message, false);
        }
        std::vector<Entry> entries = self.m_entries;
        // Looked up again by id, because rows may have been added or cleared while the undo ran.
        // If the row is gone there is nothing to mark.
        if (const auto row = std::ranges::find(entries, entryID, &Entry::id); row != entries.end()) {
            row->undone = true;
            self.setEntries(std::move(entries));
        }
        self.clearHighlight();
    });
}

// --- The editor's news ----------------------------------------------------------------------------------------------

void ChatController::snapshotDidChange() {
    const editor::SnapshotPtr snapshot = m_editor.snapshot ? m_editor.snapshot() : nullptr;
    // A context for an older snapshot is of no more use to new turns; a thread already working
    // with the slot holds its own reference.
    if (m_planContext && m_planContext->snapshot != snapshot) m_planContext.reset();
    const std::optional<std::string> store = m_editor.storeToken ? m_editor.storeToken() : std::nullopt;
    if (m_turn == TurnState::confirming && m_pending && snapshot) {
        // The waiting plan was made for one revision of one project in one store, so a change in
        // any of the three drops it. A plan for revision 12 is gone at 13, before the user can
        // confirm it.
        if (snapshot->project.revision != m_pending->revision || snapshot->project.id != m_pending->projectID ||
            !sameToken(store, m_pending->store)) {
            newToken();
            m_pending.reset();
            m_turn = TurnState::idle;
            append(EntryKind::note, kStale);
        }
    }
    if (snapshot) {
        std::vector<Entry> reconciled = reconcileApplied(m_entries, m_appliedContent, store, *snapshot);
        // Skips the assignment when no receipt changed.
        if (reconciled != m_entries) setEntries(std::move(reconciled));
    }
    refresh();
}

void ChatController::projectDidOpen() {
    // Read before the state is reset, so the note appears only when there was a turn or question
    // to interrupt. The existing rows stay.
    const bool wasBusy = m_turn != TurnState::idle;
    newToken();
    endTurnThread();
    m_pending.reset();
    m_canRetry = false;
    endStream();
    m_live.reset();
    m_highlightEnd.reset();
    m_turn = TurnState::idle;
    if (wasBusy) return append(EntryKind::note, kOtherProjectOpened);
    refresh();
}

void ChatController::shutdown() {
    // Set first: from here on send(), canSend() and requestWillBeSent() refuse, so no new turn
    // starts while the old one winds down.
    m_isShutDown = true;
    newToken();
    // Asks the threads to stop without joining them, so this returns at once; they are joined when
    // their last post arrives or in the destructor.
    endTurnThread();
    m_planContext.reset();
    m_install.shutdown();
    endStream();
    m_live.reset();
    m_pending.reset();
    if (m_view) m_view->dropFrames();
    if (m_turn != TurnState::idle) {
        m_turn = TurnState::idle;
        refresh();
    }
}

// --- Live row and highlight
// -------------------------------------------------------------------------------------------

void ChatController::streamDidChange(std::uint64_t token) {
    if (token != m_turnID || !m_stream || !m_view) return;
    std::weak_ptr<Life> life = m_life;
    // Waits for the view's next frame instead of drawing now. The token is checked once more in
    // refreshLive(), as the turn can end in between.
    m_view->requestFrame([life, token] {
        if (auto alive = life.lock()) alive->controller->refreshLive(token);
    });
}

void ChatController::refreshLive(std::uint64_t token) {
    if (token != m_turnID || !m_stream || !m_live || !m_shaping) return;
    // Empty when an earlier frame already showed the newest text; then the row stays as it is.
    if (std::optional<LiveTurn> made = m_shaping->take()) showLive(std::move(*made));
}

void ChatController::showLive(LiveTurn live) {
    // An unchanged text and status cost no redraw, and a row that was already taken down isn't
    // brought back.
    if (!m_live || live == *m_live) return;
    m_live = std::move(live);
    if (m_view) m_view->updateLive(m_live->text, m_live->status);
}

void ChatController::stopShaping() {
    // Drops the controller's reference alone. The planning thread keeps its own, which it still
    // needs for making the finished reply plain.
    m_shaping.reset();
    for (auto& shaper : m_shapers) shaper->thread.request_stop();
}

void ChatController::endStream() {
    // The box goes too, which makes streamDidChange() and refreshLive() return for requests still
    // queued.
    m_stream.reset();
    stopShaping();
}

void ChatController::shaperEnded(std::uint64_t token) {
    // The thread has posted its last answer: it is ending and is joined here.
    std::erase_if(m_shapers, [&](const std::unique_ptr<Turn>& shaper) { return shaper->token == token; });
}

void ChatController::highlight(const std::set<std::string>& atoms) {
    if (!m_editor.highlight) return;
    m_editor.highlight(atoms);
    std::weak_ptr<Life> life = m_life;
    // Storing the new timer replaces the one of an earlier edit, so the newest highlight gets its
    // full time.
    m_highlightEnd = m_timers.start(highlightDuration, [life] {
        if (auto alive = life.lock()) alive->controller->clearHighlight();
    });
}

void ChatController::clearHighlight() {
    // Drops the timer as well, so it can't fire later and clear a highlight set after this one.
    m_highlightEnd.reset();
    if (m_editor.highlight) m_editor.highlight({});
}

}  // namespace tessary::app::chat
