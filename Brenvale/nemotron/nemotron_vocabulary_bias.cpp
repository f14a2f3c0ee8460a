/*
 * Turns custom terms into logit bonuses for the tokens that may come next. make() builds the
 * tables once: the terms' piece forms in a trie, the vocabulary looked up by text and by id, and
 * the candidates that fit at any moment. observe() appends a token's text to a bounded tail, and
 * currentCandidates() walks the endings of that tail through the trie to find terms already begun,
 * then asks Tables::collect for pieces that spell what is left. The candidates are memoised, so
 * each change of the tail has to drop the memo.
 */
#include "Brenvale/nemotron/nemotron_vocabulary_bias.hpp"

#include "Brenvale/vocabulary/vocabulary_text.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::brenvale {

namespace {

constexpr char32_t kWordStart = U'\u2581';

// In order: kana, ideographs of Extension A, the main ideographs, Hangul syllables and the
// compatibility ideographs.
bool isCJK(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
}

// Judges a grapheme by its first code point; an empty one is not white space.
bool isWhiteSpaceCharacter(const std::string& character) {
    const std::vector<char32_t> scalars = code_points(character);
    return !scalars.empty() && is_white_space(scalars.front());
}

// Composes last, so the result is composed whatever lower-casing yields. Terms and vocabulary
// pieces must both pass through here, or equal text would no longer match.
std::string normalise(std::string_view text) { return nfc(lower_root(text)); }

std::string utf8(const std::u32string& scalars) {
    std::string out;
    for (const char32_t c : scalars) append_utf8(out, c);
    return out;
}

// The boost of a term, or nothing when it gives no forms.
std::optional<float> boostOf(const CustomVocabularyTerm& term, float defaultBoost) {
    float boost = defaultBoost;
    // A weight of 10 is above the cap of 6 and leaves the default in place; a weight of -1 is
    // taken over and then drops the term below.
    if (term.weight && *term.weight <= NemotronVocabularyBias::kWeightCap) boost = *term.weight;
    // Written as a negation so that a NaN default is refused as well.
    if (!(boost > 0)) return std::nullopt;
    return boost;
}

// Counts graphemes, so a letter with a combining accent is one character: "a 1" has two visible
// ones and is dropped. A single CJK code point anywhere in the form lowers the minimum to 2.
bool keptForm(const std::string& form) {
    const std::vector<std::string> characters = graphemes(form);
    const auto visible =
        std::ranges::count_if(characters, [](const std::string& c) { return !isWhiteSpaceCharacter(c); });
    const bool cjk = std::ranges::any_of(code_points(form), isCJK);
    return visible >= (cjk ? 2 : 3);
}

}  // namespace

// Filled by make() and constant from then on, which is what lets copies of the bias share it.
struct NemotronVocabularyBias::Tables {
    struct Entry {
        std::u32string pieceForm;
        float boost = 0;
    };
    struct Node {
        // Indices stay valid when `nodes` grows and moves its elements; pointers would not.
        std::map<char32_t, std::size_t> children;  // index into `nodes`
        // The entries whose form passes through this node, not only those that end here, so a
        // partial match leads straight to its terms.
        std::vector<std::size_t> entryIndices;
    };
    std::vector<Entry> entries;
    std::vector<Node> nodes{Node{}};  // the root first
    std::map<std::int64_t, float> freshStartCandidates;
    // One text can have several ids, because normalising makes "▁new" and "▁New" equal.
    std::map<std::string, std::vector<std::int64_t>, std::less<>> idsByPiece;
    std::map<std::int64_t, std::u32string> pieceById;
    std::size_t tailCap = 0;

    // Offers the ids of every vocabulary piece that spells the piece form from `start` onwards (at least two
    // letters of a term's first word), keeping the largest boost per id.
    void collect(const std::u32string& form, std::size_t start, float boost,
                 std::map<std::int64_t, float>& into) const {
        // Grows the prefix by one code point at a time. A prefix that is no piece does not end the
        // search, since "▁ne" may be missing where "▁new" exists. With `start` at the end of the
        // form the loop does not run, so a finished term offers nothing.
        std::u32string prefix;
        int letters = 0;
        for (std::size_t at = start; at < form.size(); ++at) {
            prefix.push_back(form[at]);
            if (form[at] != kWordStart) ++letters;
            // The bare marker would fit the start of any word, so it gets no boost.
            if (prefix.size() == 1 && prefix.front() == kWordStart) continue;
            const auto found = idsByPiece.find(utf8(prefix));
            if (found == idsByPiece.end()) continue;
            // Applies only to the start of a term: "▁n" is too vague to begin "▁new▁york". Forms
            // led by CJK have no marker and may begin with one character.
            if (start == 0 && form.front() == kWordStart && letters < 2) continue;
            for (const std::int64_t id : found->second) {
                const auto [slot, inserted] = into.try_emplace(id, boost);
                if (!inserted && slot->second < boost) slot->second = boost;
            }
        }
    }
};

NemotronVocabularyBias::NemotronVocabularyBias(std::shared_ptr<const Tables> tables) : m_tables(std::move(tables)) {}

