/*
 * Scores recognised words against a custom vocabulary and decides how a chosen term may stand in
 * the transcript. findCandidateMatches compares a word, alone and with its followers, to the terms
 * through a full scan or a tree search, then ranks what passes the threshold. scanExactOccurrences
 * produces half-open ranges of word indices that passesPlacementGate later tests a candidate
 * against, so both need the same word timings. The remaining functions work on spans, phrases and
 * punctuation. Nothing is kept between calls except the stopword sets, which are built once on
 * first use.
 */
#include "Brenvale/vocabulary/candidate_finding.hpp"

#include "Brenvale/asr/edit_distance.hpp"
#include "Brenvale/vocabulary/vocabulary_text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace tessary::brenvale::VocabularyRescorer {
namespace {

std::size_t length_of(std::string_view text) { return StringUtils::characterCount(text); }

// Similarity scaled by the square root of the shorter length over the longer one.
float penalised(std::string_view a, std::string_view b) {
    // Lengths 13 and 10 give a factor of sqrt(10/13), about 0.88, so a joined span has to be
    // clearly similar to make up for a length mismatch. Two empty texts would divide by zero,
    // hence the factor of 1.
    const auto x = static_cast<float>(length_of(a));
    const auto y = static_cast<float>(length_of(b));
    const float longer = std::max(x, y);
    return stringSimilarity(a, b) * (longer == 0 ? 1.0F : std::sqrt(std::min(x, y) / longer));
}

// Code points rather than bytes, because some of these marks take several bytes in UTF-8. The
// straight double quote is in both sets, since it can open or close.
constexpr std::u32string_view kTrailingPunctuation = U".,!?;:\u2026)]}\"\u201D\u00BB";
constexpr std::u32string_view kLeadingPunctuation = U"([{\"\u201C\u00AB\u00BF\u00A1";

}  // namespace

const std::set<std::string, std::less<>>& stopwords83() {
    // A function-local static is built once, on the first call, so the returned reference stays
    // valid for later callers. std::less<> allows lookups by string_view without building a
    // string.
    static const std::set<std::string, std::less<>> words{
        "a",    "an",   "the",   "some",  "any", "no",    "every", "each",  "all",   "and",    "or",      "but",
        "so",   "if",   "then",  "than",  "as",  "in",    "on",    "at",    "to",    "for",    "of",      "with",
        "by",   "from", "up",    "down",  "out", "about", "into",  "over",  "after", "before", "between", "under",
        "is",   "are",  "was",   "were",  "be",  "been",  "being", "am",    "have",  "has",    "had",     "do",
        "does", "did",  "will",  "would", "can", "could", "i",     "you",   "he",    "she",    "it",      "we",
        "they", "me",   "him",   "her",   "us",  "them",  "my",    "your",  "his",   "its",    "our",     "their",
        "this", "that", "these", "those", "who", "what",  "which", "where", "when",  "how",    "why"};
    return words;
}

const std::set<std::string, std::less<>>& stopwords122() {
    static const std::set<std::string, std::less<>> words = [] {
        // Starts from a copy, so the larger set contains the smaller one and a word added there is
        // picked up here too.
        std::set<std::string, std::less<>> all = stopwords83();
        for (const char* word : {"go",   "goes", "went", "come", "comes", "came", "get",   "got",   "take",  "took",
                                 "make", "made", "say",  "said", "see",   "saw",  "know",  "knew",  "think", "thought",
                                 "just", "also", "only", "even", "still", "now",  "here",  "there", "very",  "well",
                                 "back", "way",  "own",  "new",  "old",   "good", "great", "first", "last"})
            all.insert(word);
        return all;
    }();
    return words;
}

