#include "editcore/agent/plan/plan.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "editcore/agent/order/record_order.hpp"
#include "editcore/core/digest/sha256.hpp"

namespace tessary::agent::plan {
namespace {

// The edit core takes at most this many commands in one request.
constexpr std::size_t kMaxCommandsPerRequest = 128;

constexpr std::string_view kActionName = "Agent Edit";
constexpr std::string_view kTooManyEdits =
    "This change needs more than 128 edits at once; work in smaller parts, a few sentences at a time.";

// A scratch session that no longer compiles cannot happen while the core accepts only states that compile;
// should it happen, the request ends here and the C boundary answers its internal failure.
[[noreturn]] void internal_fault(const CoreError& error) {
    throw std::logic_error("agent plan: scratch session does not compile: " + error.message);
}

std::string tag_of(std::string_view project_id, std::uint64_t revision) {
    std::string text(project_id);
    text += ':';
    text += std::to_string(revision);
    return digest::hex_digest(digest::sha256(text)).substr(0, 8);
}

bool is_lower_ascii(char c) { return c >= 'a' && c <= 'z'; }

// The lowercase ASCII letters that end an alias after its first character ("b" of "s7b").
std::string_view letter_suffix(std::string_view alias) {
    if (alias.empty()) return {};
    std::size_t end = alias.size();
    std::size_t begin = end;
    while (begin > 1 && is_lower_ascii(alias[begin - 1])) --begin;
    return alias.substr(begin, end - begin);
}

// N of "sN" or "sNb": the alias without its first character and its trailing letters, an unsigned decimal
// that fits 64 bits, optionally with a leading "+".
std::optional<std::uint64_t> sentence_number(std::string_view alias) {
    if (alias.empty()) return std::nullopt;
    std::string_view digits = alias.substr(1);
    digits.remove_suffix(letter_suffix(alias).size());
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return number;
}

// Renames the items of one kind after the plan's stable aliases: a known id keeps its alias, any other item
// takes the lowest free "<letter><n>", n counting upward once through the items of this call.
template <class Item, class IdOf> void rename(std::vector<Item>& items,
                                              const std::map<std::string, std::string, std::less<>>& aliases,
                                              std::string_view letter, IdOf id_of) {
    std::set<std::string, std::less<>> taken;
    for (const auto& [id, alias] : aliases) taken.insert(alias);
    std::uint64_t next = 1;
    for (auto& item : items) {
        if (auto known = aliases.find(id_of(item)); known != aliases.end()) {
            item.alias = known->second;
            continue;
        }
        std::string alias;
        do {
            alias = std::string(letter) + std::to_string(next++);
        } while (taken.contains(alias));
        taken.insert(alias);
        item.alias = std::move(alias);
    }
}

double piece_start(const TimelinePiece& piece) {
    return std::visit([](const auto& p) { return p.start; }, piece);
}

// Consecutive cut_units commands as one whose unit ids are the union in order. Whether the result behaves
// exactly like the list it came from is the caller's to check.
std::vector<edit::Command> merge_cuts(const std::vector<edit::Command>& commands) {
    std::vector<edit::Command> merged;
    for (const auto& command : commands) {
        const auto* cut = std::get_if<edit::Command::CutUnits>(&command.value);
        auto* previous = merged.empty() ? nullptr : std::get_if<edit::Command::CutUnits>(&merged.back().value);
        if (cut && previous) {
            for (const auto& id : cut->unit_ids)
                if (std::ranges::find(previous->unit_ids, id) == previous->unit_ids.end())
                    previous->unit_ids.push_back(id);
            continue;
        }
        merged.push_back(command);
    }
    return merged;
}

// The pause edits of a clip as a set: a clip keeps them in the order they were made, so cutting two
// sentences in one command lists their pauses in video order where two commands list them in cut order,
// and the two clips play the same.
std::vector<timeline::PauseEdit> pause_set(std::vector<timeline::PauseEdit> pauses) {
    std::ranges::sort(pauses, [](const timeline::PauseEdit& x, const timeline::PauseEdit& y) {
        return std::tie(x.transcript_id, x.atom_id) < std::tie(y.transcript_id, y.atom_id);
    });
    return pauses;
}

enum class Sameness : std::uint8_t { same, same_but_pause_order, different };

// How two projects compare but for their revision: the same, the same but for the order of their clips'
// pause edits, or different.
Sameness compare_but_revision(timeline::Project a, const timeline::Project& b) {
    a.revision = b.revision;
    if (a.main.size() != b.main.size()) return Sameness::different;
    bool reordered = false;
    for (std::size_t i = 0; i < a.main.size(); ++i) {
        if (a.main[i].pauses == b.main[i].pauses) continue;
        if (pause_set(a.main[i].pauses) != pause_set(b.main[i].pauses)) return Sameness::different;
        a.main[i].pauses = b.main[i].pauses;
        reordered = true;
    }
    if (!(a == b)) return Sameness::different;
    return reordered ? Sameness::same_but_pause_order : Sameness::same;
}

}  // namespace

Plan::Plan(edit::Session session) : m_session(std::move(session)), m_base_session(m_session) {}

std::expected<Plan, std::string> Plan::create(Start start) {
    edit::Snapshot& snapshot = start.snapshot;
    if (!start.session) {
        auto session = edit::Session::create(snapshot.project);
        if (!session) return std::unexpected(std::move(session).error().message);
        start.session = std::move(*session);
    }
    Plan plan(std::move(*start.session));
    view::ProjectView view = view::build(snapshot.project, snapshot.render_plan, &plan.m_view_sources);
    plan.m_project_id = snapshot.project.id;
    plan.m_base_revision = snapshot.project.revision;
    plan.m_tag = tag_of(plan.m_project_id, plan.m_base_revision);

    for (const auto& clip : view.clips) {
        plan.m_clip_aliases.emplace(clip.segment_id, clip.alias);
        for (const auto& sentence : clip.sentences)
            if (auto number = sentence_number(sentence.alias))
                plan.m_sentence_numbers.emplace(view::key_of(sentence), *number);  // the first place counts
    }
    for (const auto& text : view.texts) {
        plan.m_text_aliases.emplace(text.overlay_id, text.alias);
        plan.m_text_table.emplace(text.alias, text.overlay_ids);
    }
    for (const auto& overlay : view.overlays) plan.m_overlay_aliases.emplace(overlay.overlay_id, overlay.alias);

    plan.m_live_sentences = live_sentence_keys(view.clips);
    std::map<view::SentenceKey, Span> spans;
    for (const auto& clip : view.clips) {
        for (const auto& sentence : clip.sentences) {
            const auto key = view::key_of(sentence);
            std::optional<Span> piece;
            for (const auto& unit : sentence.units) {
                if (const auto* word = std::get_if<view::WordUnit>(&unit)) {
                    plan.m_timeline_pieces.emplace_back(WordPiece{key, word->start});
                    if (!piece) piece = Span{word->start, word->end};
                    piece->end = word->end;
                } else if (const auto* pause = std::get_if<view::PauseUnit>(&unit)) {
                    if (view::seconds_of(pause->source.start) < view::seconds_of(pause->source.end))
                        plan.m_timeline_pieces.emplace_back(
                            PausePiece{key, pause->element_id, pause->segment_id, pause->transcript_id, pause->atom_id,
                                       pause->source, pause->bounds, pause->start, pause->end});
                }
            }
            if (!piece) continue;
            auto [found, inserted] = spans.emplace(key, *piece);
            if (!inserted) {
                found->second.start = std::min(found->second.start, piece->start);
                found->second.end = std::max(found->second.end, piece->end);
            }
        }
    }
    for (const auto& key : plan.m_live_sentences) plan.m_live_spans.push_back(spans.at(key));
    order::sort_by_double(plan.m_timeline_pieces, piece_start);
    plan.m_video_length = view.duration;
    // The scratch session starts on the snapshot's project, whose plan compiles the same; only its history
    // is new. Its first view is the one above under the aliases just taken from it.
    snapshot.can_undo = false;
    snapshot.can_redo = false;
    snapshot.undo_action.reset();
    snapshot.redo_action.reset();
    plan.m_current = std::move(snapshot);
    plan.m_view = std::make_shared<view::ProjectView>(plan.named(std::move(view)));
    return plan;
}

view::ProjectView Plan::refresh() const { return *shared_view(); }

std::shared_ptr<const view::ProjectView> Plan::shared_view() const {
    if (!m_view) {
        const edit::Snapshot& now = current();
        // The view set aside is taken apart only when no operation still reads it.
        const bool reuse = m_earlier_view && m_earlier_view.use_count() == 1 && m_earlier_project;
        view::ViewSources sources;
        auto built = reuse ? view::build(now.project, now.render_plan, *m_earlier_project, std::move(*m_earlier_view),
                                         &m_earlier_sources, &sources)
                           : view::build(now.project, now.render_plan, &sources);
        m_earlier_view.reset();
        m_earlier_project.reset();
        m_earlier_sources.clips.clear();
        m_view_sources = std::move(sources);
        m_view = std::make_shared<view::ProjectView>(named(std::move(built)));
    }
    return m_view;
}

void Plan::set_view_aside() {
    if (m_view && m_current) {
        m_earlier_view = std::move(m_view);
        m_earlier_sources = std::move(m_view_sources);
        m_earlier_project = std::move(m_current->project);
    }
    m_view.reset();
    m_view_sources.clips.clear();
}

std::expected<void, CoreError> Plan::apply(edit::Request request) {
    // The state being left is let go first, so that the memory of its plan serves the next one. The session
    // applies all or nothing: a refused request leaves it as it was, and its snapshot is compiled again when
    // asked for.
    set_view_aside();
    m_current.reset();
    auto applied = m_session.apply(std::move(request));
    if (!applied) return std::unexpected(std::move(applied).error());
    m_current = std::move(*applied);
    return {};
}

void Plan::replace_session(edit::Session session) {
    m_session = std::move(session);
    set_view_aside();
    m_current.reset();
}

view::ProjectView Plan::named(view::ProjectView view) const {
    rename(view.clips, m_clip_aliases, "c",
           [](const view::ViewClip& clip) -> const std::string& { return clip.segment_id; });
    for (auto& clip : view.clips) {
        for (auto& sentence : clip.sentences) {
            auto number = m_sentence_numbers.find(view::key_of(sentence));
            if (number != m_sentence_numbers.end())
                sentence.alias = "s" + std::to_string(number->second) + std::string(letter_suffix(sentence.alias));
        }
    }
    rename(view.texts, m_text_aliases, "t",
           [](const view::ViewText& text) -> const std::string& { return text.overlay_id; });
    rename(view.overlays, m_overlay_aliases, "o",
           [](const view::ViewOverlay& overlay) -> const std::string& { return overlay.overlay_id; });
    return view;
}

const edit::Snapshot& Plan::current() const {
    if (!m_current) {
        auto now = m_session.snapshot();
        if (!now) internal_fault(now.error());
        m_current = std::move(*now);
    }
    return *m_current;
}

const edit::Snapshot& Plan::snapshot() const { return current(); }

double Plan::length() const { return view::seconds_of(current().render_plan.duration); }

bool Plan::has_room(std::size_t count) const noexcept { return m_commands.size() + count <= kMaxCommandsPerRequest; }

std::vector<compile::CaptionCue> Plan::caption_cues() const { return current().render_plan.captions; }

std::expected<void, std::string> Plan::commit(std::vector<edit::Command> commands) {
    if (commands.empty()) return {};
    const bool crosses_limit = m_commands.size() + commands.size() > kMaxCommandsPerRequest;
    std::optional<edit::Session> before;
    std::vector<edit::Command> merged;
    if (crosses_limit) {
        // Only consecutive cuts can be merged; when even merged the plan cannot be one request, nothing of
        // this commit is applied.
        std::vector<edit::Command> all = m_commands;
        all.insert(all.end(), commands.begin(), commands.end());
        merged = merge_cuts(all);
        if (merged.size() > kMaxCommandsPerRequest) return std::unexpected(std::string(kTooManyEdits));
        before = m_session;
    }
    for (std::size_t first = 0; first < commands.size(); first += kMaxCommandsPerRequest) {
        const std::size_t last = std::min(commands.size(), first + kMaxCommandsPerRequest);
        ++m_counter;
        edit::Request request;
        request.project_id = m_project_id;
        request.operation_id = "plan-" + m_tag + "-" + std::to_string(m_counter);
        request.commands.assign(commands.begin() + static_cast<std::ptrdiff_t>(first),
                                commands.begin() + static_cast<std::ptrdiff_t>(last));
        request.action_name = std::string(kActionName);
        request.expected_revision = m_session.project().revision;
        if (auto applied = apply(std::move(request)); !applied)
            return std::unexpected(applied.error().message + " (" + applied.error().code + ")");
    }
    if (!crosses_limit) {
        m_commands.insert(m_commands.end(), std::make_move_iterator(commands.begin()),
                          std::make_move_iterator(commands.end()));
        return {};
    }
    // The whole plan must stay one request the edit core accepts. Merging consecutive cuts is kept only when
    // the merged list, applied in one request, gives exactly the project the commits gave; otherwise this
    // commit is taken back whole.
    edit::Session check = m_base_session;
    auto applied = check.apply(final_request_of(merged, "plan-" + m_tag + "-check"));
    const Sameness sameness =
        applied ? compare_but_revision(check.project(), m_session.project()) : Sameness::different;
    if (sameness != Sameness::different) {
        m_commands = std::move(merged);
        // Where only the order of pause edits differs, the merged list's session goes on as the scratch
        // session, so that the plan's state is exactly what its one request gives.
        if (sameness == Sameness::same_but_pause_order) replace_session(std::move(check));
        return {};
    }
    replace_session(std::move(*before));
    return std::unexpected(std::string(kTooManyEdits));
}

std::expected<void, std::string> Plan::commit_each(std::vector<edit::Command> commands) {
    std::vector<std::vector<edit::Command>> groups;
    groups.reserve(commands.size());
    for (edit::Command& command : commands) groups.push_back({std::move(command)});
    return commit_groups(std::move(groups));
}

std::expected<void, std::string> Plan::commit_groups(std::vector<std::vector<edit::Command>> groups) {
    std::size_t total = 0;
    for (const auto& group : groups) total += group.size();
    if (groups.size() > 1 && m_commands.size() + total <= kMaxCommandsPerRequest) {
        // The commands of one request each see the effect of those before them, so one request gives the
        // project that one commit per group gives. Its operation id is the one the last single commit
        // would take, and the counter moves as the single commits would move it.
        edit::Request request;
        request.project_id = m_project_id;
        request.operation_id = "plan-" + m_tag + "-" + std::to_string(m_counter + groups.size());
        for (const auto& group : groups) request.commands.insert(request.commands.end(), group.begin(), group.end());
        request.action_name = std::string(kActionName);
        request.expected_revision = m_session.project().revision;
        std::vector<edit::Command> all = request.commands;
        if (apply(std::move(request))) {
            m_counter += groups.size();
            m_commands.insert(m_commands.end(), std::make_move_iterator(all.begin()),
                              std::make_move_iterator(all.end()));
            return {};
        }
        // Refused as a whole: the single commits below fail where they fail and keep what came before.
    }
    for (auto& group : groups) {
        auto committed = commit(std::move(group));
        if (!committed) return committed;
    }
    return {};
}

std::string Plan::new_id(std::string_view kind) {
    ++m_counter;
    return std::string(kind) + "-agent-" + m_tag + "-" + std::to_string(m_counter);
}

Checkpoint Plan::checkpoint() const { return Checkpoint{m_session, m_commands}; }

void Plan::restore(Checkpoint checkpoint) {
    replace_session(std::move(checkpoint.session));
    m_commands = std::move(checkpoint.commands);
}

PlanOutcome Plan::finish(std::vector<PlanStep> steps, MessageList errors, std::string_view operation_id) && {
    PlanOutcome outcome;
    outcome.ok = errors.empty();
    if (outcome.ok) {
        if (!m_commands.empty()) outcome.request = final_request(operation_id);
        (void)current();  // compiled now when a restore left none
        outcome.after = std::move(m_current);
    }
    outcome.steps = std::move(steps);
    outcome.errors = std::move(errors);
    outcome.length_before = m_video_length;
    return outcome;
}

edit::Request Plan::final_request(std::string_view operation_id) const {
    return final_request_of(m_commands, operation_id);
}

edit::Request Plan::final_request_of(const std::vector<edit::Command>& commands, std::string_view operation_id) const {
    edit::Request request;
    request.project_id = m_project_id;
    request.operation_id = std::string(operation_id);
    request.commands = commands;
    request.action_name = std::string(kActionName);
    request.expected_revision = m_base_revision;
    return request;
}

}  // namespace tessary::agent::plan
