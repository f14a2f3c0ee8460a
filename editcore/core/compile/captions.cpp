// Caption cues: the plan's words grouped into short timed captions with a typewriter reveal.

#include "editcore/core/compile/captions.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>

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

// A word's grapheme count and the ends of its white-space-separated runs. Plain ASCII without a carriage
// return (almost every transcript word) is one grapheme per byte, which spares the segmenter.
struct WordShape {
    std::size_t graphemes = 0;
    std::vector<std::size_t> token_ends;
};

WordShape shape_of(std::string_view word) {
    bool plain = std::ranges::all_of(word, [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; });
    if (!plain) {
        std::vector<std::string> graphemes = text::graphemes(word);
        return {graphemes.size(), token_ends(graphemes)};
    }
    WordShape shape{word.size(), {}};
    auto white = [](char c) { return c == ' ' || (c >= '\t' && c <= '\f'); };  // White_Space within ASCII
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (!white(word[k]) && (k + 1 == word.size() || white(word[k + 1]))) shape.token_ends.push_back(k + 1);
    }
    return shape;
}

// The reveal steps of one word of a cue: each white-space-separated run of its text appears in turn over
// the word's time, the first at its start. Times that cannot be represented fall back to the start.
void append_reveals(const ProjectedWord& word, std::size_t base, const WordShape& shape,
                    std::vector<CaptionReveal>& reveals) {
    const MediaTime start = word.timeline.start;
    if (shape.token_ends.empty()) {
        reveals.push_back({start, static_cast<std::uint32_t>(base + shape.graphemes)});
        return;
    }
    std::optional<MediaTime> step;
    if (auto length = MediaTime::sub(word.timeline.end, start)) {
        if (auto divided = MediaTime::div(*length, shape.token_ends.size())) step = *divided;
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

class CueBuilder {
public:
    explicit CueBuilder(const Project& project) : m_project(project) {
        for (const timeline::CaptionOverride& override_ : project.caption_overrides)
            m_overrides.try_emplace(override_.key, &override_);  // the first override of a key counts
    }

    // Turns a group of visible words into at most one cue (none when an override hides it), appended to
    // `cues`, and empties the group.
    void finish(std::vector<const ProjectedWord*>& group, std::vector<CaptionCue>& cues) {
        if (group.empty()) return;
        const ProjectedWord& first = *group.front();
        const ProjectedWord& last = *group.back();
        std::string atoms, words;
        bool any_partial = false;
        bool first_atom = true;
        for (const ProjectedWord* word : group) {
            for (const std::string& atom_id : word->atom_ids) {
                if (!first_atom) atoms.push_back('\0');
                first_atom = false;
                atoms += atom_id;
            }
            if (word != group.front()) words.push_back('\0');
            words += word->id;
            any_partial = any_partial || word->partial;
        }
        std::string key = edit::derive_id(
            "caption", {first.occurrence_id, first.transcript_id, atoms, any_partial ? std::string_view(words) : ""});
        auto found = m_overrides.find(key);
        const timeline::CaptionOverride* override_ = found == m_overrides.end() ? nullptr : found->second;
        if (override_ != nullptr && override_->hidden == true) {
            group.clear();
            return;
        }
        const timeline::CaptionSettings& settings = m_project.caption_settings;
        CaptionCue cue{
            .id = std::move(key),
            .text = {},
            .timeline = {first.timeline.start, last.timeline.end},
            .x = override_ != nullptr && override_->x ? *override_->x : settings.x,
            .y = override_ != nullptr && override_->y ? *override_->y : settings.y,
            .font_size = std::min(settings.font_size,
                                  static_cast<double>(std::max(m_project.output.width, m_project.output.height))),
            .max_width = settings.max_width,
            .reveals = {},
        };
        std::size_t base = 0;
        for (const ProjectedWord* word : group) {
            if (word != group.front()) cue.text.push_back(' ');
            cue.text += word->text;
            const WordShape& shape = m_shapes.of(word->text);
            append_reveals(*word, base, shape, cue.reveals);
            base += shape.graphemes + 1;
        }
        cues.push_back(std::move(cue));
        group.clear();
    }

private:
    const Project& m_project;
    std::unordered_map<std::string_view, const timeline::CaptionOverride*> m_overrides;
    WordShapes m_shapes;
};

}  // namespace

Result<std::vector<CaptionCue>> build_captions(const Project& project, std::span<const ProjectedWord> words) {
    std::vector<CaptionCue> cues;
    if (!project.caption_settings.enabled) return cues;
    std::set<std::pair<std::string_view, std::string_view>> breaks;
    for (const timeline::CaptionBreak& caption_break : project.caption_breaks)
        breaks.emplace(caption_break.transcript_id, caption_break.atom_id);
    CueBuilder builder(project);

    std::vector<const ProjectedWord*> group;
    std::size_t group_characters = 0;  // scalar values of the group's texts
    // The end of the last hidden word met since the last word joined the group, when `has_hidden_mark`.
    MediaTime hidden_mark;
    bool has_hidden_mark = false;
    for (const ProjectedWord& word : words) {
        if (word.kind == timeline::AtomKind::pause) {
            builder.finish(group, cues);
            group_characters = 0;
            has_hidden_mark = false;
            continue;
        }
        if (!is_visible(word)) {
            if (!group.empty()) {
                hidden_mark = word.timeline.end;
                has_hidden_mark = true;
            }
            continue;
        }
        const std::size_t characters = text::scalar_count(word.text);
        if (!group.empty()) {
            const ProjectedWord& last = *group.back();
            const bool same_occurrence = last.occurrence_id == word.occurrence_id;
            // The timed conditions are computed for every word that meets a group, so an unrepresentable
            // time fails the compilation whichever condition decides.
            bool rearranged = false;
            if (same_occurrence) {
                MediaTime source_gap = TRY(MediaTime::sub(word.source.start, last.source.end));
                MediaTime timeline_gap = TRY(MediaTime::sub(word.timeline.start, last.timeline.end));
                rearranged = source_gap != timeline_gap;
            }
            MediaTime gap = TRY(MediaTime::sub(word.timeline.start, has_hidden_mark ? hidden_mark : last.timeline.end));
            MediaTime length = TRY(MediaTime::sub(word.timeline.end, group.front()->timeline.start));
            const bool forced = !word.atom_ids.empty() && breaks.contains({word.transcript_id, word.atom_ids.front()});
            const bool new_cue = forced || !same_occurrence || last.transcript_id != word.transcript_id ||
                                 last.partial || word.partial || ends_with_any(last.text, {U'.', U'!', U'?'}) ||
                                 rearranged || kMaxGap < gap || group.size() >= kMaxWordsPerCue ||
                                 group_characters + group.size() + characters > kMaxCueCharacters ||
                                 kMaxCueLength < length;
            if (new_cue) {
                builder.finish(group, cues);
                group_characters = 0;
            }
        }
        group.push_back(&word);
        group_characters += characters;
        has_hidden_mark = false;
    }
    builder.finish(group, cues);
    return cues;
}

}  // namespace tessary::compile::detail