std::vector<CandidateMatch> findCandidateMatches(const Rescorer& rescorer, std::string_view word,
                                                 const std::vector<std::string>& followingWords,
                                                 std::optional<float> overrideSimilarity, float minSimilarity) {
    std::vector<CandidateMatch> matches;
    if (word.empty()) return matches;
    const std::string w(word);
    // A term's own minimum replaces the caller's, whether it is stricter or looser.
    auto threshold = [&](const CustomVocabularyTerm& term) { return term.minSimilarity.value_or(minSimilarity); };
    // Called once per comparison, so one term may be listed several times with different spans.
    // The caller sees these as separate matches.
    auto admit = [&](const CustomVocabularyTerm& term, float similarity, std::int64_t span) {
        if (similarity >= threshold(term)) matches.push_back({term, similarity, span});
    };
    const bool hasFirst = !followingWords.empty() && !followingWords[0].empty();
    // The second follower counts only if the first is usable; otherwise a three-word join would
    // skip over an empty word and still claim a span of 3.
    const bool hasSecond = hasFirst && followingWords.size() >= 2 && !followingWords[1].empty();
    // Without a usable tree, the scan below visits the whole vocabulary. overrideSimilarity has no
    // effect there, as it only sets the tree's search radius.
    if (!rescorer.useBKTree || !rescorer.bkTree || rescorer.bkTree->isEmpty()) {
        for (const CustomVocabularyTerm& term : rescorer.vocabulary.terms()) {
            const std::string n = normalizeText(term.text);
            if (n.empty()) continue;
            if (static_cast<std::int64_t>(spaceSeparatedWords(n).size()) == 1) {
                admit(term, stringSimilarity(w, n), 1);
                // A one-word term may have been heard as several words, so the pieces are joined
                // without spaces: "cooper" and "netties" are compared as "coopernetties". The
                // length penalty applies to these joins but not to the single word.
                if (hasFirst) admit(term, penalised(w + followingWords[0], n), 2);
                if (hasSecond) {
                    const std::string three = w + followingWords[0] + followingWords[1];
                    // Three pieces shorter than 6 characters together are too little text to join:
                    // "a", "b", "cd" would otherwise match "abcd" perfectly.
                    if (length_of(three) >= 6) admit(term, penalised(three, n), 3);
                }
            } else {
                std::string phrase = w;
                // Multi-word terms are compared with spaced phrases of two to four words; index i
                // adds one follower, so the span is i + 2. The word alone is never tried against
                // them.
                for (std::size_t i = 0; i < std::min<std::size_t>(followingWords.size(), 3); ++i) {
                    phrase += " " + followingWords[i];
                    admit(term, stringSimilarity(phrase, n), static_cast<std::int64_t>(i) + 2);
                }
            }
        }
    } else {
        const BKTree& tree = *rescorer.bkTree;
        // The lower of the two similarities widens the search. It does not loosen acceptance,
        // because admit still tests each hit against its own threshold.
        const float r = 1.0F - std::min(minSimilarity, overrideSimilarity.value_or(minSimilarity));
        const std::int64_t maxDistance = rescorer.bkTreeMaxDistance;
        // Turns a similarity into an edit distance: the allowed share of the query length,
        // truncated and then capped. With a minimum of 0.6, a 2-character query gives 0.8, so 0
        // edits; counting it as 3 characters gives 1.2, so 1 edit.
        auto radius = [&](std::string_view query, std::int64_t cap, bool floorOfThree) {
            const auto length = static_cast<float>(length_of(query));
            return std::min(cap, static_cast<std::int64_t>(r * (floorOfThree ? std::max(3.0F, length) : length)));
        };
        for (const BKTree::SearchResult& hit : tree.search(w, radius(w, maxDistance, true)))
            admit(hit.term, stringSimilarity(w, hit.normalizedText), 1);
        if (hasFirst) {
            const std::string two = w + followingWords[0];
            for (const BKTree::SearchResult& hit : tree.search(two, radius(two, maxDistance, true)))
                admit(hit.term, penalised(two, hit.normalizedText), 2);
        }
        if (hasSecond) {
            const std::string three = w + followingWords[0] + followingWords[1];
            if (length_of(three) >= 6)
                for (const BKTree::SearchResult& hit : tree.search(three, radius(three, maxDistance, false)))
                    admit(hit.term, penalised(three, hit.normalizedText), 3);
        }
        // Here k is the number of words in the phrase and so also the span. The tree does not
        // separate one-word from multi-word terms, so a term found by a joined query can turn up
        // again through the spaced one.
        std::string phrase = w;
        for (std::size_t k = 2; k <= std::min<std::size_t>(followingWords.size() + 1, 4); ++k) {
            phrase += " " + followingWords[k - 2];
            // Spaced phrases may use one edit more than the cap for joined queries.
            for (const BKTree::SearchResult& hit : tree.search(phrase, radius(phrase, maxDistance + 1, true)))
                admit(hit.term, stringSimilarity(phrase, hit.normalizedText), static_cast<std::int64_t>(k));
        }
    }
    // Equal similarities put the longer span first, and a stable sort leaves full ties in the
    // order they were found.
    std::ranges::stable_sort(matches, [](const CandidateMatch& a, const CandidateMatch& b) {
        if (a.similarity != b.similarity) return a.similarity > b.similarity;
        return a.spanLength > b.spanLength;
    });
    return matches;
}

