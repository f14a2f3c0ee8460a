/*
 * Decides which recognised words stay, using sound-classifier windows as evidence that someone
 * spoke. The driver is filter: it scores each word's onset, cuts the words into segments, drops
 * filler segments and words without speech, then cuts repeated runs and finally repairs sentence
 * marks. That order matters, since the repeat search sees just the words that survived the earlier
 * drops and the mark repair needs the final set. Filler and repeat comparisons go through
 * normalized, so case and punctuation play no part in them. Apart from the filler phrase table,
 * built on first use, no state outlives a call.
 */
#include "speech-helper/speech_evidence_guard.hpp"

#include "TessaryMedia/metadata_text.hpp"
#include "base/utf8.hpp"
#include "speech-helper/detail/unicode_text.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace tessary::speech_helper::SpeechEvidenceGuard {
namespace {

// Phrases 42 and 43 name a volunteer subtitling community's web domain and a transcription service.
constexpr std::array<std::string_view, 43> kFillerPhrases = {"you",
                                                             "thank you",
                                                             "thank you very much",
                                                             "thank you so much",
                                                             "thanks",
                                                             "thank you all",
                                                             "thanks for watching",
                                                             "thank you for watching",
                                                             "thanks for listening",
                                                             "thank you for listening",
                                                             "thank you mr speaker",
                                                             "mr speaker",
                                                             "thank you mr president",
                                                             "please subscribe",
                                                             "subscribe",
                                                             "like and subscribe",
                                                             "don't forget to subscribe",
                                                             "subscribe to my channel",
                                                             "please like and subscribe",
                                                             "see you next time",
                                                             "see you in the next video",
                                                             "i'll see you next time",
                                                             "see you later",
                                                             "bye",
                                                             "bye bye",
                                                             "goodbye",
                                                             "the end",
                                                             "music",
                                                             "applause",
                                                             "laughter",
                                                             "silence",
                                                             "sigh",
                                                             "inaudible",
                                                             "blank audio",
                                                             "so",
                                                             "oh",
                                                             "uh",
                                                             "um",
                                                             "hmm",
                                                             "mm",
                                                             "ah",
                                                             "subtitles by the amara org community",
                                                             "transcription by rev"};

// Compared with a whole lower-cased word, dot included, so "Dr." neither ends a segment nor hands
// its dot on when it is dropped.
constexpr std::array<std::string_view, 7> kHonorifics = {"mr.", "mrs.", "ms.", "dr.", "st.", "vs.", "prof."};

// Built once on first use (a function-local static is initialised exactly once, from any thread).
const std::vector<std::vector<std::string>>& fillerPhrases() {
    // The phrases must be spelled as normalized would give them, in lower case with apostrophes as
    // the only punctuation, because isFillerSequence compares token by token.
    static const std::vector<std::vector<std::string>> phrases = [] {
        std::vector<std::vector<std::string>> out;
        for (std::string_view phrase : kFillerPhrases) {
            std::vector<std::string> words;
            std::size_t at = 0;
            // For "thank you", at goes 0, 6, 10: find gives 5 for the first word, then npos, which
            // min turns into the length 9 so that the last word is taken too.
            while (at <= phrase.size()) {
                const std::size_t space = std::min(phrase.find(' ', at), phrase.size());
                if (space > at) words.emplace_back(phrase.substr(at, space - at));
                at = space + 1;
            }
            out.push_back(std::move(words));
        }
        return out;
    }();
    return phrases;
}

bool is_sentence_mark(char32_t c) { return c == U'.' || c == U'?' || c == U'!' || c == U'\u2026'; }
bool isClosing(char32_t c) { return c == U'"' || c == U'\'' || c == U')' || c == U'\u201D' || c == U'\u2019'; }
bool is_trailing_separator(char32_t c) {
    return c == U',' || c == U';' || c == U':' || c == U'-' || c == U'\u2013' || c == U'\u2014';
}
// The space separators and tab: horizontal white space, no newlines.
bool is_horizontal_space(char32_t c) { return c == U'\t' || detail::is_space_separator(c); }

// Trims both ends. When every character matches, first meets last and the result is empty.
std::u32string trimmed(std::u32string text, bool (*trim)(char32_t)) {
    std::size_t first = 0, last = text.size();
    while (first < last && trim(text[first])) ++first;
    while (last > first && trim(text[last - 1])) --last;
    return text.substr(first, last - first);
}

bool is_honorific(std::string_view text) {
    const std::string key =
        media::lowercased_text(tessary::utf8::encode(trimmed(tessary::utf8::decode(text), is_horizontal_space)));
    return std::find(kHonorifics.begin(), kHonorifics.end(), key) != kHonorifics.end();
}

// The honorific test is needed because sentenceEnd alone would accept the dot of "Mr." and split a
// name from its title.
bool endsSentence(std::string_view text) { return !is_honorific(text) && sentenceEnd(text).has_value(); }

std::string joined(const std::vector<std::string>& tokens) {
    std::string out;
    for (const std::string& token : tokens) {
        if (!out.empty()) out += ' ';
        out += token;
    }
    return out;
}

}  // namespace

