#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "editcore/agent/plan/messages.hpp"
#include "editcore/agent/signals/signals.hpp"
#include "editcore/agent/view/project_view.hpp"
#include "editcore/agent/view/walkers.hpp"
#include "editcore/core/edit/command.hpp"
#include "editcore/core/request/request.hpp"
#include "editcore/core/session/session.hpp"
#include "editcore/core/session/snapshot.hpp"

// The workspace of one agent request that edits: a private session over a copy of the request's project.
// Operations commit their commands here one group at a time, so the next operation sees their effect, while
// the plan keeps every committed command to hand back as one edit request. The plan also keeps the agent's
// names of clips, sentences, texts and overlays stable for the whole request and remembers the video as it
// was when the request came in (time and first/last targets resolve against that video).
namespace tessary::agent::plan {

// The edit core takes at most this many commands in one request; a plan that commits more answers with a
// sequence of requests.
inline constexpr std::size_t kMaxCommandsPerRequest = 128;
// The most commands one plan keeps: every committed command is held until the answer is written, and a long
// program on a long project could otherwise commit without end. A commit past it fails with a sentence that
// names it.
inline constexpr std::size_t kMaxPlanCommands = 65'536;

// One step of a plan answer: the call as written back, its message, and whether it succeeded.
struct PlanStep {
    std::string call;
    std::string message;
    bool ok = false;

    friend bool operator==(const PlanStep&, const PlanStep&) = default;
};

// What a plan starts from: a snapshot of the request's project and, when the caller has one, a session over
// that project without history that compiled the snapshot keeping its plan, so that the plan's first edit
// recompiles only what it changes.
struct Start {
    // A snapshot alone is a start: the plan then makes its own session.
    Start(edit::Snapshot snapshot, std::optional<edit::Session> session = std::nullopt)
        : snapshot(std::move(snapshot)), session(std::move(session)) {}

    edit::Snapshot snapshot;
    std::optional<edit::Session> session;
};

// What finishing a plan gives the entry to write as the plan answer.
struct PlanOutcome {
    std::vector<PlanStep> steps;
    MessageList errors;
    bool ok = false;
    // Only when every step succeeded and something was committed: one request when the commands fit one,
    // else `requests`, in order, sharing one undo group (each expects the revision the one before leaves).
    std::optional<edit::Request> request;
    std::vector<edit::Request> requests;
    std::optional<edit::Snapshot> after;  // the scratch session at the end, only when every step succeeded
    double length_before = 0;             // seconds of the request's video
};

// A live word of the video at the start.
struct WordPiece {
    view::SentenceKey sentence;
    double start = 0;  // on the edited video, seconds

    friend bool operator==(const WordPiece&, const WordPiece&) = default;
};

// A pause of the video at the start whose current range has positive length.
struct PausePiece {
    view::SentenceKey sentence;
    std::string unit_id;
    std::string segment_id;
    std::string transcript_id;
    std::string atom_id;
    time::TimeRange current;  // exact source times
    time::TimeRange full;
    double start = 0;  // on the edited video, seconds
    double end = 0;

    friend bool operator==(const PausePiece&, const PausePiece&) = default;
};

using TimelinePiece = std::variant<WordPiece, PausePiece>;

// Start and end of a live sentence on the edited video, seconds.
struct Span {
    double start = 0;
    double end = 0;

    friend bool operator==(const Span&, const Span&) = default;
};

// Where one request part of the answer ends in the command list, and whether its commands changed the project.
struct Part {
    std::size_t end = 0;
    bool changed = false;
};

// What an operation saves before it changes several things, to put the plan back when it fails. The
// counter and the aliases are not part of it.
// The command list only grows between a checkpoint and its restore (a restore cuts it back to what an earlier
// checkpoint saw), so a checkpoint holds how long the list and its parts were, not a copy of them: an operation that
// saves the plan costs the same on the 10,000th statement of a program as on the first.
struct Checkpoint {
    edit::Session session;
    std::size_t commands = 0;  // how many were committed
    std::size_t parts = 0;     // how many parts were complete
    std::size_t open_begin = 0;
    timeline::Project open_start;
};

class Plan {
public:
    // A scratch session over the snapshot's project (the start's session when it has one), which starts from
    // the snapshot as its current state; the failure's message (code dropped) when the project does not make
    // a session.
    [[nodiscard]] static std::expected<Plan, std::string> create(Start start);