ExactOccurrences scanExactOccurrences(const std::vector<WordTiming>& wordTimings,
                                      const std::vector<CustomVocabularyTerm>& terms) {
    const auto count = static_cast<std::int64_t>(wordTimings.size());
    std::map<std::int64_t, std::set<std::string, std::less<>>> byLength;
    for (const CustomVocabularyTerm& term : terms) {
        std::string n = normalizedWithApostrophes(term.text);
        const std::int64_t c = static_cast<std::int64_t>(spaceSeparatedWords(n).size());
        // Grouping by word count means each window length is compared only with terms of that
        // length. Terms with no words, or more words than the transcript, can never fit and are
        // dropped.
        if (c >= 1 && c <= count) byLength[c].insert(std::move(n));
    }
    std::vector<std::string> words;
    for (const WordTiming& timing : wordTimings) words.push_back(normalizedWithApostrophes(timing.word));
    // A set, because a window can match in two forms, such as "sarah's" and "sarah", yet must give
    // one range. Its ordering also provides the ascending order promised for exactRanges.
    std::set<std::pair<std::int64_t, std::int64_t>> exact;
    ExactOccurrences out;
    for (const auto& [c, texts] : byLength) {
        for (std::int64_t k = 0; k + c <= count; ++k) {
            std::string phrase;
            for (std::int64_t i = k; i < k + c; ++i)
                if (!words[static_cast<std::size_t>(i)].empty())
                    phrase += (phrase.empty() ? "" : " ") + words[static_cast<std::size_t>(i)];
            std::vector<std::string> forms{phrase};
            // Only the end of the whole phrase is stripped: "sarah's" also tries "sarah" and
            // "james'" also tries "james", while "sarah's book" never becomes "sarah book".
            if (phrase.ends_with("'s") && phrase.size() > 2)
                forms.push_back(phrase.substr(0, phrase.size() - 2));
            else if (phrase.ends_with("s'") && phrase.size() >= 3)
                forms.push_back(phrase.substr(0, phrase.size() - 1));
            for (const std::string& form : forms)
                if (texts.contains(form)) {
                    exact.emplace(k, k + c);
                    // Keyed by the form that matched, so a possessive is recorded under the plain
                    // term.
                    out.termOccurrences[form].push_back({k, k + c});
                }
        }
    }
    for (const auto& [s, t] : exact) out.exactRanges.push_back({s, t});
    return out;
}

bool passesPlacementGate(const CTCMatchCandidate& candidate, const std::vector<IndexRange>& exactRanges,
                         const std::vector<WordTiming>& wordTimings) {
    if (candidate.spanIndices.empty()) return false;
    const std::int64_t a = candidate.spanIndices.front();
    // The span is treated as the half-open range [a, b), which relies on spanIndices being
    // ascending.
    const std::int64_t b = candidate.spanIndices.back() + 1;
    if (exactRanges.empty()) return true;
    // Reduced in the same way as the transcript text below, so that spacing and hyphens do not
    // matter: "Acme-Cloud" and "acme cloud" compare equal.
    const std::string f = normalizedLettersAndDigits(
        normalizedWithApostrophes(possessiveForm(candidate.vocabTerm, candidate.originalPhrase)));
    for (const IndexRange& range : exactRanges) {
        const std::int64_t s = range.lowerBound;
        const std::int64_t t = range.upperBound;
        if (!(s < b && a < t && s < t)) continue;
        // The range sticks out of the span, so replacing the span would cut an exact spelling in
        // two.
        if (s < a || t > b) return false;
        std::string joined;
        for (std::int64_t i = s; i < t && i < static_cast<std::int64_t>(wordTimings.size()); ++i)
            joined += wordTimings[static_cast<std::size_t>(i)].word;
        const std::string e = normalizedLettersAndDigits(normalizedWithApostrophes(joined));
        // An empty text would be found at every position, so it has to be skipped before the
        // search.
        if (e.empty()) continue;
        if (f.empty()) return false;
        bool accepted = false;
        // Tries each place where the spelling occurs, overlapping ones included. For span [1, 4)
        // and range [2, 4), "acmecloud" in "bookacmecloud" is found at 4: not at the start, but at
        // the end, as the range lies in the span, so it is accepted. In "acmecloudbook" it is
        // found at 0 and refused.
        for (std::size_t at = f.find(e); at != std::string::npos; at = f.find(e, at + 1)) {
            const bool atStart = at == 0;
            const bool atEnd = at + e.size() == f.size();
            if (atStart == (s == a) && atEnd == (t == b)) {
                accepted = true;
                break;
            }
        }
        if (!accepted) return false;
    }
    return true;
}

