#include "editcore/agent/plan/plan.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <iterator>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "base/try.hpp"
#include "editcore/agent/order/record_order.hpp"
#include "editcore/core/digest/sha256.hpp"

namespace tessary::agent::plan {
namespace {

constexpr std::string_view kActionName = "Agent Edit";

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

using Aliases = std::map<std::string, std::string, std::less<>>;

// Renames the items of one kind after the plan's stable aliases: a known id keeps its alias, any other item
// takes the lowest free "<letter><n>", n counting upward once through the items of this call. With `found_at`, the
// entries of `aliases` found for the items of the call before, by position (null where none was): an item whose id
// is that of the entry found at its position is not looked up again.
template <class Item, class IdOf> void rename(std::vector<Item>& items, const Aliases& aliases, std::string_view letter,
                                              IdOf id_of, std::vector<const Aliases::value_type*>* found_at = nullptr) {
    if (found_at != nullptr) found_at->resize(items.size(), nullptr);
    // Known ids first: the aliases the others take do not depend on them, and most views hold no other.
    std::vector<Item*> others;
    for (std::size_t i = 0; i < items.size(); ++i) {
        Item& item = items[i];
        const std::string& id = id_of(item);
        const Aliases::value_type* known = found_at != nullptr ? (*found_at)[i] : nullptr;
        if (known == nullptr || known->first != id) {
            const auto found = aliases.find(id);
            known = found == aliases.end() ? nullptr : &*found;
            if (found_at != nullptr) (*found_at)[i] = known;
        }
        if (known != nullptr) {
            if (item.alias != known->second) item.alias = known->second;
        } else {
            others.push_back(&item);
        }
    }
    if (others.empty()) return;
    std::set<std::string, std::less<>> taken;
    for (const auto& [id, alias] : aliases) taken.insert(alias);
    std::uint64_t next = 1;
    for (Item* item : others) {
        std::string alias;
        do {
            alias = std::string(letter) + std::to_string(next++);
        } while (taken.contains(alias));
        taken.insert(alias);
        item->alias = std::move(alias);
    }
}

double piece_start(const TimelinePiece& piece) {
    return std::visit([](const auto& p) { return p.start; }, piece);
}

// Whether two states of one project are the same but for their revision, which every applied request moves.
bool same_but_revision(const timeline::Project& a, const timeline::Project& b) {
    if (a.revision == b.revision) return a == b;
    timeline::Project moved = a;  // its clips' lists and transcripts' atoms are shared, not copied
    moved.revision = b.revision;
    return moved == b;
}

}  // namespace

Plan::Plan(edit::Session session) : m_session(std::move(session)), m_open_start(m_session.project()) {
    // The scratch session is never undone nor asked to replay: a history of every commit would only make a long
    // program's commits and checkpoints cost more as they add up.
    m_session.keep_history(false);
}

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
    for (const auto& [key, number] : plan.m_sentence_numbers)
        plan.m_numbers_by_occurrence[key.occurrence_id].emplace_back(key.index, number);  // in index order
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
                    const double start = view::start_of(clip, *word);
                    const double end = view::end_of(clip, *word);
                    plan.m_timeline_pieces.emplace_back(WordPiece{key, start});
                    if (!piece) piece = Span{start, end};
                    piece->end = end;
                } else if (const auto* pause = std::get_if<view::PauseUnit>(&unit)) {
                    if (view::seconds_of(pause->source.start) < view::seconds_of(pause->source.end))
                        plan.m_timeline_pieces.emplace_back(PausePiece{
                            key, pause->element_id, pause->segment_id, pause->transcript_id, pause->atom_id,
                            pause->source, pause->bounds, view::start_of(clip, *pause), view::end_of(clip, *pause)});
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
    plan.m_current = Current{plan.m_session.shared_project(), {}, std::move(snapshot)};
    plan.m_view = std::make_shared<view::ProjectView>(plan.named(std::move(view)));
    plan.m_view_sources.aliases_from_labels = true;  // named() makes the same of the same labels
    return plan;
}

view::ProjectView Plan::refresh() const { return *shared_view(); }

