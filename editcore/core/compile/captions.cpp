// Caption cues: the plan's words grouped into short timed captions with a typewriter reveal.

#include "editcore/core/compile/captions.hpp"

#include <algorithm>
#include <cassert>
#include <optional>
#include <set>
#include <unordered_map>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/try.hpp"
#include "editcore/core/compile/detail/stages.hpp"
#include "editcore/core/compile/detail/utf8.hpp"
#include "editcore/core/digest/derive_id.hpp"
#include "editcore/core/text/unicode.hpp"

namespace tessary::compile {

bool ends_with_any(std::string_view text, std::array<char32_t, 3> characters) {
    if (text.empty()) return false;
    std::int32_t last = detail::character_before(text, text.size()).first;
    return std::ranges::any_of(characters, [&](char32_t c) { return static_cast<std::int32_t>(c) == last; });
}

namespace {

bool is_white_space_grapheme(std::string_view grapheme) {
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(grapheme.size());
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(grapheme.data()), i, length, c);
        if (c < 0 || !text::is_white_space(static_cast<char32_t>(c))) return false;
    }
    return !grapheme.empty();
}

}  // namespace

std::vector<std::size_t> token_ends(std::span<const std::string> graphemes) {
    std::vector<std::size_t> ends;
    bool in_token = false;
    for (std::size_t k = 0; k < graphemes.size(); ++k) {
        bool white = is_white_space_grapheme(graphemes[k]);
        if (white && in_token) ends.push_back(k);  // grapheme k (counted from 1) ended the run
        in_token = !white;
    }
    if (in_token) ends.push_back(graphemes.size());
    return ends;
}

}  // namespace tessary::compile

namespace tessary::compile::detail {
namespace {

using time::MediaTime;
using time::TimeRange;
using timeline::Project;

constexpr std::size_t kMaxWordsPerCue = 6;
constexpr std::size_t kMaxCueCharacters = 42;
const MediaTime kMaxGap{1, 4};
const MediaTime kMaxCueLength{3, 1};

bool is_visible(const ProjectedWord& word) { return word.kind == timeline::AtomKind::word && !word.text.empty(); }

// A word's grapheme count and the ends of its white-space-separated runs.
struct WordShape {
    std::size_t graphemes = 0;
    std::vector<std::size_t> token_ends;
};

// Whether a character stands alone whatever surrounds it: the cluster rules join characters only around a carriage
// return, a combining mark or joiner, a prepended or spacing mark, Hangul jamo and regional indicators, none of which
// breaks as "Other", a control or a line feed does.
bool stands_alone(UChar32 c) {
    if (c < 0x80) return c != '\r';
    const auto kind = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
    return kind == U_GCB_OTHER || kind == U_GCB_CONTROL || kind == U_GCB_LF;
}

// A text of characters that each stand alone (almost every transcript word, accented letters and typographic
// quotes included) is one grapheme per character, which spares the segmenter.
WordShape shape_of(std::string_view word) {
    WordShape shape;
    bool in_token = false;
    const auto length = static_cast<std::int32_t>(word.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(word.data()), i, length, c);
        if (c < 0 || !stands_alone(c)) {
            std::vector<std::string> graphemes = text::graphemes(word);
            return {graphemes.size(), token_ends(graphemes)};
        }
        const bool white = text::is_white_space(static_cast<char32_t>(c));
        if (white && in_token) shape.token_ends.push_back(shape.graphemes);  // the character before ended the run
        in_token = !white;
        ++shape.graphemes;
    }
    if (in_token) shape.token_ends.push_back(shape.graphemes);
    return shape;
}

// The reveal steps of one word of a cue: each white-space-separated run of its text appears in turn over
// the word's time, the first at its start. Times that cannot be represented fall back to the start.
void append_reveals(const Placed<ProjectedWord>& word, std::size_t base, const WordShape& shape,
                    std::vector<CaptionReveal>& reveals) {
    const MediaTime start = word.timeline.start;
    if (shape.token_ends.empty()) {
        reveals.push_back({start, static_cast<std::uint32_t>(base + shape.graphemes)});
        return;
    }
    std::optional<MediaTime> step;  // needed from the second run on
    if (shape.token_ends.size() > 1) {
        if (auto length = MediaTime::sub(word.timeline.end, start)) {
            if (auto divided = MediaTime::div(*length, shape.token_ends.size())) step = *divided;
        }
    }
    MediaTime at = start;
    for (std::size_t k = 0; k < shape.token_ends.size(); ++k) {
        if (k > 0) {
            Result<MediaTime> next = step ? MediaTime::add(at, *step) : Result<MediaTime>(start);
            at = next ? *next : start;
        }
        reveals.push_back({at, static_cast<std::uint32_t>(base + shape.token_ends[k])});
    }
}

// The shapes of the word texts met by one caption pass: a transcript says the same words again and again,
// and a text outside plain ASCII needs the grapheme segmenter. Borrows the texts.
class WordShapes {
public:
    const WordShape& of(std::string_view word) {
        auto [entry, made] = m_shapes.try_emplace(word);
        if (made) entry->second = shape_of(word);
        return entry->second;
    }

private:
    std::unordered_map<std::string_view, WordShape> m_shapes;
};

}  // namespace

