/*
 * Turns the transcripts of a project into searchable sentences and ranks them against a typed
 * query. The constructor picks one transcript per eligible video, and appendSentences groups its
 * words into sentences, applies corrections and stores the tokens of each. A search splits the
 * query with the same tokens function, so both sides are compared in the same form, then scores,
 * sorts and cuts the matches. Capture dates are worked out beforehand by captureDates and handed
 * to the constructor, which keeps them with names and durations per asset for ranking and for
 * building the hits.
 */
#include "TessaryProject/library/library_search_index.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "TessaryProject/library/library_fold.hpp"

namespace tessary::project {
namespace {

using model::MediaTime;
using model::TimeRange;

// Full-width and half-width forms become their ordinary letters; other compatibility forms (ligatures,
// superscripts) stay, as the fold does not touch them either.
std::string searchWidthFold(std::string_view text) {
    // The status is tested in the loop before the normalizer is used, so if ICU cannot supply one
    // the text passes through unchanged.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* compatibility = icu::Normalizer2::getNFKCInstance(status);
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString narrowed;
    for (int32_t index = 0; index < source.length();) {
        const UChar32 character = source.char32At(index);
        // Moves on by one or two UTF-16 units, so a surrogate pair is taken as one character.
        index += U16_LENGTH(character);
        const auto type = u_getIntPropertyValue(character, UCHAR_DECOMPOSITION_TYPE);
        icu::UnicodeString plain;
        // Only the wide and narrow decomposition types are replaced: a full-width A (U+FF21)
        // becomes a plain A, while the ligature U+FB01 has another type and is appended as it is.
        if (U_SUCCESS(status) && (type == U_DT_WIDE || type == U_DT_NARROW) &&
            compatibility->getRawDecomposition(character, plain))
            narrowed.append(plain);
        else
            narrowed.append(character);
    }
    std::string utf8;
    narrowed.toUTF8String(utf8);
    return utf8;
}

// Numbers count in every Unicode number category, not only as decimal digits, so letter-like
// numerals and superscript digits belong to tokens too.
bool isSearchTokenStart(UChar32 character) {
    return u_hasBinaryProperty(character, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(character) & U_GC_N_MASK) != 0;
}

// The last scalar of UTF-8 text and where it starts; U_SENTINEL for empty text.
std::pair<UChar32, std::size_t> lastScalar(std::string_view text) {
    if (text.empty()) return {U_SENTINEL, 0};
    int32_t offset = static_cast<int32_t>(text.size());
    UChar32 character = 0;
    // Malformed bytes also give a negative character, which endsSentence treats like the end of
    // the text.
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, offset, character);
    return {character, static_cast<std::size_t>(offset)};
}

// A word ends a sentence on its recognised text: closing quotes and parentheses set aside, it ends in a full
// stop, question mark, exclamation mark or ellipsis.
bool endsSentence(std::string_view text) {
    // Each pass removes one closing mark, so the loop ends. "(Really?)" loses its parenthesis and
    // then ends in a question mark: true. A text made only of quotes runs empty: false.
    for (;;) {
        const auto [character, start] = lastScalar(text);
        if (character == U_SENTINEL) return false;
        if (character == U'"' || character == U'\'' || character == U')' || character == U'\u201D' ||
            character == U'\u2019') {
            text = text.substr(0, start);
            continue;
        }
        return character == U'.' || character == U'?' || character == U'!' || character == U'\u2026';
    }
}

// The text without Unicode white space (line breaks included) at either end.
std::string_view trimmedWords(std::string_view text) {
    // The result is a view into the caller's text, which must outlive it. Malformed bytes are not
    // white space and stop the trimming on either side.
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 character = 0;
        U8_NEXT(bytes, next, length, character);
        if (character < 0 || !u_isUWhiteSpace(character)) break;
        begin = next;
    }
    int32_t end = length;
    // The backward scan stops at `begin`, so a text of nothing but white space gives an empty
    // view.
    while (end > begin) {
        int32_t previous = end;
        UChar32 character = 0;
        U8_PREV(bytes, begin, previous, character);
        if (character < 0 || !u_isUWhiteSpace(character)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Reads exactly `count` ASCII digits at `position`, advancing it.
std::optional<int> dateDigits(std::string_view text, std::size_t& position, std::size_t count) {
    // `position` moves only on success. The callers ask for at most four digits, so the value
    // cannot overflow.
    if (position + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char digit = text[position + i];
        if (digit < '0' || digit > '9') return std::nullopt;
        value = value * 10 + (digit - '0');
    }
    position += count;
    return value;
}

bool dateSeparator(std::string_view text, std::size_t& position, char separator) {
    // A mismatch leaves `position` alone, which lets readInternetDate try 'Z' first and then look
    // for a sign at the same place.
    if (position >= text.size() || text[position] != separator) return false;
    ++position;
    return true;
}

// One sentence while its words are being collected. The words are views into the transcript or the
// corrections, so a draft must not outlive them.
struct SentenceDraft {
    std::optional<MediaTime> start;
    std::optional<MediaTime> end;
    std::vector<std::string_view> words;
};

// The sentences of one transcript, corrections applied, cut back to the asset's duration.
void appendSentences(const model::Transcript& transcript, const std::vector<model::Correction>& corrections,
                     MediaTime duration, std::vector<LibrarySearchIndex::Sentence>& sentences) {
    // The first correction of a head gives its text; the first correction covering an atom owns it.
    std::unordered_map<std::string_view, std::string_view> replacements;
    // For a correction of atoms a, b and c, the text is filed under a, and all three are owned by
    // a. As try_emplace never overwrites, an earlier correction wins where two overlap.
    std::unordered_map<std::string_view, std::string_view> owners;
    for (const model::Correction& correction : corrections) {
        if (correction.transcriptId != transcript.id || correction.atomIds.empty()) continue;
        const std::string_view head = correction.atomIds.front();
        replacements.try_emplace(head, correction.text);
        for (const std::string& atomId : correction.atomIds) owners.try_emplace(atomId, head);
    }

    // Numbers come from the recognised text, before corrections, so a correction that adds or
    // removes a full stop does not renumber the sentences after it. "Hi." "All" "good." "Bye" get
    // 0, 1, 1, 2.
    std::unordered_map<std::string_view, std::int64_t> numbers;
    std::int64_t counter = 0;
    bool previousEnded = false;
    bool first = true;
    for (const model::Atom& atom : transcript.atoms) {
        if (atom.kind != "word") continue;
        // The number rises when the next word arrives and not at the full stop itself, so the
        // closing word still belongs to its own sentence.
        if (!first && previousEnded) ++counter;
        first = false;
        numbers.try_emplace(atom.id, counter);
        previousEnded = endsSentence(atom.text);
    }

    // The ordered map makes the sentences come out in number order, even when corrections move
    // words between them.
    std::map<std::int64_t, SentenceDraft> drafts;
    for (const model::Atom& atom : transcript.atoms) {
        if (atom.kind != "word") continue;
        const auto owner = owners.find(atom.id);
        // An atom covered by a correction goes to the sentence of the correction's head. A
        // correction across a sentence break therefore stays whole instead of being split between
        // two sentences.
        const std::string_view head = owner != owners.end() ? owner->second : std::string_view(atom.id);
        const auto headNumber = numbers.find(head);
        // If the head is not a word of this transcript, the atom keeps its own number. The lookup
        // with at cannot fail, because the loop above numbered every word atom.
        const std::int64_t number = headNumber != numbers.end() ? headNumber->second : numbers.at(atom.id);
        // A head takes the corrected text and an uncovered atom its own. A covered atom that heads
        // no correction stays empty, since its words are already in the text of its head.
        std::string_view text;
        if (const auto replacement = replacements.find(atom.id); replacement != replacements.end())
            text = trimmedWords(replacement->second);
        else if (owner == owners.end())
            text = trimmedWords(atom.text);
        SentenceDraft& draft = drafts[number];
        // Atoms without text cannot open a sentence, so it starts at the first word that is shown.
        // Once it is open, they still extend its end below, which keeps the whole time of a
        // corrected stretch.
        if (!draft.start) {
            if (text.empty()) continue;
            draft.start = atom.range.start;
        }
        // The latest end is kept, whatever order the atoms end in.
        if (!draft.end || *draft.end < atom.range.end) draft.end = atom.range.end;
        if (!text.empty()) draft.words.push_back(text);
    }

    for (auto& [number, draft] : drafts) {
        if (!draft.start || draft.words.empty()) continue;
        // With a duration of 10 s, a sentence from 9 s to 12 s becomes 9 s to 10 s, and one
        // starting at 10 s is dropped. The end is set whenever the start is, so it can be read
        // here.
        const MediaTime end = std::min(*draft.end, duration);
        if (!(*draft.start < end)) continue;
        std::string text;
        for (std::string_view word : draft.words) {
            if (!text.empty()) text += ' ';
            text += word;
        }
        std::vector<std::string> tokens = LibrarySearchIndex::tokens(text);
        // A sentence of punctuation alone could never match and is left out. The others keep their
        // numbers, so the stored numbers may have gaps.
        if (tokens.empty()) continue;
        sentences.push_back(
            {transcript.assetId, number, TimeRange{*draft.start, end}, std::move(text), std::move(tokens)});
    }
}

// How well a sentence matches: none when some query token begins none of its tokens, else lower is better.
std::optional<std::int64_t> sentenceScore(const std::vector<std::string>& sentence,
                                          const std::vector<std::string>& query,
                                          const std::vector<std::string>& distinct) {
    // `query` is the token list as typed, used for the phrase test; `distinct` is the same without
    // repeats, used for coverage. Neither may be empty, which search ensures.
    const std::size_t count = distinct.size();
    // For each sentence position, which distinct query tokens begin it.
    std::vector<std::vector<std::size_t>> begun(sentence.size());
    std::vector<bool> found(count, false);
    for (std::size_t position = 0; position < sentence.size(); ++position)
        for (std::size_t q = 0; q < count; ++q)
            if (sentence[position].starts_with(distinct[q])) {
                begun[position].push_back(q);
                found[q] = true;
            }
    // Every distinct token must begin some word; a sentence that meets only part of the query is
    // no match.
    if (std::find(found.begin(), found.end(), false) != found.end()) return std::nullopt;
    // With a single token there is no order or distance to judge, so each match is equally good.
    if (query.size() == 1) return 0;
    // Consecutive words in query order score best, and each needs only its beginning: "new yo" is
    // a phrase in "new york". Adding on the left of the comparison avoids an unsigned underflow
    // when the query is longer than the sentence.
    for (std::size_t position = 0; position + query.size() <= sentence.size(); ++position) {
        bool phrase = true;
        for (std::size_t k = 0; k < query.size() && phrase; ++k) phrase = sentence[position + k].starts_with(query[k]);
        if (phrase) return 0;
    }
    // The narrowest window of positions holding every distinct query token.
    std::vector<std::size_t> inWindow(count, 0);
    // `covered` counts the distinct tokens with at least one occurrence in the window from `left`
    // to `right`.
    std::size_t covered = 0;
    std::size_t narrowest = sentence.size();
    std::size_t left = 0;
    for (std::size_t right = 0; right < sentence.size(); ++right) {
        for (std::size_t q : begun[right])
            if (inWindow[q]++ == 0) ++covered;
        // While the window holds every token its width is noted and its left end dropped. The loop
        // stops once a token is lost, at the latest when the window is empty, as `count` is at
        // least 1.
        while (covered == count) {
            narrowest = std::min(narrowest, right - left + 1);
            for (std::size_t q : begun[left])
                if (--inWindow[q] == 0) --covered;
            ++left;
        }
    }
    // For "red car" in "car is very red" the window is 4 words for 2 tokens, which gives 4 - 2 + 1
    // = 3; "car red" gives 1. One word can satisfy two tokens, as "cars" does for "car c", and the
    // lower bound of 1 then keeps it behind a true phrase.
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(narrowest) - static_cast<std::int64_t>(count) + 1);
}

}  // namespace

// 3/20 of a second, or 150 ms: the margin that search adds on each side of a sentence for its
// placement.
const MediaTime LibrarySearchIndex::handle = [] {
    auto time = MediaTime::create(3, 20);
    if (!time) std::abort();  // a constant within every bound
    return *time;
}();

// The order matters: widths are unified before the fold, and both are done before splitting. Index
// and query must both come through here, or their tokens would not be comparable.
std::vector<std::string> LibrarySearchIndex::tokens(std::string_view text) {
    const std::string folded = libraryFold(searchWidthFold(text));
    icu::UnicodeString unified =
        icu::UnicodeString::fromUTF8(icu::StringPiece(folded.data(), static_cast<int32_t>(folded.size())));
    // Apostrophes are removed rather than treated as breaks, so "don't" gives the one token "dont"
    // and not "don" and "t".
    unified.findAndReplace(icu::UnicodeString(static_cast<UChar32>(U'\'')), icu::UnicodeString());
    unified.findAndReplace(icu::UnicodeString(static_cast<UChar32>(U'\u2019')), icu::UnicodeString());

    std::vector<std::string> tokens;
    UErrorCode status = U_ZERO_ERROR;
    // Splitting goes by grapheme cluster and the first character of a cluster decides, so a
    // combining mark never cuts a word in two. The root locale keeps the result independent of the
    // user's settings.
    std::unique_ptr<icu::BreakIterator> graphemes(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator there are no tokens: such a sentence is not indexed and such a
    // query finds nothing.
    if (U_FAILURE(status) || !graphemes) return tokens;
    graphemes->setText(unified);
    int32_t tokenStart = -1;
    // Does nothing when no token is open, so a run of spaces or punctuation yields no empty
    // tokens.
    const auto finish = [&](int32_t end) {
        if (tokenStart < 0) return;
        std::string utf8;
        unified.tempSubStringBetween(tokenStart, end).toUTF8String(utf8);
        tokens.push_back(std::move(utf8));
        tokenStart = -1;
    };
    for (int32_t start = graphemes->first(), end = graphemes->next(); end != icu::BreakIterator::DONE;
         start = end, end = graphemes->next()) {
        if (isSearchTokenStart(unified.char32At(start))) {
            if (tokenStart < 0) tokenStart = start;
        } else {
            finish(start);
        }
    }
    // Closes a token that reaches the end of the text, where no separator follows.
    finish(unified.length());
    return tokens;
}

// Strict reading of one date form, giving a time in UTC or none. `fraction` states whether a
// fraction of a second must be there or must not: without it, a point after the seconds is neither
// 'Z' nor a sign and the text is refused.
std::optional<CaptureDate> readInternetDate(std::string_view text, bool fraction) {
    std::size_t at = 0;
    const auto year = dateDigits(text, at, 4);
    if (!year || !dateSeparator(text, at, '-')) return std::nullopt;
    const auto month = dateDigits(text, at, 2);
    if (!month || !dateSeparator(text, at, '-')) return std::nullopt;
    const auto day = dateDigits(text, at, 2);
    if (!day || !dateSeparator(text, at, 'T')) return std::nullopt;
    const auto hour = dateDigits(text, at, 2);
    if (!hour || !dateSeparator(text, at, ':')) return std::nullopt;
    const auto minute = dateDigits(text, at, 2);
    if (!minute || !dateSeparator(text, at, ':')) return std::nullopt;
    const auto second = dateDigits(text, at, 2);
    if (!second) return std::nullopt;
    std::int64_t milliseconds = 0;
    if (fraction) {
        if (!dateSeparator(text, at, '.')) return std::nullopt;
        // Milliseconds are kept; further digits only have to be digits.
        std::int64_t scale = 100;
        // The scale runs 100, 10, 1 and then 0, so ".1239" gives 100 + 20 + 3 + 0 = 123 ms, cut
        // off and not rounded. A point with no digit after it is refused.
        const std::size_t first = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            milliseconds += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == first) return std::nullopt;
    }
    std::chrono::minutes offset{0};
    // 'Z' leaves the offset at zero, so this branch has nothing to do; its test has already moved
    // past the letter.
    if (dateSeparator(text, at, 'Z')) {
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const bool west = text[at] == '-';
        ++at;
        const auto offsetHours = dateDigits(text, at, 2);
        if (!offsetHours || !dateSeparator(text, at, ':')) return std::nullopt;
        const auto offsetMinutes = dateDigits(text, at, 2);
        if (!offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59) return std::nullopt;
        // The offset is subtracted at the end: 12:00 at +02:00 is 10:00 UTC, and at -02:00 it is
        // 14:00 UTC.
        offset = std::chrono::minutes((*offsetHours * 60 + *offsetMinutes) * (west ? -1 : 1));
    } else {
        return std::nullopt;
    }
    // Anything after the zone makes the whole text invalid.
    if (at != text.size()) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // The digits alone would let 30 February through; ok() refuses it. A leap second written as 60
    // is refused as well.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
           std::chrono::seconds(*second) + std::chrono::milliseconds(milliseconds) - offset;
}

// Only items with a readable date get an entry; search ranks the rest as undated.
std::unordered_map<std::string, CaptureDate> LibrarySearchIndex::captureDates(const std::vector<LibraryItem>& items) {
    std::unordered_map<std::string, CaptureDate> dates;
    for (const LibraryItem& item : items) {
        if (!item.analysis || !item.analysis->metadata.creationDate) continue;
        const std::optional<std::string>& text = item.analysis->metadata.creationDate->value.iso8601UTC;
        if (!text) continue;
        // The two forms exclude each other, so at most one of these attempts succeeds.
        std::optional<CaptureDate> date = readInternetDate(*text, true);
        if (!date) date = readInternetDate(*text, false);
        if (date) dates.insert_or_assign(item.asset.id, *date);
    }
    return dates;
}

LibrarySearchIndex::LibrarySearchIndex(const model::Project& project,
                                       const std::unordered_map<std::string, CaptureDate>& captureDates) {
    // Keys and pointers refer into `project` and are used only during construction.
    std::unordered_map<std::string_view, const model::Transcript*> chosen;
    for (const model::Transcript& transcript : project.transcripts) {
        auto [kept, inserted] = chosen.try_emplace(transcript.assetId, &transcript);
        // Only a higher generation replaces the kept transcript, so the first one wins a tie, the
        // same choice the library rows make.
        if (!inserted && kept->second->generation < transcript.generation) kept->second = &transcript;
    }
    for (std::size_t position = 0; position < project.assets.size(); ++position) {
        const model::Asset& asset = project.assets[position];
        // Other kinds of asset, dual fisheye videos and, just below, videos without a transcript
        // get no entry in any map and no sentences.
        if (asset.kind != "video" || asset.projection == "insta360_dual_fisheye") continue;
        const auto transcript = chosen.find(asset.id);
        if (transcript == chosen.end()) continue;
        const auto date = captureDates.find(asset.id);
        // The position in the project is kept beside the date, to decide when dates are equal or
        // missing.
        m_recency.insert_or_assign(asset.id,
                                   Recency{date != captureDates.end() ? std::optional(date->second) : std::nullopt,
                                           static_cast<std::int64_t>(position)});
        m_names.insert_or_assign(asset.id, project.displayTitle(asset));
        m_durations.insert_or_assign(asset.id, asset.duration);
        // All corrections are passed on; appendSentences picks those for this transcript.
        appendSentences(*transcript->second, project.corrections, asset.duration, m_sentences);
    }
}

std::vector<LibrarySearchHit> LibrarySearchIndex::search(std::string_view query, std::int64_t limit) const {
    const std::vector<std::string> queryTokens = tokens(query);
    // A query of only punctuation or white space has no tokens and finds nothing, rather than
    // matching every sentence.
    if (queryTokens.empty() || limit <= 0) return {};
    std::vector<std::string> distinct;
    for (const std::string& token : queryTokens)
        if (std::find(distinct.begin(), distinct.end(), token) == distinct.end()) distinct.push_back(token);

    // Points into m_sentences, which this const method does not change, so sorting moves small
    // entries and not whole sentences.
    struct Scored {
        const Sentence* sentence;
        std::int64_t score;
    };
    std::vector<Scored> matches;
    for (const Sentence& sentence : m_sentences)
        if (const auto score = sentenceScore(sentence.tokens, queryTokens, distinct))
            matches.push_back({&sentence, *score});

    const auto recencyOf = [this](const std::string& assetId) {
        const auto found = m_recency.find(assetId);
        return found != m_recency.end() ? found->second : Recency{};
    };
    // Better score first. Equal scores within one video follow its timeline; between videos the
    // later capture date leads, a dated video comes before an undated one, and otherwise the asset
    // further down the project wins. The stable sort leaves remaining ties in index order.
    std::stable_sort(matches.begin(), matches.end(), [&](const Scored& a, const Scored& b) {
        if (a.score != b.score) return a.score < b.score;
        if (a.sentence->assetId == b.sentence->assetId) return a.sentence->range.start < b.sentence->range.start;
        const Recency first = recencyOf(a.sentence->assetId);
        const Recency second = recencyOf(b.sentence->assetId);
        if (first.date && second.date && *first.date != *second.date) return *first.date > *second.date;
        if (first.date.has_value() != second.date.has_value()) return first.date.has_value();
        return first.order > second.order;
    });

    // The cast is sound because limits of zero or less returned above.
    const std::size_t count = std::min(matches.size(), static_cast<std::size_t>(limit));
    std::vector<LibrarySearchHit> hits;
    hits.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Sentence& sentence = *matches[i].sentence;
        const auto name = m_names.find(sentence.assetId);
        const auto duration = m_durations.find(sentence.assetId);
        const MediaTime bound = duration != m_durations.end() ? duration->second : sentence.range.end;
        // A sentence from 5 s to 7 s is placed from 4.85 s to 7.15 s, or to 7.1 s if the video
        // ends there. A start within the first 150 ms, or a failed subtraction, gives zero.
        auto start = sentence.range.start.subtracting(handle);
        const MediaTime placementStart = start && !(*start < MediaTime::zero) ? *start : MediaTime::zero;
        auto widened = sentence.range.end.adding(handle);
        // If the addition fails, the end falls back to the duration of the video.
        MediaTime placementEnd = widened ? std::min(*widened, bound) : bound;
        // Keeps the range from running backwards: it becomes empty at its start instead.
        if (!(placementStart < placementEnd)) placementEnd = placementStart;
        // A hit carries both the exact range of the sentence and the widened one for placement,
        // with the asset id standing in for a name that is not known.
        hits.push_back({sentence.assetId, sentence.index, sentence.range, sentence.text,
                        name != m_names.end() ? name->second : sentence.assetId,
                        TimeRange{placementStart, placementEnd}});
    }
    return hits;
}

}  // namespace tessary::project