std::string_view rawValue(Reason reason) {
    switch (reason) {
    case Reason::noSpeech: return "noSpeech";
    case Reason::filler: return "filler";
    case Reason::repeated: return "repeated";
    }
    return "";
}

// Matches exactly and with case; an unknown string gives none. A new Reason must be added to this
// list as well as to rawValue.
std::optional<Reason> reasonFromRawValue(std::string_view raw) {
    for (Reason reason : {Reason::noSpeech, Reason::filler, Reason::repeated})
        if (rawValue(reason) == raw) return reason;
    return std::nullopt;
}

std::int64_t Outcome::count(Reason reason) const {
    return std::count_if(dropped.begin(), dropped.end(), [&](const auto& entry) { return entry.second == reason; });
}

// Each dropped index holds one reason, so the three counts add up to the number of dropped words.
// Moved sentence marks are not reported.
platform::JsonValue Outcome::json() const {
    return platform::JsonValue::Object{
        {"policy", std::string(policy)},          {"available", available},
        {"noSpeechRule", dropsNoSpeech},          {"droppedNoSpeech", count(Reason::noSpeech)},
        {"droppedFiller", count(Reason::filler)}, {"droppedRepeated", count(Reason::repeated)}};
}

// Any other character ends a token: "Thank-you," gives "thank" and "you", and a word of
// punctuation alone gives no tokens.
std::vector<std::string> normalized(std::string_view text) {
    std::u32string lower = tessary::utf8::decode(media::lowercased_text(text));
    std::vector<std::string> tokens;
    std::u32string current;
    const auto finish = [&] {
        std::u32string token = trimmed(std::move(current), [](char32_t c) { return c == U'\''; });
        if (!token.empty()) tokens.push_back(tessary::utf8::encode(token));
        // A moved-from string has an unspecified value, so it is cleared before the next token is
        // collected.
        current.clear();
    };
    for (char32_t c : lower) {
        if (c == U'\u2019') c = U'\'';
        if (c == U'\'' || detail::is_alphanumeric(c)) {
            current += c;
        } else {
            finish();
        }
    }
    // The last token has no separator after it to finish it.
    finish();
    return tokens;
}

// Spaces are trimmed before closing characters, so a mark inside a quote is found: "Really?"
// followed by a quote and a parenthesis gives "?".
std::optional<std::string> sentenceEnd(std::string_view text) {
    const std::u32string rest = trimmed(trimmed(tessary::utf8::decode(text), is_horizontal_space), isClosing);
    if (rest.empty()) return std::nullopt;
    // The last grapheme is a mark only when it is a lone mark scalar (nothing combined onto it).
    std::size_t last = rest.size() - 1;
    if (!is_sentence_mark(rest[last])) return std::nullopt;
    return tessary::utf8::encode(std::u32string_view(rest).substr(last, 1));
}

// Marks each position that whole phrases can reach from the start. In "thank you very much bye",
// position 2 is reached by "thank you" and position 4 by "thank you very much"; "bye" then leads
// from 4 to 5, the end. Trying every phrase avoids getting stuck on the shorter match.
bool isFillerSequence(const std::vector<std::string>& tokens) {
    const std::size_t n = tokens.size();
    // Without this, position 0 would count as the end and a segment of pure punctuation would pass
    // as filler.
    if (n == 0) return false;
    std::vector<bool> reachable(n + 1, false);
    reachable[0] = true;
    for (std::size_t i = 0; i < n; ++i) {
        if (!reachable[i]) continue;
        for (const std::vector<std::string>& phrase : fillerPhrases()) {
            const std::size_t k = phrase.size();
            // The length check must come first, as std::equal reads as many tokens as the phrase
            // has.
            if (k == 0 || i + k > n) continue;
            if (std::equal(phrase.begin(), phrase.end(), tokens.begin() + std::ptrdiff_t(i))) reachable[i + k] = true;
        }
    }
    return reachable[n];
}