// One cue of a clip as the plan before held it, whatever overrides then said of it, and the positions in the
// clip of its first and last words. Its times are those of the clip's units as compiled (its range, and each
// reveal's when it has one step), so that a plan placing the clip elsewhere moves them without reading its words.
struct KeptCue {
    CaptionCue cue;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    bool one_step = false;  // each of its words has one reveal, at the word's start
};

// What a clip's words do to the caption grouping when the group is closed at its first word that is not
// hidden (its lead): the cues they close after the lead, and the words of the group still open at its end. The
// words up to the lead and those of the open group are kept as compiled, with the end of the clip's last word, so
// that a clip kept as it was is grouped again without reading its words.
struct ClipCaptions {
    std::vector<KeptCue> cues;
    // The cues as the plan that made this record shows them (hidden ones left out, styled by its project), their
    // times as compiled: shared by the plans after it whose projects style cues alike. None when a cue's reveal has
    // steps inside a word, whose times are worked out again wherever the clip lies.
    std::shared_ptr<const std::vector<CaptionCue>> shown;
    std::vector<std::uint32_t> open;
    std::optional<KeptCue> closing;  // the cue of the open group, when no later word joins it
    // That cue as `shown` holds cues, a run of one (none when hidden): shared by every plan in which the group
    // closes as it is. None when there is no open group or its cue's reveal has steps inside a word.
    std::shared_ptr<const std::vector<CaptionCue>> shown_closing;
    std::vector<ProjectedWord> lead;        // the words up to the lead, the lead last
    std::vector<ProjectedWord> open_words;  // the words at `open`
    MediaTime last_end;                     // of the clip's last word
};

namespace {

class CueBuilder {
public:
    explicit CueBuilder(const Project& project) : m_project(project) {
        for (const timeline::CaptionOverrideView override_ : project.caption_overrides)
            m_overrides.try_emplace(override_.key, override_);  // the first override of a key counts
    }

    // Turns a group of visible words into at most one cue (none when an override hides it), appended to
    // `cues`, and empties the group. While recording, every cue is recorded instead, hidden or not: the clip's
    // cues are appended from its record once it is done.
    void finish(std::vector<Placed<ProjectedWord>>& group, std::vector<CaptionCue>& cues) {
        if (group.empty()) return;
        if (m_recording != nullptr) {
            m_recording->cues.push_back(unstyled(group));
            group.clear();
            return;
        }
        std::string key = cue_id(group);
        if (const timeline::CaptionOverrideView* override_ = override_of(key);
            override_ == nullptr || override_->hidden != true) {
            cues.push_back(styled(unstyled(group, std::move(key)).cue, override_));
        }
        group.clear();
    }

