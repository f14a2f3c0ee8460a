// The word operations' planners; the routines they share live in words.cpp.
#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "editcore/agent/detail/number_text.hpp"
#include "editcore/agent/detail/unicode.hpp"
#include "editcore/agent/edits/words.hpp"
#include "editcore/agent/edits/words_detail.hpp"
#include "editcore/core/text/unicode.hpp"

namespace tessary::agent::words {

using namespace words_detail;
using view::PauseUnit;
using view::ViewSentence;
using view::ViewUnit;
using view::WordUnit;

namespace {

constexpr double kBoundaryMargin = 0.05;  // seconds a boundary must lie inside a pause to move its edge
const view::SentenceKey& sentence_of(const plan::TimelinePiece& piece) {
    return std::visit([](const auto& p) -> const view::SentenceKey& { return p.sentence; }, piece);
}

// Equal as times, whatever timescales they are written in.
bool same_range(const time::TimeRange& a, const time::TimeRange& b) {
    return std::is_eq(a.start <=> b.start) && std::is_eq(a.end <=> b.end);
}

const PauseUnit* find_pause(const view::ProjectView& view, const plan::PausePiece& piece) {
    for (const auto& clip : view.clips)
        for (const auto& sentence : clip.sentences)
            for (const auto& unit : sentence.units)
                if (const auto* pause = std::get_if<PauseUnit>(&unit); pause && pause->segment_id == piece.segment_id &&
                                                                       pause->transcript_id == piece.transcript_id &&
                                                                       pause->atom_id == piece.atom_id)
                    return pause;
    return nullptr;
}

// Where one time target's boundaries cut: a from boundary keeps what comes before it, a before boundary what
// comes after it.
struct Boundaries {
    std::optional<double> from;
    std::optional<double> before;
};

Boundaries boundaries_of(const targets::TimeTarget& target) {
    if (const auto* from = std::get_if<targets::From>(&target)) return {from->seconds, std::nullopt};
    if (const auto* before = std::get_if<targets::Before>(&target)) return {std::nullopt, before->seconds};
    const auto& range = std::get<targets::Range>(target);
    return {range.start, range.end};
}

// The edge moves that keep the part of a boundary pause outside the cut, and the unit ids of those pauses.
struct EdgeMoves {
    std::vector<edit::Command> commands;
    std::vector<std::string> pause_ids;
};

std::expected<EdgeMoves, std::string> boundary_edges(const plan::Plan& plan, const view::ProjectView& view,
                                                     const Sentences& sentences,
                                                     const std::vector<targets::TimeTarget>& time_pieces) {
    EdgeMoves moves;
    const SentenceSet named = set_of(sentences);
    const auto& pieces = plan.timeline_pieces();
    std::vector<bool> handled(pieces.size(), false);
    for (const auto& target : time_pieces) {
        const Boundaries boundaries = boundaries_of(target);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const auto* pause = std::get_if<plan::PausePiece>(&pieces[i]);
            if (!pause || handled[i]) continue;
            auto inside = [&](const std::optional<double>& t) {
                return t && *t > pause->start + kBoundaryMargin && *t < pause->end - kBoundaryMargin;
            };
            const plan::TimelinePiece* previous = i > 0 ? &pieces[i - 1] : nullptr;
            const plan::TimelinePiece* next = i + 1 < pieces.size() ? &pieces[i + 1] : nullptr;
            double boundary = 0;
            edit::PauseEdge edge = edit::PauseEdge::right;
            const plan::TimelinePiece* cut_side = nullptr;
            const plan::TimelinePiece* kept_side = nullptr;
            if (inside(boundaries.from)) {
                boundary = *boundaries.from;
                edge = edit::PauseEdge::right;
                cut_side = next;
                kept_side = previous;
            } else if (inside(boundaries.before)) {
                boundary = *boundaries.before;
                edge = edit::PauseEdge::left;
                cut_side = previous;
                kept_side = next;
            } else {
                continue;
            }
            const bool own_named = named.contains(pause->sentence);
            const bool at_edge = own_named ? !kept_side || !named.contains(sentence_of(*kept_side))
                                           : cut_side && named.contains(sentence_of(*cut_side));
            if (!at_edge) continue;
            handled[i] = true;
            const PauseUnit* unit = find_pause(view, *pause);
            if (!unit || !same_range(unit->source, pause->current))
                continue;  // changed by an earlier step: the pause is cut or kept whole
            const double source_seconds = boundary - pause->start + view::seconds_of(pause->current.start);
            const time::MediaTime at = TRY(exact_seconds(source_seconds));
            if (!(pause->current.start < at && at < pause->current.end)) continue;
            moves.commands.push_back(edit::Command{
                edit::Command::SetPauseEdge{pause->segment_id, pause->transcript_id, pause->atom_id, edge, at}});
            moves.pause_ids.push_back(unit->element_id);
        }
    }
    return moves;
}

// The sentences' aliases in the given order, each run of one alias written once.
std::vector<std::string> match_aliases(const std::vector<PhraseMatch>& matches) {
    std::vector<std::string> aliases;
    for (const auto& match : matches)
        if (aliases.empty() || aliases.back() != match.alias) aliases.push_back(match.alias);
    return aliases;
}

// The characters after the last letter or digit of a word ("," of "roses,").
std::string trailing_marks(std::string_view word) {
    const auto chars = utf8::decode(word);
    std::size_t end = chars.size();
    while (end > 0 && !agent::detail::is_alphanumeric(chars[end - 1])) --end;
    return utf8::encode(std::u32string_view(chars).substr(end));
}

bool ends_in_letter_or_digit(std::string_view text) {
    const auto chars = utf8::decode(text);
    return !chars.empty() && agent::detail::is_alphanumeric(chars.back());
}

// The caption text of a match with the `from` words replaced: the words around them stay, and a mark that
// closed the last replaced word closes the replacement. None when the words are not found in the match.
std::optional<std::string> replaced_text(const PhraseMatch& match, const std::vector<std::string>& from_words,
                                         std::string_view to) {
    std::vector<std::string> raw;
    std::vector<std::size_t> keyed;  // positions in raw of the words that normalise to something
    std::vector<std::string> keys;
    for (const auto& word : word_units(match.units))
        for (auto& piece : view::whitespace_words(element_text(word))) {
            if (auto key = view::word_key(piece); !key.empty()) {
                keyed.push_back(raw.size());
                keys.push_back(std::move(key));
            }
            raw.push_back(std::move(piece));
        }
    std::optional<std::size_t> run;
    for (std::size_t at = 0; !run && at + from_words.size() <= keys.size(); ++at)
        if (std::equal(from_words.begin(), from_words.end(), keys.begin() + static_cast<std::ptrdiff_t>(at))) run = at;
    if (!run || from_words.empty()) return std::nullopt;
    const std::size_t first = keyed[*run];
    const std::size_t last = keyed[*run + from_words.size() - 1];

    std::string replacement(tessary::text::trim_white_space(to));
    if (!replacement.empty() && ends_in_letter_or_digit(replacement)) replacement += trailing_marks(raw[last]);
    std::vector<std::string> parts;
    const std::string prefix =
        join(std::vector<std::string>(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(first)), " ");
    const std::string suffix =
        join(std::vector<std::string>(raw.begin() + static_cast<std::ptrdiff_t>(last) + 1, raw.end()), " ");
    for (std::string_view part : {std::string_view(prefix), std::string_view(replacement), std::string_view(suffix)})
        if (!part.empty()) parts.emplace_back(part);
    return join(parts, " ");
}

// The words of the units in runs that no playing pause interrupts, in order.
std::vector<std::vector<WordUnit>> word_runs(const std::vector<view::ViewUnit>& units) {
    std::vector<std::vector<WordUnit>> runs(1);
    for (const auto& unit : units) {
        if (const auto* word = std::get_if<WordUnit>(&unit))
            runs.back().push_back(*word);
        else if (const auto* pause = std::get_if<view::PauseUnit>(&unit);
                 pause && plays(*pause) && !runs.back().empty())
            runs.emplace_back();
    }
    if (runs.back().empty()) runs.pop_back();
    return runs;
}

// Fixes the occurrences of `from` and returns the aliases of the fixed sentences, each once, in order.
std::expected<std::vector<std::string>, std::string> fix_matches(plan::Plan& plan, const view::ProjectView& view,
                                                                 const std::optional<Sentences>& sentences,
                                                                 bool everywhere, std::string_view from,
                                                                 std::string_view to) {
    const std::optional<Sentences> scope = everywhere ? std::nullopt : sentences;
    const auto matches = match_phrase(view, scope, from);
    const std::string place = describe_place(view, scope);
    std::vector<PhraseMatch> chosen;
    if (!scope && !matches.empty())
        chosen = matches;
    else
        chosen.push_back(TRY(choose_occurrence(matches, std::nullopt, from, place)));

    // Every match's correction is decided on the view as it was before any of them, so they are committed
    // together, as one commit per match would leave the plan; a match that cannot be fixed ends the list
    // after the ones before it are committed.
    const auto from_words = phrase_words(from);
    std::vector<std::string> aliases;
    std::vector<edit::Command> commands;
    std::optional<std::string> failure;
    for (const auto& match : chosen) {
        const auto text = replaced_text(match, from_words, to);
        if (!text) {
            failure = "\"" + std::string(from) + "\" isn't in " + place + ", so nothing changed.";
            break;
        }
        // The edit core corrects words that run without a pause between them: a phrase said across a
        // playing pause is refused with the calls that change each part on its own.
        const auto runs = word_runs(match.units);
        if (runs.size() > 1) {
            std::string parts;
            for (const auto& run : runs) {
                std::vector<std::string> said;
                for (const auto& word : run) said.push_back(element_text(word));
                const std::string part = "\"" + match.alias + "\", \"" + join(said, " ") + "\"";
                parts += std::string(parts.empty() ? "" : " and ") +
                         (text->empty() ? "hide_caption(" + part + ")" : "fix(" + part + ", \"...\")");
            }
            failure = "\"" + std::string(from) + "\" is said across a pause in " + match.alias +
                      ", and captions change only where words run without one. Change each part on its own: " + parts +
                      ".";
            break;
        }
        auto command = correction_command(word_units(match.units), *text);
        if (!command) {
            failure = std::move(command).error();
            break;
        }
        commands.push_back(std::move(*command));
        if (std::ranges::find(aliases, match.alias) == aliases.end()) aliases.push_back(match.alias);
    }
    TRY_VOID(plan.commit_each(std::move(commands)));
    if (failure) return std::unexpected(std::move(*failure));
    return aliases;
}

}  // namespace

