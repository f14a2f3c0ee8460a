#include "editcore/agent/diff/parse_view.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <variant>

#include "editcore/agent/detail/join.hpp"
#include "editcore/agent/diff/sentence_diff.hpp"
#include "editcore/agent/diff/view_phases.hpp"
#include "editcore/agent/edits/pauses.hpp"
#include "editcore/agent/edits/words.hpp"
#include "editcore/agent/parse/reader.hpp"
#include "editcore/agent/view/render.hpp"
#include "editcore/agent/view/walkers.hpp"

namespace tessary::agent::diff {
namespace {

struct CutRequest {
    view::SentenceKey sentence;
    std::set<std::string, std::less<>> atom_ids;
    std::uint32_t line = 0;
};

struct PauseRequest {
    view::PauseUnit pause;
    double seconds = 0;
    std::uint32_t line = 0;
};

// A command and the say line it comes from, so that a refusal names the line; `across` says how to write a
// caption change that the edit core refuses because it runs across a pause.
struct LineCommand {
    edit::Command command;
    std::uint32_t line = 0;
    std::string across = {};
};

// The word-level edits of every say line, in file order.
struct WordEdits {
    std::vector<LineCommand> restores;
    std::vector<CutRequest> cuts;
    std::vector<LineCommand> caption_edits;
    std::vector<PauseRequest> pauses;
    std::vector<LineCommand> breaks;
};

const view::WordUnit* word_at(const view::ViewSentence& sentence, std::size_t unit) {
    return unit < sentence.units.size() ? std::get_if<view::WordUnit>(&sentence.units[unit]) : nullptr;
}

// For words retyped together across a playing pause: the sentence that says how to write the change (the edit
// core changes captions only where words run without a pause); empty otherwise.
std::string across_pause(const view::ViewSentence& sentence, const std::vector<std::size_t>& group,
                         const std::vector<std::string>& shown) {
    if (group.empty()) return {};
    const auto [first, last] = std::ranges::minmax(group);
    for (std::size_t unit = first + 1; unit < last; ++unit) {
        const auto* pause = std::get_if<view::PauseUnit>(&sentence.units[unit]);
        if (!pause || !(pause->source.start < pause->source.end)) continue;
        return sentence.alias + ": \"" + agent::detail::join(shown, " ") + "\" is retyped as one across the pause " +
               view::pause_text(pause->source) +
               ", and captions change only where words run without one. Keep the pause and retype the words on "
               "each side of it on their own.";
    }
    return {};
}

// One sentence's diff, read from the say line `line`, as commands and requests appended to the edits.
void convert(const view::ViewSentence& sentence, const SentenceDiff& diff, std::uint32_t line, WordEdits& edits) {
    for (const std::size_t unit : diff.restore)
        if (const auto* cut = std::get_if<view::CutUnit>(&sentence.units[unit]))
            edits.restores.push_back({edit::Command{edit::Command::RestoreCut{cut->segment_id, cut->cut_id}}, line});

    CutRequest cut{view::key_of(sentence), {}, line};
    for (const std::size_t unit : diff.cut)
        if (const auto* word = word_at(sentence, unit))
            cut.atom_ids.insert(word->atom_ids.begin(), word->atom_ids.end());
    if (!cut.atom_ids.empty()) edits.cuts.push_back(std::move(cut));

    std::vector<std::vector<std::size_t>> groups;
    std::set<std::size_t> grouped;
    for (const auto& set : diff.groups) {
        auto& group = groups.emplace_back();
        for (const std::size_t unit : set)
            if (!diff.cut.contains(unit)) {
                group.push_back(unit);
                grouped.insert(unit);
            }
    }
    for (const auto& [unit, words] : diff.retyped)
        if (!grouped.contains(unit) && !diff.cut.contains(unit)) groups.push_back({unit});

    for (const std::size_t unit : diff.hide)
        if (const auto* word = word_at(sentence, unit); word && !diff.cut.contains(unit))
            edits.caption_edits.push_back(
                {edit::Command{edit::Command::CorrectWords{word->occurrence_id, word->atom_ids, ""}}, line});

    for (const auto& group : groups) {
        std::vector<view::WordUnit> words;
        std::vector<std::string> fresh;
        std::vector<std::string> shown;
        bool any_hidden = false;
        for (const std::size_t unit : group) {
            const auto* word = word_at(sentence, unit);
            if (!word) continue;
            words.push_back(*word);
            shown.push_back(words::element_text(*word));
            any_hidden = any_hidden || view::is_hidden(*word);
            if (auto list = diff.retyped.find(unit); list != diff.retyped.end())
                for (const auto& entry : list->second)
                    if (!entry.empty()) fresh.push_back(entry);
        }
        const std::string text = agent::detail::join(fresh, " ");
        if (words.empty() || (text == agent::detail::join(shown, " ") && !any_hidden)) continue;
        if (auto command = words::correction_command(words, text))
            edits.caption_edits.push_back({std::move(*command), line, across_pause(sentence, group, shown)});
    }

    for (const auto& [unit, seconds] : diff.pauses)
        if (const auto* pause = std::get_if<view::PauseUnit>(&sentence.units[unit]))
            edits.pauses.push_back({*pause, seconds, line});

    for (const std::size_t unit : diff.breaks_on)
        if (const auto* word = word_at(sentence, unit); word && !word->atom_ids.empty())
            edits.breaks.push_back(
                {edit::Command{edit::Command::SetCaptionBreak{word->transcript_id, word->atom_ids.front(), true}},
                 line});
    for (const std::size_t unit : diff.breaks_off)
        if (const auto* word = word_at(sentence, unit + 1); word && !word->atom_ids.empty())
            edits.breaks.push_back(
                {edit::Command{edit::Command::SetCaptionBreak{word->transcript_id, word->atom_ids.front(), false}},
                 line});
}

// Lets go of the project's clip blocks once they are read: nothing after reads them, and their say lines
// can be most of a long edit, whose messages are made next.
void drop_clips(parse::Value& project) {
    if (auto* object = std::get_if<parse::Object>(&project.data))
        for (auto& member : object->members)
            if (member.first == "clips") member.second = parse::Value{parse::Null{}};
}

// Reads every say line against its sentence; all reading errors together, before anything is committed.
std::expected<WordEdits, Messages> read_word_edits(const detail::SentenceIndex& index,
                                                   const std::vector<EditedClip>& clips) {
    WordEdits edits;
    Messages errors;
    std::size_t cells = 0;
    for (const auto& clip : clips)
        for (std::size_t i = 0; i < clip.says.size(); ++i) {
            const EditedSay say = clip.says[i];
            const view::ViewSentence* sentence = index.sentence(say.id);
            if (!sentence) {
                errors.push_back({line_text(say.line), "there is no sentence ", say.id,
                                  "; speech cannot be added, only cut, restored or retyped"});
                continue;
            }
            // A say line as the view wrote it changes nothing: most lines of a long edit are such.
            if (say.text == view::sentence_text(*sentence)) continue;
            if (cells > kMaxEditCells) {
                errors.push_back(line_text(say.line) +
                                 "the say lines up to here need too much comparing; keep each sentence in one say "
                                 "line and send long edits in parts");
                return std::unexpected(std::move(errors));
            }
            std::size_t used = 0;
            auto diff = diff_view(*sentence, say.text, &used);
            cells += used;
            if (!diff) {
                errors.push_back({line_text(say.line), diff.error()});
                continue;
            }
            convert(*sentence, *diff, say.line, edits);
        }
    if (!errors.empty()) return std::unexpected(std::move(errors));
    return edits;
}

// Commits one group of edits as one step; when the edit core refuses the group, each command is tried on its
// own so that every refusal names the say line it comes from. A failed edit makes no request, so what the
// single tries leave in the plan is never handed back.
void apply_lines(plan::Plan& plan, std::vector<LineCommand> group, std::string_view label, Messages& failures,
                 Applied& applied) {
    if (group.empty()) return;
    std::vector<edit::Command> commands;
    for (const auto& entry : group) commands.push_back(entry.command);
    if (plan.commit(std::move(commands))) {
        applied.emplace_back(label);
        return;
    }
    for (auto& entry : group)
        if (auto done = plan.commit({std::move(entry.command)}); !done) {
            if (!entry.across.empty() && done.error().ends_with("(invalid_selection)"))
                failures.push_back({line_text(entry.line), entry.across});
            else
                failures.push_back({line_text(entry.line), label, ": ", done.error()});
        }
}

// Commits the word-level edits in their fixed order; every failure is collected with its say line.
Messages commit_word_edits(plan::Plan& plan, WordEdits edits, Applied& applied) {
    Messages failures;
    apply_lines(plan, std::move(edits.restores), "Restoring words", failures, applied);
    // Every sentence's cut in one cut_units: the same units as a commit per sentence, without recompiling
    // the project and rebuilding its view once per sentence.
    std::vector<LineCommand> cuts;
    std::vector<std::string> cut_ids;
    if (!edits.cuts.empty()) {
        const std::shared_ptr<const view::ProjectView> shared = plan.shared_view();
        const view::ProjectView& now = *shared;
        std::set<std::string, std::less<>> seen;
        for (const auto& cut : edits.cuts) {
            std::vector<std::string> ids;
            for (auto& id : words::atom_unit_ids(now, {cut.sentence}, cut.atom_ids, false))
                if (seen.insert(id).second) ids.push_back(std::move(id));
            if (ids.empty()) continue;
            cut_ids.insert(cut_ids.end(), ids.begin(), ids.end());
            cuts.push_back({edit::Command{edit::Command::CutUnits{std::move(ids)}}, cut.line});
        }
    }
    if (!cut_ids.empty()) {
        if (plan.commit({edit::Command{edit::Command::CutUnits{std::move(cut_ids)}}}))
            applied.emplace_back("Cutting words");
        else
            for (auto& cut : cuts)
                if (auto done = plan.commit({std::move(cut.command)}); !done)
                    failures.push_back({line_text(cut.line), done.error()});
    }
    for (auto& entry : edits.caption_edits) apply_lines(plan, {std::move(entry)}, "Caption edit", failures, applied);
    const std::size_t before_pauses = plan.commands().size();
    for (const auto& request : edits.pauses)
        if (auto done = pauses::set_pause_length(plan, request.pause, request.seconds); !done)
            failures.push_back({line_text(request.line), done.error()});
    if (plan.commands().size() != before_pauses) applied.emplace_back("Pause lengths");
    apply_lines(plan, std::move(edits.breaks), "Caption break", failures, applied);
    return failures;
}

}  // namespace

void apply_step(plan::Plan& plan, std::vector<edit::Command> commands, std::uint32_t line, std::string_view label,
                Messages& failures, Applied& applied) {
    if (commands.empty()) return;
    if (auto committed = plan.commit(std::move(commands)); !committed) {
        failures.push_back({line_text(line), label, ": ", committed.error()});
        return;
    }
    applied.emplace_back(label);
}

std::expected<Applied, Messages> parse_view(plan::Plan& plan, std::string_view source) {
    auto statements = parse::parse_program(source);
    if (!statements) return std::unexpected(Messages{parse::describe(statements.error())});
    const std::uint32_t line = project_line(*statements);
    auto found = find_project_value(*statements);
    if (!found) return std::unexpected(Messages{with_line(line, std::move(found).error())});
    parse::Value project = std::move(*found);
    statements->clear();
    // Shared, not copied: it stays whole while held, across the commits below.
    const std::shared_ptr<const view::ProjectView> start_view = plan.shared_view();
    const view::ProjectView& start = *start_view;
    const detail::SentenceIndex index(start);
    if (auto origin = check_origin(project, start); !origin) return std::unexpected(Messages{origin.error()});
    auto clips = read_clips(project);
    if (!clips) {
        Messages errors;
        for (std::size_t i = 0; i < clips.error().size(); ++i) errors.push_back(with_line(line, clips.error()[i]));
        return std::unexpected(std::move(errors));
    }
    const std::uint32_t clips_line = member_line(project, "clips", line);
    drop_clips(project);

    Applied applied;
    auto edits = read_word_edits(index, *clips);
    if (!edits) return std::unexpected(std::move(edits).error());
    if (auto failures = commit_word_edits(plan, std::move(*edits), applied); !failures.empty())
        return std::unexpected(std::move(failures));
    if (auto arranged = detail::arrange_clips(plan, start, index, *clips, clips_line, applied); !arranged)
        return std::unexpected(Messages{arranged.error()});

    Messages errors;
    Applied notes;
    detail::title_and_captions(plan, start, project, line, errors, applied);
    detail::apply_texts(plan, start, project, line, errors, applied, notes);
    detail::apply_overlays(plan, start, project, line, errors, applied, notes);
    if (!errors.empty()) return std::unexpected(std::move(errors));
    applied.insert(applied.end(), std::make_move_iterator(notes.begin()), std::make_move_iterator(notes.end()));
    return applied;
}

}  // namespace tessary::agent::diff