    // The cue of a group of the clip being recorded, whatever overrides say of it, to keep: taken over from the
    // record of the clip's earlier form when one of its cues has the same words.
    [[nodiscard]] KeptCue unstyled(const std::vector<Placed<ProjectedWord>>& group) {
        if (const KeptCue* before = earlier_cue(group))
            return as_compiled(KeptCue{before->cue, position(group.front()), position(group.back()), true}, group);
        return as_compiled(unstyled(group, cue_id(group)), group);
    }

    // While a clip is recorded, the record of its earlier form (may be nullptr) and that form's words, whose cues
    // are taken over for groups of the same words.
    void take_from(const ClipCaptions* earlier, std::span<const ProjectedWord> words) {
        m_earlier = earlier;
        m_earlier_words = words;
        m_next_earlier = 0;
    }

    // Appends a kept cue whose words are now `words` (the clip's), as finish would make it.
    void append_kept(const KeptCue& kept, const PieceView<ProjectedWord>& words, std::vector<CaptionCue>& cues) {
        const timeline::CaptionOverrideView* override_ = override_of(kept.cue.id);
        if (override_ != nullptr && override_->hidden == true) return;
        const PlanPiece& piece = words.piece();
        CaptionCue cue{
            .id = kept.cue.id,
            .text = kept.cue.text,
            .timeline = piece.place(kept.cue.timeline, m_shift),
            .reveals = {},
        };
        if (kept.one_step) {
            cue.reveals = kept.cue.reveals;
            for (CaptionReveal& reveal : cue.reveals) reveal.at = piece.place(reveal.at, m_shift);
        } else {
            std::size_t base = 0;
            for (std::uint32_t i = kept.first; i <= kept.last; ++i) {
                const Placed<ProjectedWord> word = words[i];
                if (!is_visible(*word)) continue;
                const WordShape& shape = m_shapes.of(word->text);
                append_reveals(word, base, shape, cue.reveals);
                base += shape.graphemes + 1;
            }
        }
        cues.push_back(styled(std::move(cue), override_));
    }

    // The cues of `kept` as this project shows them, times as compiled; none unless each has one reveal per word.
    [[nodiscard]] std::shared_ptr<const std::vector<CaptionCue>> shown(std::span<const KeptCue> kept) const {
        if (!std::ranges::all_of(kept, &KeptCue::one_step)) return nullptr;
        auto cues = std::make_shared<std::vector<CaptionCue>>();
        cues->reserve(kept.size());
        for (const KeptCue& cue : kept) {
            const timeline::CaptionOverrideView* override_ = override_of(cue.cue.id);
            if (override_ != nullptr && override_->hidden == true) continue;
            cues->push_back(styled(cue.cue, override_));
        }
        return cues;
    }

    // Gives `captions` its cues as this project shows them.
    void show(ClipCaptions& captions) const {
        captions.shown = shown(captions.cues);
        captions.shown_closing = captions.closing ? shown(std::span(&*captions.closing, 1)) : nullptr;
    }

    // From now on every cue is also recorded in `into`, its words counted from `words` (the clip's first).
    void record(ClipCaptions* into, const ProjectedWord* words) {
        m_recording = into;
        m_recorded_from = words;
    }

    // The word's position in the clip being recorded (any number when none is).
    [[nodiscard]] std::uint32_t position(const Placed<ProjectedWord>& word) const {
        return m_recorded_from == nullptr ? 0 : static_cast<std::uint32_t>(word.unit - m_recorded_from);
    }

private:
    // Whether `cue`, of the earlier form's words, is the cue of `group` but for its times: its visible words are the
    // group's units (by id, which tells their occurrence, transcript, atoms and the part played) with the same
    // texts, and each has one reveal, at its start. Its id and text are then what this group's would be.
    [[nodiscard]] bool same_words(const KeptCue& cue, const std::vector<Placed<ProjectedWord>>& group) const {
        if (!cue.one_step || cue.first > cue.last || cue.last >= m_earlier_words.size()) return false;
        std::size_t k = 0;
        for (std::uint32_t i = cue.first; i <= cue.last; ++i) {
            const ProjectedWord& word = m_earlier_words[i];
            if (!is_visible(word)) continue;
            if (k == group.size() || word.id != group[k]->id || word.text != group[k]->text) return false;
            ++k;
        }
        return k == group.size();
    }