    // The current view of the scratch session under the plan's stable aliases, built once per state of the
    // session and kept until the next commit or restore.
    [[nodiscard]] view::ProjectView refresh() const;
    // The same view, shared: it stays whole while its holder keeps it, across later commits.
    [[nodiscard]] std::shared_ptr<const view::ProjectView> shared_view() const;
    // A value worked out from the current view by `make` (called with the view), kept until the view changes:
    // an operation that a program calls again and again reads the words once per change of the video, not
    // once per call. `key` names what the value is and with which arguments; one key always holds one type.
    template <class T, class Make>
    [[nodiscard]] std::shared_ptr<const T> view_memo(std::string_view key, Make&& make) const {
        const std::shared_ptr<const view::ProjectView> view = shared_view();
        auto found = m_view_memos.find(key);
        if (found == m_view_memos.end()) found = m_view_memos.emplace(std::string(key), ViewMemo{}).first;
        // A view is never changed once built, so the same view object means the same words.
        if (found->second.value && found->second.view.lock() == view)
            return std::static_pointer_cast<const T>(found->second.value);
        auto value = std::make_shared<const T>(make(*view));
        found->second = ViewMemo{view, value};
        return value;
    }
    // The scratch session's current project and render plan, valid until the next commit or restore.
    [[nodiscard]] const edit::Snapshot& snapshot() const;
    // The length of the scratch session's edited video in seconds, without copying its snapshot.
    [[nodiscard]] double length() const;
    // The caption cues of the scratch session's render plan, in order.
    [[nodiscard]] std::vector<compile::CaptionCue> caption_cues() const;

    // Applies the commands to the scratch session in chunks the edit core accepts, and keeps them for the
    // final requests; "<message> (<code>)" of the edit core when a chunk is refused (chunks applied before it
    // stay in the session, none of the commands are kept). An empty list changes nothing, and so does a list
    // whose commands change nothing: they are not kept. Past kMaxPlanCommands in all, nothing is applied and
    // the commit fails with a sentence that names the limit.
    [[nodiscard]] std::expected<void, std::string> commit(std::vector<edit::Command> commands);
    // Whether `count` more commands still fit the plan (kMaxPlanCommands).
    [[nodiscard]] bool has_room(std::size_t count) const noexcept;

    // The same as committing each command on its own, in order (one commit per command, stopping at the
    // first refused one), done as one commit where that gives the same plan: the session and counter end
    // as the single commits would leave them.
    [[nodiscard]] std::expected<void, std::string> commit_each(std::vector<edit::Command> commands);
    // The same for groups of commands, each group as one commit: one commit for all where that gives the
    // same plan, else one per group, stopping at the first refused one.
    [[nodiscard]] std::expected<void, std::string> commit_groups(std::vector<std::vector<edit::Command>> groups);

    // "<kind>-agent-<tag>-<counter>", one counter shared with the commit chunks: deterministic per snapshot.
    [[nodiscard]] std::string new_id(std::string_view kind);

    [[nodiscard]] Checkpoint checkpoint() const;
    // Puts the session back and cuts the command list back to what it was at the checkpoint. Checkpoints are put back
    // innermost first: one taken before the plan was last put back to an earlier checkpoint is not put back again.
    void restore(Checkpoint checkpoint);

    // The operation ids of the requests the plan applied to its scratch session, in order, restores or not.
    [[nodiscard]] const std::vector<std::string>& applied_ids() const noexcept { return m_applied_ids; }

    // Everything committed so far, in commit order.
    [[nodiscard]] const std::vector<edit::Command>& commands() const noexcept { return m_commands; }