Outcome cut_whole(plan::Plan& plan, const view::ProjectView& view, const Sentences& sentences,
                  const std::vector<targets::TimeTarget>& time_pieces) {
    EdgeMoves moves = TRY(boundary_edges(plan, view, sentences, time_pieces));
    if (moves.commands.empty()) return cut_sentences(plan, view, sentences);

    const auto named = named_sentences(view, sentences);
    std::vector<std::string> ids;
    for (const auto* sentence : named)
        for (auto& id : live_unit_ids(sentence->units))
            if (std::ranges::find(moves.pause_ids, id) == moves.pause_ids.end()) ids.push_back(std::move(id));
    std::vector<edit::Command> commands;
    if (!ids.empty()) commands.push_back(edit::Command{edit::Command::CutUnits{std::move(ids)}});
    std::ranges::move(moves.commands, std::back_inserter(commands));
    TRY_VOID(plan.commit(std::move(commands)));
    return "Cut " + aliases_of(named) + ".";
}

Outcome cut_phrase(plan::Plan& plan, const view::ProjectView& view, const std::optional<Sentences>& sentences,
                   std::string_view phrase, std::optional<std::uint64_t> nth) {
    const auto matches = match_phrase(view, sentences, phrase);
    const std::string place = describe_place(view, sentences);
    if (!nth && matches.size() >= 2) {
        const auto aliases = match_aliases(matches);
        return std::unexpected("\"" + std::string(phrase) + "\" occurs " + std::to_string(matches.size()) +
                               " times in " + place + ", in " + compact_aliases(aliases) +
                               ". To cut the sentences that say it, cut target \"" + join(aliases, ",") +
                               "\" with no phrase; to cut only these words, name the sentence, add nearby words, "
                               "or pass nth.");
    }
    const PhraseMatch match = TRY(choose_occurrence(matches, nth, phrase, place));
    std::vector<std::string> ids = live_unit_ids(match.units);
    std::ranges::sort(ids);
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    TRY_VOID(plan.commit({edit::Command{edit::Command::CutUnits{std::move(ids)}}}));
    return "Cut \"" + std::string(phrase) + "\" in " + match.alias + ".";
}