    // The cue of the earlier form with the words of `group`, or nullptr. The groups of a clip come in source order,
    // as the earlier form's cues do: the cues whose first word starts before the group's are passed for good.
    const KeptCue* earlier_cue(const std::vector<Placed<ProjectedWord>>& group) {
        if (m_earlier == nullptr) return nullptr;
        const std::vector<KeptCue>& kept = m_earlier->cues;
        const MediaTime start = group.front()->source.start;
        while (m_next_earlier < kept.size() && kept[m_next_earlier].first < m_earlier_words.size() &&
               m_earlier_words[kept[m_next_earlier].first].source.start < start)
            ++m_next_earlier;
        if (m_next_earlier < kept.size() && same_words(kept[m_next_earlier], group)) return &kept[m_next_earlier];
        if (m_earlier->closing && same_words(*m_earlier->closing, group)) return &*m_earlier->closing;
        return nullptr;
    }

    // A cue of `group` to keep, with the times of the words as compiled: its range, and each reveal's when each
    // word has one (at the word's start; every word of a group shows).
    static KeptCue as_compiled(KeptCue made, const std::vector<Placed<ProjectedWord>>& group) {
        made.cue.timeline = {group.front()->timeline.start, group.back()->timeline.end};
        if (made.one_step) {
            assert(made.cue.reveals.size() == group.size());
            for (std::size_t k = 0; k < group.size(); ++k) made.cue.reveals[k].at = group[k]->timeline.start;
        }
        return made;
    }

    KeptCue unstyled(const std::vector<Placed<ProjectedWord>>& group, std::string id) const {
        const Placed<ProjectedWord>& first = group.front();
        const Placed<ProjectedWord>& last = group.back();
        KeptCue made{CaptionCue{
                         .id = std::move(id),
                         .text = {},
                         .timeline = {first.timeline.start, last.timeline.end},
                         .reveals = {},
                     },
                     position(first), position(last), true};
        std::size_t base = 0;
        for (const Placed<ProjectedWord>& word : group) {
            if (word.unit != group.front().unit) made.cue.text.push_back(' ');
            made.cue.text += word->text;
            const WordShape& shape = m_shapes.of(word->text);
            append_reveals(word, base, shape, made.cue.reveals);
            made.one_step = made.one_step && shape.token_ends.size() <= 1;
            base += shape.graphemes + 1;
        }
        return made;
    }

    // The cue's id: derived from the occurrence, the transcript, the atoms joined by U+0000 and, when a word
    // plays in part, the word ids joined alike; fed here as derive_id frames them.
    static std::string cue_id(const std::vector<Placed<ProjectedWord>>& group) {
        const ProjectedWord& first = *group.front();
        bool any_partial = false;
        std::size_t atoms_length = 0;
        std::size_t atom_count = 0;
        std::size_t words_length = group.size() - 1;
        for (const Placed<ProjectedWord>& word : group) {
            for (const std::string& atom_id : word->atom_ids) atoms_length += atom_id.size();
            atom_count += word->atom_ids.size();
            words_length += word->id.size();
            any_partial = any_partial || word->partial;
        }
        edit::IdHasher hasher;
        hasher.part(first.occurrence_id);
        hasher.part(first.transcript_id);
        hasher.part_length(atoms_length + (atom_count > 0 ? atom_count - 1 : 0));
        bool first_atom = true;
        for (const Placed<ProjectedWord>& word : group) {
            for (const std::string& atom_id : word->atom_ids) {
                if (!first_atom) hasher.bytes(std::string_view("\0", 1));
                first_atom = false;
                hasher.bytes(atom_id);
            }
        }
        hasher.part_length(any_partial ? words_length : 0);
        if (any_partial) {
            for (const Placed<ProjectedWord>& word : group) {
                if (word.unit != group.front().unit) hasher.bytes(std::string_view("\0", 1));
                hasher.bytes(word->id);
            }
        }
        return hasher.finish("caption");
    }