    // The request's analysis signals (empty until the runner copies them in).
    [[nodiscard]] const signals::Signals& signals() const noexcept { return m_signals; }
    void set_signals(signals::Signals signals) { m_signals = std::move(signals); }

    // The video when the request came in; no operation changes these.
    [[nodiscard]] const std::vector<view::SentenceKey>& live_sentences() const noexcept { return m_live_sentences; }
    [[nodiscard]] const std::vector<Span>& live_spans() const noexcept { return m_live_spans; }  // per live sentence
    [[nodiscard]] double video_length() const noexcept { return m_video_length; }
    [[nodiscard]] const std::vector<TimelinePiece>& timeline_pieces() const noexcept { return m_timeline_pieces; }

    // The aliases taken from the view at the start.
    [[nodiscard]] const std::map<std::string, std::string, std::less<>>& clip_aliases() const noexcept {
        return m_clip_aliases;
    }
    [[nodiscard]] const std::map<view::SentenceKey, std::uint64_t>& sentence_numbers() const noexcept {
        return m_sentence_numbers;
    }
    [[nodiscard]] const std::map<std::string, std::string, std::less<>>& text_aliases() const noexcept {
        return m_text_aliases;
    }
    [[nodiscard]] const std::map<std::string, std::vector<std::string>, std::less<>>& text_table() const noexcept {
        return m_text_table;
    }
    [[nodiscard]] const std::map<std::string, std::string, std::less<>>& overlay_aliases() const noexcept {
        return m_overlay_aliases;
    }

    [[nodiscard]] const std::string& project_id() const noexcept { return m_project_id; }
    [[nodiscard]] std::uint64_t base_revision() const noexcept { return m_base_revision; }
    [[nodiscard]] const std::string& tag() const noexcept { return m_tag; }

    // The outcome the entry writes: ok when there are no errors; the request and the scratch snapshot only
    // then. Ends the plan: its commands move into the requests.
    [[nodiscard]] PlanOutcome finish(std::vector<PlanStep> steps, MessageList errors, std::string_view operation_id) &&;
    // Every committed command in one request against the base revision, action name "Agent Edit".
    [[nodiscard]] edit::Request final_request(std::string_view operation_id) const;
    // The requests that apply the plan: none when it changed nothing, one when its commands fit one, else one
    // per part of at most kMaxCommandsPerRequest commands that changed something, in order, each expecting the
    // revision the one before leaves, named by name_parts.
    [[nodiscard]] std::vector<edit::Request> final_requests(std::string_view operation_id) const;

private:
    explicit Plan(edit::Session session);
    // Ends the part being filled: its commands run to the end of the list, and it changed the project when the
    // scratch session's project is not the one it began with. Nothing when it holds no command.
    void close_part();
    // Applies one chunk of commands as one request to the scratch session; "<message> (<code>)" when refused.
    [[nodiscard]] std::expected<void, std::string> apply_chunk(std::span<const edit::Command> chunk,
                                                               std::string operation_id);
    [[nodiscard]] edit::Request final_request_of(const std::vector<edit::Command>& commands,
                                                 std::string_view operation_id) const;
    // The requests final_requests gives, each holding the commands of its part as `take(begin, end)` gives them
    // (ranges of m_commands, ascending, never overlapping).
    template <class Take>
    [[nodiscard]] std::vector<edit::Request> requests_of_parts(std::string_view operation_id, Take&& take) const;

    // The scratch session's state: its project, shared with the session, and its plan, compiled once per state
    // (views are asked for far more often than the session changes). The snapshot operations read is made of them
    // only when one asks for it, the plan moving into it: a commit makes no copy of the project.
    struct Current {
        std::shared_ptr<const timeline::Project> project;
        compile::RenderPlan render_plan;  // moved into `snapshot` once that is made
        std::optional<edit::Snapshot> snapshot;

        [[nodiscard]] const compile::RenderPlan& plan() const { return snapshot ? snapshot->render_plan : render_plan; }
    };
    [[nodiscard]] const Current& current() const;
    // A view built from the current state under the plan's aliases; the sentences of the clips `kept` marks (by
    // position) already have theirs.
    [[nodiscard]] view::ProjectView named(view::ProjectView view, const std::vector<bool>& kept = {}) const;