bool equalsIgnoringPossessive(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // One-directional: an ending on b that a lacks does not count. If b itself ends in "'s",
    // nothing is stripped from a.
    if (a.ends_with("'s") && !b.ends_with("'s") && a.substr(0, a.size() - 2) == b) return true;
    return a.ends_with("s'") && b.ends_with('s') && a.substr(0, a.size() - 1) == b;
}

std::string joinedPhrase(const std::vector<std::int64_t>& indices, const std::vector<std::string>& words) {
    std::string out;
    for (std::int64_t index : indices)
        if (const std::string& word = words[static_cast<std::size_t>(index)]; !word.empty())
            out += (out.empty() ? "" : " ") + word;
    return out;
}

bool indicesAreUnclaimed(const std::vector<std::int64_t>& indices, const std::set<std::int64_t>& claimed) {
    // An empty index list counts as unclaimed.
    return std::ranges::none_of(indices, [&](std::int64_t index) { return claimed.contains(index); });
}

std::vector<std::string> splitAtSpacesAndHyphens(std::string_view text) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        if (c == ' ' || c == '-') {
            if (!piece.empty()) pieces.push_back(std::move(piece));
            // A moved-from string has unspecified contents, so it must be cleared before the next
            // piece is collected.
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

float shortSpanThreshold(const Rescorer& rescorer, std::string_view span, std::string_view term, float similarity,
                         float threshold) {
    const auto spanLength = static_cast<float>(length_of(span));
    const auto termLength = static_cast<float>(length_of(term));
    // An empty term gives an infinite ratio, which never counts as short, and avoids dividing by
    // zero.
    const float ratio = termLength == 0 ? std::numeric_limits<float>::infinity() : spanLength / termLength;
    if (ratio < 0.75F && spanLength <= 4) {
        // Raises but never lowers: a threshold of 0.6 becomes 0.8, while 0.9 stays. The message is
        // logged only for spans that met the original threshold, where the raise can matter.
        const float raised = std::max(threshold, 0.8F);
        if (similarity >= threshold && rescorer.debugMode)
            rescorer.logger.debug("short span '" + std::string(span) + "' needs " + std::to_string(raised));
        return raised;
    }
    return threshold;
}

std::string transferPunctuation(std::string_view replacement, const std::vector<std::string>& originalWords) {
    std::vector<std::string> words;
    for (const std::string& word : originalWords)
        if (!word.empty()) words.push_back(word);
    if (words.empty() || replacement.empty()) return std::string(replacement);
    const std::vector<char32_t> last = code_points(words.back());
    const std::vector<char32_t> first = code_points(words.front());
    std::size_t trailingStart = last.size();
    while (trailingStart > 0 && kTrailingPunctuation.find(last[trailingStart - 1]) != std::u32string_view::npos)
        --trailingStart;
    std::size_t leadingEnd = 0;
    while (leadingEnd < first.size() && kLeadingPunctuation.find(first[leadingEnd]) != std::u32string_view::npos)
        ++leadingEnd;
    // A first or last word made only of punctuation has no letters to mark where its punctuation
    // starts, so the replacement goes out unchanged.
    if ((trailingStart == 0 && !last.empty()) || (leadingEnd == first.size() && !first.empty()))
        return std::string(replacement);
    const std::u32string trailing(last.begin() + static_cast<std::ptrdiff_t>(trailingStart), last.end());
    const std::u32string leading(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(leadingEnd));
    const std::vector<char32_t> points = code_points(replacement);
    std::u32string result(points.begin(), points.end());
    // Looks for the longest beginning of the trailing marks that the replacement already ends
    // with, and appends the rest. With marks ".)" and "Inc.", the overlap is "." and only ")" is
    // added. Length 0 always matches, so the loop always ends through the break.
    for (std::size_t v = trailing.size() + 1; v-- > 0;)
        if (result.ends_with(std::u32string_view(trailing).substr(0, v))) {
            result += trailing.substr(v);
            break;
        }
    // The mirror image: the longest ending of the leading marks that the replacement already
    // starts with is kept, and only the marks before it are prepended.
    for (std::size_t w = leading.size() + 1; w-- > 0;)
        if (result.starts_with(std::u32string_view(leading).substr(leading.size() - w))) {
            result = leading.substr(0, leading.size() - w) + result;
            break;
        }
    std::string out;
    for (char32_t c : result) append_utf8(out, c);
    return out;
}

}  // namespace tessary::brenvale::VocabularyRescorer