    const timeline::CaptionOverrideView* override_of(std::string_view key) const {
        if (m_overrides.empty()) return nullptr;  // spares hashing every id
        auto found = m_overrides.find(key);
        return found == m_overrides.end() ? nullptr : &found->second;
    }

    // The cue placed and sized by the project's settings and its override.
    CaptionCue styled(CaptionCue cue, const timeline::CaptionOverrideView* override_) const {
        const timeline::CaptionSettings& settings = m_project.caption_settings;
        cue.x = override_ != nullptr && override_->x ? *override_->x : settings.x;
        cue.y = override_ != nullptr && override_->y ? *override_->y : settings.y;
        cue.font_size = std::min(settings.font_size,
                                 static_cast<double>(std::max(m_project.output.width, m_project.output.height)));
        cue.max_width = settings.max_width;
        return cue;
    }

    const Project& m_project;
    std::unordered_map<std::string_view, timeline::CaptionOverrideView> m_overrides;
    mutable WordShapes m_shapes;
    time::TimeShift m_shift;  // places the times of kept cues
    ClipCaptions* m_recording = nullptr;
    const ProjectedWord* m_recorded_from = nullptr;
    const ClipCaptions* m_earlier = nullptr;
    std::span<const ProjectedWord> m_earlier_words;
    std::size_t m_next_earlier = 0;  // the first of the earlier form's cues not passed
};

// The cues of a plan as they are made: those made for this plan alone, gathered until a run shared with other plans
// comes between them.
struct CueRuns {
    std::vector<CaptionCue> loose;
    PlanRecords<CaptionCue> runs;

    void flush() {
        if (loose.empty()) return;
        runs.append(std::exchange(loose, {}));
    }
    // Appends cues shared with other plans, with the times of the clip's units as compiled, where `piece` lies.
    void share(std::shared_ptr<const std::vector<CaptionCue>> cues, const PlanPiece& piece) {
        if (cues == nullptr || cues->empty()) return;
        flush();
        runs.append(std::move(cues), RecordPlace{piece.units->origin(), piece.start});
    }
};

// The grouping of words into cues, one word at a time.
class Grouping {
public:
    Grouping(const Project& project, CueBuilder& builder, CueRuns& cues) : m_builder(builder), m_cues(cues) {
        for (const timeline::CaptionBreakView caption_break : project.caption_breaks)
            m_breaks.emplace(caption_break.transcript_id, caption_break.atom_id);
    }

    // Takes the next word: it closes the open group or joins it. time_overflow from the timed conditions.
    Result<void> add(const Placed<ProjectedWord>& word) {
        place_resumed();
        m_resumed = nullptr;
        if (word->kind == timeline::AtomKind::pause) {
            close();
            return ok();
        }
        if (!is_visible(*word)) {
            if (!m_group.empty()) {
                m_hidden_mark = word.timeline.end;
                m_has_hidden_mark = true;
            }
            return ok();
        }
        const std::size_t characters = text::scalar_count(word->text);
        if (!m_group.empty()) {
            const Placed<ProjectedWord>& last = m_group.back();
            const bool same_occurrence = last->occurrence_id == word->occurrence_id;
            // The timed conditions are computed for every word that meets a group, so an unrepresentable
            // time fails the compilation whichever condition decides.
            bool rearranged = false;
            MediaTime timeline_gap;  // from the last word of the group, when of the same occurrence
            if (same_occurrence) {
                MediaTime source_gap = TRY(MediaTime::sub(word->source.start, last->source.end));
                timeline_gap = TRY(MediaTime::sub(word.timeline.start, last.timeline.end));
                rearranged = source_gap != timeline_gap;
            }
            MediaTime gap =
                same_occurrence && !m_has_hidden_mark
                    ? timeline_gap
                    : TRY(MediaTime::sub(word.timeline.start, m_has_hidden_mark ? m_hidden_mark : last.timeline.end));
            MediaTime length = TRY(MediaTime::sub(word.timeline.end, m_group.front().timeline.start));
            const bool forced =
                !word->atom_ids.empty() && m_breaks.contains({word->transcript_id, word->atom_ids.front()});
            const bool new_cue = forced || !same_occurrence || last->transcript_id != word->transcript_id ||
                                 last->partial || word->partial || ends_with_any(last->text, {U'.', U'!', U'?'}) ||
                                 rearranged || kMaxGap < gap || m_group.size() >= kMaxWordsPerCue ||
                                 m_group_characters + m_group.size() + characters > kMaxCueCharacters ||
                                 kMaxCueLength < length;
            if (new_cue) close();
        }
        m_group.push_back(word);
        m_group_characters += characters;
        m_has_hidden_mark = false;
        m_closing = nullptr;  // the group a kept clip left open grew, or was closed
        return ok();
    }