    // Drops the current view; when it was built from the current state, keeps it with that state's project for
    // the next view to take its unchanged clips from. The current state's project is then gone: the caller
    // replaces or drops the state next.
    void set_view_aside();
    // Applies one request to the scratch session, the state being left let go first; the new state is current.
    [[nodiscard]] std::expected<void, CoreError> apply(edit::Request request);
    // Puts another session in place of the scratch session.
    void replace_session(edit::Session session);

    edit::Session m_session;
    mutable std::optional<Current> m_current;  // of m_session; none until asked for after a restore
    // Of m_current under the aliases; none until asked for. Handed out only as const; changed only while the
    // plan is its sole holder.
    mutable std::shared_ptr<view::ProjectView> m_view;
    mutable view::ViewSources m_view_sources;                   // what m_view was made from
    mutable std::shared_ptr<view::ProjectView> m_earlier_view;  // a view set aside, what it was made from, and the
    mutable view::ViewSources m_earlier_sources;                // project it shows
    mutable std::shared_ptr<const timeline::Project> m_earlier_project;
    struct ViewMemo {
        std::weak_ptr<const view::ProjectView> view;  // the view it was made from; expired once that view is gone
        std::shared_ptr<const void> value;
    };
    mutable std::map<std::string, ViewMemo, std::less<>> m_view_memos;  // see view_memo
    std::string m_project_id;
    std::uint64_t m_base_revision = 0;
    std::string m_tag;
    std::uint64_t m_counter = 0;
    std::vector<std::string> m_applied_ids;
    std::vector<edit::Command> m_commands;
    // The request parts of m_commands that are complete, and the one being filled: where it begins and the
    // project it began with.
    std::vector<Part> m_parts;
    std::size_t m_open_begin = 0;
    timeline::Project m_open_start;
    std::map<std::string, std::string, std::less<>> m_clip_aliases;  // segment id -> "c3"
    // The entries of m_clip_aliases the last view's clips found, by position (null for a clip it lacks): the clips of
    // the next view mostly stand where they stood. They point into this plan's map: a copy of the plan starts
    // without them, a move takes them along with the map's entries.
    struct AliasesAt {
        std::vector<const std::pair<const std::string, std::string>*> at;
        AliasesAt() = default;
        AliasesAt(const AliasesAt&) {}
        AliasesAt(AliasesAt&&) = default;
        AliasesAt& operator=(const AliasesAt&) {
            at.clear();
            return *this;
        }
        AliasesAt& operator=(AliasesAt&&) = default;
        ~AliasesAt() = default;
    };
    mutable AliasesAt m_clip_aliases_at;
    std::map<view::SentenceKey, std::uint64_t> m_sentence_numbers;  // sentence -> N of "sN"
    // The same by occurrence: (index, N) in index order.
    std::unordered_map<std::string, std::vector<std::pair<std::uint32_t, std::uint64_t>>> m_numbers_by_occurrence;
    std::map<std::string, std::string, std::less<>> m_text_aliases;             // text key -> "t2"
    std::map<std::string, std::vector<std::string>, std::less<>> m_text_table;  // "t2" -> overlay ids
    std::map<std::string, std::string, std::less<>> m_overlay_aliases;          // overlay id -> "o1"
    std::vector<view::SentenceKey> m_live_sentences;
    std::vector<Span> m_live_spans;
    double m_video_length = 0;
    std::vector<TimelinePiece> m_timeline_pieces;
    signals::Signals m_signals;
};

// Names the requests of one plan under `operation_id`: a single request takes it as it is, without an undo group;
// several take "<id>-<k>-of-<n>" and share the undo group "<id>", where an id too long for that is
// "plan-<16 hexadecimal digits of its digest>" instead.
void name_parts(std::vector<edit::Request>& requests, std::string_view operation_id);

}  // namespace tessary::agent::plan