std::shared_ptr<const view::ProjectView> Plan::shared_view() const {
    if (!m_view) {
        const Current& now = current();
        // The view set aside is taken apart only when no operation still reads it.
        const bool reuse = m_earlier_view && m_earlier_view.use_count() == 1 && m_earlier_project;
        view::ViewSources sources;
        auto built = reuse ? view::build(*now.project, now.plan(), *m_earlier_project, std::move(*m_earlier_view),
                                         &m_earlier_sources, &sources)
                           : view::build(*now.project, now.plan(), &sources);
        m_earlier_view.reset();
        m_earlier_project.reset();
        m_earlier_sources.clips.clear();
        m_view = std::make_shared<view::ProjectView>(named(std::move(built), sources.kept_aliases));
        m_view_sources = std::move(sources);
        m_view_sources.aliases_from_labels = true;  // named() makes the same of the same labels
    }
    return m_view;
}

void Plan::set_view_aside() {
    if (m_view && m_current) {
        m_earlier_view = std::move(m_view);
        m_earlier_sources = std::move(m_view_sources);
        m_earlier_project = m_current->project;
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
    auto applied = m_session.apply_answering_plan(std::move(request));
    if (!applied) return std::unexpected(std::move(applied).error());
    m_current = Current{m_session.shared_project(), std::move(*applied), std::nullopt};
    return {};
}

void Plan::replace_session(edit::Session session) {
    m_session = std::move(session);
    set_view_aside();
    m_current.reset();
}

view::ProjectView Plan::named(view::ProjectView view, const std::vector<bool>& kept) const {
    rename(
        view.clips, m_clip_aliases, "c",
        [](const view::ViewClip& clip) -> const std::string& { return clip.segment_id; }, &m_clip_aliases_at.at);
    // The numbers of one occurrence's sentences are looked up once for the run of its sentences.
    const std::string* occurrence = nullptr;
    const std::vector<std::pair<std::uint32_t, std::uint64_t>>* numbers = nullptr;
    std::string alias;
    for (std::size_t c = 0; c < view.clips.size(); ++c) {
        if (c < kept.size() && kept[c]) continue;
        for (auto& sentence : view.clips[c].sentences) {
            if (occurrence == nullptr || sentence.occurrence_id != *occurrence) {
                occurrence = &sentence.occurrence_id;
                auto found = m_numbers_by_occurrence.find(sentence.occurrence_id);
                numbers = found == m_numbers_by_occurrence.end() ? nullptr : &found->second;
            }
            if (numbers == nullptr) continue;
            auto number =
                std::ranges::lower_bound(*numbers, sentence.index, {}, &std::pair<std::uint32_t, std::uint64_t>::first);
            if (number == numbers->end() || number->first != sentence.index) continue;
            alias = "s";
            alias += std::to_string(number->second);
            alias += letter_suffix(sentence.alias);
            if (alias != sentence.alias) sentence.alias = alias;
        }
    }
    rename(view.texts, m_text_aliases, "t",
           [](const view::ViewText& text) -> const std::string& { return text.overlay_id; });
    rename(view.overlays, m_overlay_aliases, "o",
           [](const view::ViewOverlay& overlay) -> const std::string& { return overlay.overlay_id; });
    return view;
}

const Plan::Current& Plan::current() const {
    if (!m_current) {
        auto now = m_session.snapshot();
        if (!now) internal_fault(now.error());
        m_current = Current{m_session.shared_project(), {}, std::move(*now)};
    }
    return *m_current;
}

const edit::Snapshot& Plan::snapshot() const {
    (void)current();
    // The scratch session keeps no history: nothing to undo or redo.
    if (!m_current->snapshot)
        m_current->snapshot =
            edit::Snapshot{*m_current->project, std::move(m_current->render_plan), false, false, {}, {}};
    return *m_current->snapshot;
}

double Plan::length() const { return view::seconds_of(current().plan().duration); }

bool Plan::has_room(std::size_t count) const noexcept { return m_commands.size() + count <= kMaxPlanCommands; }

std::vector<compile::CaptionCue> Plan::caption_cues() const { return current().plan().captions.values(); }

// The refusal of a plan past the most commands one answer holds: they are all kept until the answer is written.
static std::string too_many_edits() {
    static_assert(kMaxPlanCommands == 65'536, "the sentence names the limit");
    return "This change needs more than 65,536 edits, the most one answer holds (" +
           std::to_string(kMaxPlanCommands / kMaxCommandsPerRequest) + " requests of " +
           std::to_string(kMaxCommandsPerRequest) +
           "); do it in parts, each part in an edit of its own, one after another.";
}

void Plan::close_part() {
    if (m_commands.size() == m_open_begin) return;
    m_parts.push_back({m_commands.size(), !same_but_revision(m_open_start, m_session.project())});
    m_open_begin = m_commands.size();
    m_open_start = m_session.project();
}

std::expected<void, std::string> Plan::apply_chunk(std::span<const edit::Command> chunk, std::string operation_id) {
    edit::Request request;
    request.project_id = m_project_id;
    request.operation_id = std::move(operation_id);
    request.commands.assign(chunk.begin(), chunk.end());
    request.action_name = std::string(kActionName);
    request.expected_revision = m_session.project().revision;
    std::string id = request.operation_id;
    if (auto applied = apply(std::move(request)); !applied)
        return std::unexpected(applied.error().message + " (" + applied.error().code + ")");
    m_applied_ids.push_back(std::move(id));
    return {};
}

std::expected<void, std::string> Plan::commit(std::vector<edit::Command> commands) {
    if (commands.empty()) return {};
    if (!has_room(commands.size())) return std::unexpected(too_many_edits());
    // The commands join the request part being filled while they fit it whole, so that each part of the
    // answer ends where a commit ended: what a part changes is then known from the states of the scratch
    // session. A commit of more than one request's commands has parts of its own, one per chunk, each
    // applied here as it will be applied by the caller.
    const bool own_parts = commands.size() > kMaxCommandsPerRequest;
    if (own_parts || m_commands.size() - m_open_begin + commands.size() > kMaxCommandsPerRequest) close_part();
    const std::uint64_t revision = m_session.project().revision;
    std::vector<bool> changed;  // by each chunk
    for (std::size_t first = 0; first < commands.size(); first += kMaxCommandsPerRequest) {
        const std::size_t last = std::min(commands.size(), first + kMaxCommandsPerRequest);
        ++m_counter;
        const std::uint64_t before = m_session.project().revision;
        TRY_VOID(apply_chunk(std::span(commands).subspan(first, last - first),
                             "plan-" + m_tag + "-" + std::to_string(m_counter)));
        changed.push_back(m_session.project().revision != before);
    }
    // A commit that changed nothing (captions turned on when they are on, a title given again) is not kept:
    // it would only add requests that commit nothing.
    if (m_session.project().revision == revision) return {};
    m_commands.insert(m_commands.end(), std::make_move_iterator(commands.begin()),
                      std::make_move_iterator(commands.end()));
    if (own_parts) {
        std::size_t end = m_commands.size() - commands.size();
        for (const bool chunk_changed : changed) {
            end = std::min(m_commands.size(), end + kMaxCommandsPerRequest);
            m_parts.push_back({end, chunk_changed});
        }
        m_open_begin = m_commands.size();
        m_open_start = m_session.project();
    }
    return {};
}

std::expected<void, std::string> Plan::commit_each(std::vector<edit::Command> commands) {
    std::vector<std::vector<edit::Command>> groups;
    groups.reserve(commands.size());
    for (edit::Command& command : commands) groups.push_back({std::move(command)});
    return commit_groups(std::move(groups));
}

std::expected<void, std::string> Plan::commit_groups(std::vector<std::vector<edit::Command>> groups) {
    // The groups go in runs that one request holds: the commands of one request each see the effect of those
    // before them, so one request gives the project that one commit per group gives. Its operation id is the
    // one the last single commit of the run would take, and the counter moves as the single commits would move
    // it. A run the edit core refuses is committed a group at a time, which fails where it fails and keeps what
    // came before.
    for (std::size_t first = 0; first < groups.size();) {
        std::size_t end = first;
        std::size_t total = 0;
        while (end < groups.size() && total + groups[end].size() <= kMaxCommandsPerRequest)
            total += groups[end++].size();
        if (end - first <= 1) {
            TRY_VOID(commit(std::move(groups[first])));
            ++first;
            continue;
        }
        if (!has_room(total)) return std::unexpected(too_many_edits());
        if (m_commands.size() - m_open_begin + total > kMaxCommandsPerRequest) close_part();
        std::vector<edit::Command> run;
        run.reserve(total);
        for (std::size_t group = first; group < end; ++group)
            run.insert(run.end(), groups[group].begin(), groups[group].end());
        const std::uint64_t revision = m_session.project().revision;
        if (apply_chunk(run, "plan-" + m_tag + "-" + std::to_string(m_counter + (end - first)))) {
            m_counter += end - first;
            if (m_session.project().revision != revision)
                m_commands.insert(m_commands.end(), std::make_move_iterator(run.begin()),
                                  std::make_move_iterator(run.end()));
        } else {
            for (std::size_t group = first; group < end; ++group) TRY_VOID(commit(std::move(groups[group])));
        }
        first = end;
    }
    return {};
}

std::string Plan::new_id(std::string_view kind) {
    ++m_counter;
    return std::string(kind) + "-agent-" + m_tag + "-" + std::to_string(m_counter);
}

Checkpoint Plan::checkpoint() const {
    return Checkpoint{m_session, m_commands.size(), m_parts.size(), m_open_begin, m_open_start};
}

void Plan::restore(Checkpoint checkpoint) {
    if (checkpoint.commands > m_commands.size() || checkpoint.parts > m_parts.size())
        throw std::logic_error("agent plan: a checkpoint put back after an earlier one");
    replace_session(std::move(checkpoint.session));
    m_commands.erase(m_commands.begin() + static_cast<std::ptrdiff_t>(checkpoint.commands), m_commands.end());
    m_parts.resize(checkpoint.parts);
    m_open_begin = checkpoint.open_begin;
    m_open_start = std::move(checkpoint.open_start);
}

PlanOutcome Plan::finish(std::vector<PlanStep> steps, MessageList errors, std::string_view operation_id) && {
    PlanOutcome outcome;
    outcome.ok = errors.empty();
    if (outcome.ok) {
        // The plan ends here: its commands move into the requests instead of being copied (a long program keeps
        // tens of thousands of them).
        std::vector<edit::Request> requests = requests_of_parts(operation_id, [&](std::size_t begin, std::size_t end) {
            return std::vector<edit::Command>(
                std::make_move_iterator(m_commands.begin() + static_cast<std::ptrdiff_t>(begin)),
                std::make_move_iterator(m_commands.begin() + static_cast<std::ptrdiff_t>(end)));
        });
        m_commands.clear();
        if (requests.size() == 1)
            outcome.request = std::move(requests.front());
        else
            outcome.requests = std::move(requests);
        (void)snapshot();  // compiled now when a restore left none
        outcome.after = std::move(m_current->snapshot);
    }
    outcome.steps = std::move(steps);
    outcome.errors = std::move(errors);
    outcome.length_before = m_video_length;
    return outcome;
}

edit::Request Plan::final_request(std::string_view operation_id) const {
    return final_request_of(m_commands, operation_id);
}

std::vector<edit::Request> Plan::final_requests(std::string_view operation_id) const {
    return requests_of_parts(operation_id, [&](std::size_t begin, std::size_t end) {
        return std::vector<edit::Command>(m_commands.begin() + static_cast<std::ptrdiff_t>(begin),
                                          m_commands.begin() + static_cast<std::ptrdiff_t>(end));
    });
}

template <class Take>
std::vector<edit::Request> Plan::requests_of_parts(std::string_view operation_id, Take&& take) const {
    const auto add = [&](std::vector<edit::Request>& requests, std::size_t begin, std::size_t end) {
        edit::Request request = final_request_of({}, operation_id);
        request.commands = take(begin, end);
        request.expected_revision = m_base_revision + requests.size();
        requests.push_back(std::move(request));
    };
    // A part whose commands changed nothing in the end (a cut it took back itself) is left out: the edit core
    // would keep its revision, and the parts after it would expect one more than they find.
    std::vector<edit::Request> requests;
    std::size_t begin = 0;
    for (const Part& part : m_parts) {
        if (part.changed) add(requests, begin, part.end);
        begin = part.end;
    }
    if (m_commands.size() > m_open_begin && !same_but_revision(m_open_start, m_session.project()))
        add(requests, begin, m_commands.size());
    name_parts(requests, operation_id);
    return requests;
}

void name_parts(std::vector<edit::Request>& requests, std::string_view operation_id) {
    if (requests.size() == 1) {
        requests.front().operation_id = std::string(operation_id);
        requests.front().undo_group.reset();
        return;
    }
    // Each part's id is the plan's with its place; a plan's id too long to take the longest place is
    // replaced by a short digest of it, so that the parts of one plan are always named the same.
    const std::string count = std::to_string(requests.size());
    const std::size_t longest_place = 2 * count.size() + 5;  // "-<k>-of-<n>"
    std::string base(operation_id);
    if (base.size() + longest_place > 256) base = "plan-" + digest::hex_digest(digest::sha256(base)).substr(0, 16);
    for (std::size_t k = 0; k < requests.size(); ++k) {
        requests[k].operation_id = base + "-" + std::to_string(k + 1) + "-of-" + count;
        requests[k].undo_group = base;
    }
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