std::u32string NemotronVocabularyBias::pieceForm(const std::string& form) {
    const std::string normalised = normalise(form);
    const std::vector<char32_t> scalars = code_points(normalised);
    // Decided once by the first code point and applied to the whole form, so later words of a
    // CJK-led form get no marker either.
    const bool cjkLed = !scalars.empty() && isCJK(scalars.front());
    std::u32string piece;
    bool wordStart = true;
    for (const std::string& character : graphemes(normalised)) {
        if (isWhiteSpaceCharacter(character)) {
            // A run of white space only sets the flag, so "New   York" gets one marker between its
            // words.
            wordStart = true;
            continue;
        }
        if (wordStart && !cjkLed) piece.push_back(kWordStart);
        wordStart = false;
        for (const char32_t c : code_points(character)) piece.push_back(c);
    }
    return piece;
}

std::optional<NemotronVocabularyBias> NemotronVocabularyBias::make(
    const std::vector<CustomVocabularyTerm>& terms, const std::map<std::int64_t, std::string>& vocabulary,
    float defaultBoost) {
    auto tables = std::make_shared<Tables>();
    for (const CustomVocabularyTerm& term : terms) {
        const std::optional<float> boost = boostOf(term, defaultBoost);
        if (!boost) continue;
        std::vector<std::string> forms{term.text};
        if (term.aliases) forms.insert(forms.end(), term.aliases->begin(), term.aliases->end());
        // Aliases carry the term's boost, and each form is kept or dropped on its own.
        for (const std::string& form : forms)
            if (keptForm(form)) tables->entries.push_back({pieceForm(form), *boost});
    }
    if (tables->entries.empty()) return std::nullopt;
    // No ending of the text longer than the longest form can match a term, so the tail needs no
    // more than this.
    for (const auto& entry : tables->entries) tables->tailCap = std::max(tables->tailCap, entry.pieceForm.size());

    for (const auto& [id, piece] : vocabulary) {
        // Tags get no entry in either map, so they are never offered, and observe() ignores them.
        if (piece.size() >= 2 && piece.front() == '<' && piece.back() == '>') continue;
        std::string key = normalise(piece);
        tables->idsByPiece[key].push_back(id);
        const std::vector<char32_t> scalars = code_points(key);
        tables->pieceById[id] = std::u32string(scalars.begin(), scalars.end());
    }
    // Each entry is noted at every node on its path except the root. With an empty tail there is
    // therefore nothing to continue.
    for (std::size_t k = 0; k < tables->entries.size(); ++k) {
        std::size_t node = 0;
        for (const char32_t c : tables->entries[k].pieceForm) {
            const auto found = tables->nodes[node].children.find(c);
            std::size_t child = 0;
            if (found == tables->nodes[node].children.end()) {
                child = tables->nodes.size();
                // The link is stored before the vector grows, because growing may move the nodes
                // and end the life of `found`.
                tables->nodes[node].children.emplace(c, child);
                tables->nodes.emplace_back();
            } else {
                child = found->second;
            }
            tables->nodes[child].entryIndices.push_back(k);
            node = child;
        }
    }
    // Start 0 means nothing of the term has been emitted yet. This set depends on no history, so
    // it is computed once.
    for (const auto& entry : tables->entries)
        tables->collect(entry.pieceForm, 0, entry.boost, tables->freshStartCandidates);
    return NemotronVocabularyBias(std::move(tables));
}

void NemotronVocabularyBias::observe(std::int64_t token) {
    const auto found = m_tables->pieceById.find(token);
    // The tail is unchanged here, so the memo stays valid.
    if (found == m_tables->pieceById.end()) return;
    m_tail += found->second;
    // Drops the oldest code points, which no term can reach any more.
    if (m_tail.size() > m_tables->tailCap) m_tail.erase(0, m_tail.size() - m_tables->tailCap);
    m_cached.reset();
}

// The reference points into the memo; a later observe() or reset() can end its life.
const std::vector<NemotronVocabularyBias::Candidate>& NemotronVocabularyBias::currentCandidates() {
    if (m_cached) return *m_cached;
    std::map<std::int64_t, float> result = m_tables->freshStartCandidates;
    const std::size_t n = m_tail.size();
    const std::size_t window = std::min(m_tables->tailCap, n);
    // Tries each ending of the tail as the beginning of a term. For the tail "▁new" and the term
    // "▁new▁york", i = 0 matches four code points and collect() goes on from position 4 with "▁yo"
    // and "▁york"; the endings "new", "ew" and "w" find no child at the root.
    for (std::size_t i = n - window; i < n; ++i) {
        std::size_t node = 0;
        bool complete = true;
        for (std::size_t at = i; at < n; ++at) {
            const auto found = m_tables->nodes[node].children.find(m_tail[at]);
            if (found == m_tables->nodes[node].children.end()) {
                complete = false;
                break;
            }
            node = found->second;
        }
        // An ending counts only if all of it lies on one path of the trie.
        if (!complete) continue;
        for (const std::size_t k : m_tables->nodes[node].entryIndices) {
            const auto& entry = m_tables->entries[k];
            // n - i is the number of code points matched, hence the place in the form where the
            // rest begins.
            m_tables->collect(entry.pieceForm, n - i, entry.boost, result);
        }
    }
    std::vector<Candidate> candidates;
    candidates.reserve(result.size());
    // The map is ordered by id, which gives the ascending order.
    for (const auto& [id, boost] : result) candidates.push_back({id, boost});
    m_cached = std::move(candidates);
    return *m_cached;
}

void NemotronVocabularyBias::reset() {
    m_tail.clear();
    m_cached.reset();
}

std::size_t NemotronVocabularyBias::tailCap() const { return m_tables->tailCap; }
std::size_t NemotronVocabularyBias::entryCount() const { return m_tables->entries.size(); }

}  // namespace tessary::brenvale