Outcome filter(const std::vector<Word>& words, const std::optional<std::vector<Window>>& windows,
               const Thresholds& thresholds) {
    Outcome outcome;
    outcome.dropsNoSpeech = thresholds.dropsNoSpeech;
    const std::size_t n = words.size();
    // Without evidence nothing is judged, not even repeats, and available stays false.
    if (!windows || windows->empty()) {
        for (std::size_t i = 0; i < n; ++i) outcome.kept.push_back(i);
        return outcome;
    }
    outcome.available = true;

    // Step 1: evidence at each word's onset.
    std::vector<double> evidence(n, 1.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double s = words[i].start;
        // A word whose end lies before its start is treated as having no length.
        const double e = std::max(words[i].start, words[i].end);
        const double from = s - thresholds.padding;
        // With the defaults, a word from 2.0 to 2.3 looks at 1.75 to 2.55, while one from 2.0 to
        // 5.0 stops at 3.25 because only its first second counts.
        const double to = thresholds.padding + std::min(s + thresholds.onsetSpan, e);
        bool reached = false;
        double best = 0;
        for (const Window& window : *windows) {
            // Windows that merely touch the span are left out. The best overlapping window wins,
            // so one window with speech is enough.
            if (window.end > from && window.start < to) {
                reached = true;
                best = std::max(best, window.speech);
            }
        }
        // A word that no window reaches keeps 1.0: missing evidence must not read as silence.
        if (reached) evidence[i] = std::max(0.0, best);
    }

    // Step 2: segments split at long pauses and at sentence ends.
    std::vector<std::pair<std::size_t, std::size_t>> segments;
    for (std::size_t i = 0; i < n; ++i) {
        // The first word always opens a segment, so segments.back() below is valid.
        bool opens = i == 0;
        if (i > 0) {
            // Overlapping words give a negative pause, which opens nothing.
            const double pause = words[i].start - std::max(words[i - 1].start, words[i - 1].end);
            opens = pause > thresholds.segmentGap || endsSentence(words[i - 1].text);
        }
        if (opens)
            segments.push_back({i, i + 1});
        else
            segments.back().second = i + 1;
    }

    // Step 3: filler segments over weak evidence, then words without speech.
    for (const auto& [first, end] : segments) {
        // The strongest word speaks for the whole segment, so one word at 0.5 or more protects its
        // neighbours from the filler rule under the default thresholds.
        const double segmentEvidence =
            *std::max_element(evidence.begin() + std::ptrdiff_t(first), evidence.begin() + std::ptrdiff_t(end));
        if (segmentEvidence < thresholds.weak) {
            // Tokens are pooled over the segment because a phrase usually spans several words,
            // such as "Thank" and "you.".
            std::vector<std::string> tokens;
            for (std::size_t i = first; i < end; ++i)
                for (std::string& token : normalized(words[i].text)) tokens.push_back(std::move(token));
            if (isFillerSequence(tokens))
                for (std::size_t i = first; i < end; ++i) outcome.dropped[i] = Reason::filler;
        }
        // Runs after the filler rule and overwrites its reason: by default a filler word at 0.1 is
        // counted as noSpeech, one at 0.3 stays filler.
        if (thresholds.dropsNoSpeech)
            for (std::size_t i = first; i < end; ++i)
                if (evidence[i] < thresholds.absent) outcome.dropped[i] = Reason::noSpeech;
    }

    // Step 4: repeated runs among the words still kept.
    std::vector<std::size_t> kept;
    // Runs parallel to kept, so both must be erased over the same range.
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) {
        if (outcome.dropped.contains(i)) continue;
        kept.push_back(i);
        keys.push_back(joined(normalized(words[i].text)));
    }
    std::size_t p = 0;
    while (p < kept.size()) {
        bool cut = false;
        // Tries units of one to four words, shortest first, so "no no no no" is four copies of one
        // word and not two copies of a pair.
        for (std::size_t u = 1; u <= 4; ++u) {
            if (p + 2 * u > kept.size()) continue;
            // Words of punctuation alone have empty keys, which would otherwise match each other
            // and look like a loop.
            if (std::any_of(keys.begin() + std::ptrdiff_t(p), keys.begin() + std::ptrdiff_t(p + u),
                            [](const std::string& key) { return key.empty(); }))
                continue;
            // Counts the copies that follow each other directly, the first included; the bound is
            // checked before the keys are read.
            std::size_t r = 1;
            while (p + (r + 1) * u <= kept.size() &&
                   std::equal(keys.begin() + std::ptrdiff_t(p), keys.begin() + std::ptrdiff_t(p + u),
                              keys.begin() + std::ptrdiff_t(p + r * u)))
                ++r;
            double tail = 1.0;
            // The strongest evidence among the copies after the first. A single copy keeps 1.0.
            if (r > 1) {
                tail = 0;
                for (std::size_t j = p + u; j < p + r * u; ++j) tail = std::max(tail, evidence[kept[j]]);
            }
            const auto runs = static_cast<std::int64_t>(r);
            // By default eight copies are cut even over clear speech, but three to seven only when
            // the later copies are all under 0.5.
            if (!(runs >= thresholds.loopRepeatRun || (runs >= thresholds.weakRepeatRun && tail < thresholds.weak)))
                continue;
            const bool silentFirst = std::all_of(kept.begin() + std::ptrdiff_t(p), kept.begin() + std::ptrdiff_t(p + u),
                                                 [&](std::size_t i) { return evidence[i] < thresholds.absent; });
            // The first copy normally stays. It goes too when all copies are below absent, which
            // can happen only with dropsNoSpeech off, since step 3 would already have removed such
            // words.
            const std::size_t from = silentFirst && tail < thresholds.absent ? p : p + u;
            const std::size_t to = p + r * u;
            // Recorded before the erase, while kept still maps these positions to word indices.
            // With p = 2, u = 1 and r = 4, positions 3 to 5 are dropped.
            for (std::size_t j = from; j < to; ++j) outcome.dropped[kept[j]] = Reason::repeated;
            kept.erase(kept.begin() + std::ptrdiff_t(from), kept.begin() + std::ptrdiff_t(to));
            keys.erase(keys.begin() + std::ptrdiff_t(from), keys.begin() + std::ptrdiff_t(to));
            // Steps past the surviving copy. If it went as well, the following words have moved to
            // p and are examined from there.
            if (from != p) p += u;
            cut = true;
            break;
        }
        if (!cut) ++p;
    }

    // Step 5: a dropped word's sentence mark moves onto the last kept word before it.
    std::optional<std::size_t> lastKept;
    for (std::size_t i = 0; i < n; ++i) {
        if (!outcome.dropped.contains(i)) {
            lastKept = i;
            continue;
        }
        // The dot of a dropped honorific belongs to the abbreviation and must not end the previous
        // sentence.
        if (is_honorific(words[i].text)) continue;
        const std::optional<std::string> mark = sentenceEnd(words[i].text);
        // A mark with no kept word before it is lost.
        if (!mark || !lastKept) continue;
        const auto found = outcome.retexted.find(*lastKept);
        // Reads the text already changed, if any, so that a second dropped word cannot stack
        // another mark on the same kept word.
        const std::string current = found != outcome.retexted.end() ? found->second : words[*lastKept].text;
        if (sentenceEnd(current)) continue;
        // Trailing separators give way to the mark, so "great," becomes "great."; at least one
        // character is left.
        std::u32string text = trimmed(tessary::utf8::decode(current), is_horizontal_space);
        while (text.size() >= 2 && is_trailing_separator(text.back())) text.pop_back();
        outcome.retexted[*lastKept] = tessary::utf8::encode(text) + *mark;
    }

    // Still ascending, because step 4 only erased from it. Each index is now in either kept or
    // dropped.
    outcome.kept = std::move(kept);
    return outcome;
}

}  // namespace tessary::speech_helper::SpeechEvidenceGuard