    // Takes a word of a clip as compiled, placed where `piece` places the clip's units.
    Result<void> add(const ProjectedWord& word, const PlanPiece& piece) {
        return add(Placed<ProjectedWord>{&word, piece.place(word.timeline, m_shift)});
    }
    // Takes word `index` of a clip's `words`.
    Result<void> add(const PieceView<ProjectedWord>& words, std::size_t index) {
        return add(words.compiled()[index], words.piece());
    }

    // Turns the open group into its cue: the one kept for it when it is the group a kept clip left open.
    void close() {
        if (m_closing != nullptr) {
            if (m_closing->shown_closing != nullptr) {
                m_cues.share(m_closing->shown_closing, m_closing_words.piece());
            } else {
                m_builder.append_kept(*m_closing->closing, m_closing_words, m_cues.loose);
            }
        } else {
            m_builder.finish(m_group, m_cues.loose);
        }
        m_group.clear();
        m_closing = nullptr;
        m_resumed = nullptr;
        m_group_characters = 0;
        m_has_hidden_mark = false;
    }

    // Whether `word`, just taken, left nothing of the groups before it open: it was a pause, or it opened a
    // group of its own.
    [[nodiscard]] bool opened_fresh(const ProjectedWord& word) const {
        return word.kind == timeline::AtomKind::pause || (m_group.size() == 1 && m_group.front().unit == &word);
    }

    // Records in `into` the group the clip being recorded leaves open, and its cue.
    void record_open(ClipCaptions& into, CueBuilder& builder) const {
        into.open.reserve(m_group.size());
        into.open_words.reserve(m_group.size());
        for (const Placed<ProjectedWord>& word : m_group) {
            into.open.push_back(builder.position(word));
            into.open_words.push_back(*word);
        }
        if (!m_group.empty()) into.closing = builder.unstyled(m_group);
    }

    // The state the grouping is in after the words of a clip (`words`) kept as `kept`, once its lead closed
    // every group before it. Its open group's words are placed when a word meets them.
    void resume(const PieceView<ProjectedWord>& words, std::shared_ptr<const ClipCaptions> kept) {
        m_group.clear();
        m_group_characters = 0;
        m_has_hidden_mark = false;
        m_closing = kept->closing ? kept.get() : nullptr;
        m_closing_words = words;
        m_resumed = std::move(kept);
        m_resumed_words = words;
        m_placed = false;
    }

    // The record resume() left the grouping as, until the next word or a clip without words; none otherwise.
    [[nodiscard]] const std::shared_ptr<const ClipCaptions>& resumed() const { return m_resumed; }
    // Passes a clip without words. The clip after it lies further from the record resumed from than where the two
    // met in another plan, so what its lead did there no longer tells what it does here.
    void pass_clip_without_words() {
        place_resumed();
        m_resumed = nullptr;
    }

private:
    // Places the open group of the record resumed from, once.
    void place_resumed() {
        if (m_resumed == nullptr || m_placed) return;
        m_placed = true;
        const ClipCaptions& kept = *m_resumed;
        const PlanPiece& piece = m_resumed_words.piece();
        for (const ProjectedWord& word : kept.open_words) {
            m_group.push_back(Placed<ProjectedWord>{&word, piece.place(word.timeline, m_shift)});
            m_group_characters += text::scalar_count(word.text);
        }
        // Every word after the open group's last is hidden: the last of them marks the gap.
        const std::vector<std::uint32_t>& open = kept.open;
        m_has_hidden_mark = !open.empty() && open.back() + 1 < m_resumed_words.size();
        if (m_has_hidden_mark) m_hidden_mark = piece.place(kept.last_end, m_shift);
    }