Outcome cut_fillers(plan::Plan& plan, const view::ProjectView& view, const std::vector<std::string>& words) {
    std::set<std::string, std::less<>> given;
    for (const auto& word : words)
        if (auto key = view::word_key(word); !key.empty()) given.insert(std::move(key));
    const auto& keys = words.empty() ? default_fillers() : given;
    const auto find = [&](const view::ProjectView& in) { return find_fillers(in, keys); };
    // Kept with the plan's view: a program that calls cut_fillers() again looks through the words once per
    // change of the video.
    std::string memo_key = "fillers";
    for (const auto& key : keys) (memo_key += '\0') += key;
    const auto found = &view == plan.shared_view().get() ? plan.view_memo<std::vector<WordUnit>>(memo_key, find)
                                                         : std::make_shared<const std::vector<WordUnit>>(find(view));
    if (found->empty()) return "No filler words found.";
    std::vector<std::string> ids;
    for (const auto& filler : *found) ids.push_back(filler.element_id);
    TRY_VOID(plan.commit({edit::Command{edit::Command::CutUnits{std::move(ids)}}}));
    return "Cut " + std::to_string(found->size()) + " filler word(s).";
}

Outcome keep_only(plan::Plan& plan, const view::ProjectView& view, const Sentences& sentences) {
    SentenceSet seen = set_of(sentences);
    Sentences others;
    for (const auto* sentence : view::all_sentences(view.clips))
        if (auto key = view::key_of(*sentence); seen.insert(key).second) others.push_back(std::move(key));
    if (others.empty()) return "Nothing else to cut.";
    TRY_VOID(cut_sentences(plan, view, others));
    return "Cut every other sentence.";
}