    CueBuilder& m_builder;
    CueRuns& m_cues;
    std::set<std::pair<std::string_view, std::string_view>> m_breaks;
    std::vector<Placed<ProjectedWord>> m_group;
    std::size_t m_group_characters = 0;  // scalar values of the group's texts
    // The end of the last hidden word met since the last word joined the group, when `m_has_hidden_mark`.
    MediaTime m_hidden_mark;
    bool m_has_hidden_mark = false;
    // The record whose kept cue is the open group's while the group is the one its clip (words from
    // `m_closing_words`) left.
    const ClipCaptions* m_closing = nullptr;
    PieceView<ProjectedWord> m_closing_words;
    // The record resume() left the grouping as, until the next word, and whether its open group is in `m_group`.
    std::shared_ptr<const ClipCaptions> m_resumed;
    PieceView<ProjectedWord> m_resumed_words;
    bool m_placed = false;
    time::TimeShift m_shift;  // places the resumed words
};

// Appends the cues `kept` holds of a clip's words (`words`) after its lead: shared when they can be, made again from
// the record otherwise.
void append_cues(const ClipCaptions& kept, const PieceView<ProjectedWord>& words, CueBuilder& builder, CueRuns& cues) {
    if (kept.shown != nullptr) {
        cues.share(kept.shown, words.piece());
    } else {
        for (const KeptCue& cue : kept.cues) builder.append_kept(cue, words, cues.loose);
    }
}

// The cues of one clip's words, taken over from the plan before where its lead closes every group before it; the
// cues the plan before showed of them are shared when `same_style` says this project styles cues as its did.
// `earlier` is what the plan before kept of the clip, when the clip is kept.
Result<void> clip_captions(const ClipUnits& clip, const PieceView<ProjectedWord>& words,
                           const KeptClipCaptions* earlier, const ClipCaptions* earlier_form, bool same_style,
                           CueBuilder& builder, Grouping& grouping, CueRuns& cues, PassMemo* next) {
    if (words.size() == 0) grouping.pass_clip_without_words();
    // The record of the clip just before, when the grouping is as that clip left it.
    std::shared_ptr<const ClipCaptions> before = grouping.resumed();
    auto keep = [&](std::shared_ptr<const ClipCaptions> captions, bool opened) {
        if (next != nullptr)
            next->captions.push_back({clip.id, std::move(captions), opened ? std::move(before) : nullptr});
    };
    std::shared_ptr<const ClipCaptions> kept = earlier == nullptr ? nullptr : earlier->captions;
    if (kept != nullptr) {
        if (before != nullptr && earlier->opened_after == before) {
            grouping.close();  // the lead closes the group the clip before left open, as it did after it before
        } else {
            // The clip's words are those kept: its lead words are read from the memo, the others not at all unless
            // the lead joins a group of the clips before.
            const PlanPiece& piece = words.piece();
            assert(!kept->lead.empty() && "a clip's captions are kept only when it has a lead");
            for (const ProjectedWord& word : kept->lead) TRY_VOID(grouping.add(word, piece));
            if (!grouping.opened_fresh(kept->lead.back())) {
                for (std::size_t i = kept->lead.size(); i < words.size(); ++i) TRY_VOID(grouping.add(words, i));
                keep(nullptr, false);
                return ok();  // the clip's groups depend on the clips before it: nothing is kept of them
            }
        }
        if (!same_style && (kept->shown != nullptr || kept->shown_closing != nullptr)) {
            // Shown as this project styles them, from now on.
            auto restyled = std::make_shared<ClipCaptions>(*kept);
            builder.show(*restyled);
            kept = std::move(restyled);
        }
        append_cues(*kept, words, builder, cues);
        grouping.resume(words, kept);
        keep(std::move(kept), true);
        return ok();
    }
    const std::span<const ProjectedWord> compiled = words.compiled();
    const auto lead = static_cast<std::size_t>(std::ranges::find_if(compiled,
                                                                    [](const ProjectedWord& word) {
                                                                        return word.kind == timeline::AtomKind::pause ||
                                                                               is_visible(word);
                                                                    }) -
                                               compiled.begin());
    for (std::size_t i = 0; i < words.size() && i <= lead; ++i) TRY_VOID(grouping.add(words, i));
    if (lead == words.size() || !grouping.opened_fresh(compiled[lead])) {
        for (std::size_t i = lead == words.size() ? lead : lead + 1; i < words.size(); ++i)
            TRY_VOID(grouping.add(words, i));
        keep(nullptr, false);
        return ok();  // the clip's groups depend on the clips before it: nothing is kept of them
    }
    auto made = std::make_shared<ClipCaptions>();
    if (next != nullptr) {
        builder.record(made.get(), compiled.data());
        builder.take_from(earlier_form, clip.earlier_words);
    }
    for (std::size_t i = lead + 1; i < words.size(); ++i) TRY_VOID(grouping.add(words, i));
    if (next == nullptr) return ok();
    grouping.record_open(*made, builder);  // its words counted from the clip's first, as the cues' are
    builder.record(nullptr, nullptr);
    builder.take_from(nullptr, {});
    made->lead.assign(compiled.begin(), compiled.begin() + static_cast<std::ptrdiff_t>(lead) + 1);
    made->last_end = compiled.back().timeline.end;
    builder.show(*made);
    append_cues(*made, words, builder, cues);  // the cues the words after the lead closed
    // The clip's open group closes as the record says, its cue shared, where the group is the one it left.
    grouping.resume(words, made);
    keep(std::move(made), true);
    return ok();
}

// Whether two projects style the same cues alike: the caption settings, the output's size and the overrides.
bool same_style(const Project& a, const Project& b) {
    return a.caption_settings == b.caption_settings && a.output.width == b.output.width &&
           a.output.height == b.output.height && a.caption_overrides == b.caption_overrides;
}

}  // namespace

Result<PlanRecords<CaptionCue>> build_captions(const Project& project, const RenderPlan& plan, const PassReuse* reuse,
                                               PassMemo* next) {
    CueRuns cues;
    if (!project.caption_settings.enabled) return std::move(cues.runs);
    CueBuilder builder(project);
    Grouping grouping(project, builder, cues);
    if (reuse == nullptr) {
        for (const Placed<ProjectedWord> word : plan.words()) TRY_VOID(grouping.add(word));
    } else {
        // Cues end where the breaks say, so a change of breaks leaves nothing to reuse.
        const PassMemo* memo =
            reuse->previous_project != nullptr && reuse->previous_project->caption_breaks == project.caption_breaks
                ? reuse->previous
                : nullptr;
        EarlierClips<KeptClipCaptions> earlier(memo == nullptr ? nullptr : &memo->captions);
        const bool styled_alike = memo != nullptr && same_style(*reuse->previous_project, project);
        // A kept clip's cues, its open group's cue, and the cues made for this plan alone after it.
        cues.runs.reserve_runs(3 * reuse->clips.size() + 1);
        if (next != nullptr) next->captions.reserve(reuse->clips.size());
        for (std::size_t i = 0; i < reuse->clips.size(); ++i) {
            const ClipUnits& clip = reuse->clips[i];
            // A clip compiled again from its earlier form takes over the cues of that form's words it still has.
            const KeptClipCaptions* found =
                clip.kept || !clip.earlier_words.empty() ? earlier.find(clip.id, i) : nullptr;
            const ClipCaptions* earlier_form = found == nullptr || clip.kept ? nullptr : found->captions.get();
            TRY_VOID(clip_captions(clip, PieceView<ProjectedWord>(plan.pieces[i]), clip.kept ? found : nullptr,
                                   earlier_form, styled_alike, builder, grouping, cues, next));
        }
    }
    grouping.close();
    cues.flush();
    return std::move(cues.runs);
}

}  // namespace tessary::compile::detail