Outcome restore(plan::Plan& plan, const view::ProjectView& view, const Sentences& sentences) {
    std::vector<edit::Command> commands;
    for (const auto* sentence : named_sentences(view, sentences))
        for (const auto& unit : sentence->units) {
            const auto* cut = std::get_if<view::CutUnit>(&unit);
            // A passage without a cut id is outside what the clip plays, and one omission can show in two
            // sentences: neither may reach the edit core, which refuses an unknown cut.
            if (!cut || cut->cut_id.empty()) continue;
            edit::Command command{edit::Command::RestoreCut{cut->segment_id, cut->cut_id}};
            if (std::ranges::find(commands, command) == commands.end()) commands.push_back(std::move(command));
        }
    if (commands.empty()) return "Nothing was cut there.";
    const std::size_t count = commands.size();
    TRY_VOID(plan.commit(std::move(commands)));
    return "Restored " + std::to_string(count) + " cut passage(s).";
}

Outcome fix(plan::Plan& plan, const view::ProjectView& view, const std::optional<Sentences>& sentences, bool everywhere,
            std::string_view from, std::string_view to) {
    const auto aliases = TRY(fix_matches(plan, view, sentences, everywhere, from, to));
    return "Captions now read \"" + std::string(to) + "\" in " + compact_aliases(aliases) +
           " (the audio is unchanged).";
}

Outcome hide_caption(plan::Plan& plan, const view::ProjectView& view, const std::optional<Sentences>& sentences,
                     bool everywhere, std::string_view phrase) {
    TRY_VOID(fix_matches(plan, view, sentences, everywhere, phrase, ""));
    return "\"" + std::string(phrase) + "\" is hidden from captions and still plays.";
}

}  // namespace tessary::agent::words
