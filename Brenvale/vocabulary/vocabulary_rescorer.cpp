/*
 * Builds the rescorer and provides the weighting and text comparison that rescoring relies on.
 * Creation loads the tokenizer, derives normalised forms from each term and its aliases, and
 * gathers those forms into one lookup set. Normalisation decides which spellings count as equal,
 * while the similarity score grades those that differ. Similarity has a fast path for ASCII that
 * reuses per-thread buffers and a Unicode path for other text, and both work on lower-cased
 * characters.
 */
#include "Brenvale/vocabulary/vocabulary_rescorer.hpp"

#include "Brenvale/asr/edit_distance.hpp"
#include "Brenvale/model-hub/model_cache.hpp"
#include "Brenvale/vocabulary/context_biasing_constants.hpp"
#include "Brenvale/vocabulary/vocabulary_text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tessary::brenvale::VocabularyRescorer {

const Config& Config::defaultConfig() {
    // Read once, thread-safely, on first use.
    static const Config config = [] {
        namespace constants = ContextBiasingConstants;
        Config made;
        made.shortTermCbwTaperPivot = constants::defaultShortTermCbwTaperPivot();
        made.shortTermCbwTaperExponent = constants::defaultShortTermCbwTaperExponent();
        made.spotterRescueMinSimilarity = constants::defaultSpotterRescueMinSimilarity();
        made.spotterRescueMultiWordMinSimilarity = constants::defaultSpotterRescueMultiWordMinSimilarity();
        made.spotterRescueEnabled = constants::defaultSpotterRescueEnabled();
        return made;
    }();
    return config;
}

// Scales the base weight by term length. With base 4, pivot 4 and exponent 2, a 2-token term gets
// 4 × (2/4)² = 1. With reference count 3, a 6-token term that is not tapered gets 4 × (1 + 0.3 ×
// log2(6/3)) = 5.2.
float Config::adaptiveCbw(float baseCbw, std::int64_t tokenCount) const {
    if (!useAdaptiveThresholds) return baseCbw;
    // A pivot below 2 turns the taper off, as the struct's default of 1 does. The taper is tested
    // before the growth, so with pivot 5 and reference 3 a 4-token term is reduced, not raised.
    // Counts below 1 are treated as 1.
    if (shortTermCbwTaperPivot >= 2 && tokenCount < shortTermCbwTaperPivot)
        return baseCbw * std::pow(static_cast<float>(std::max<std::int64_t>(tokenCount, 1)) /
                                      static_cast<float>(shortTermCbwTaperPivot),
                                  shortTermCbwTaperExponent);
    if (tokenCount > referenceTokenCount)
        return baseCbw *
               (1.0F + 0.3F * std::log2(static_cast<float>(tokenCount) / static_cast<float>(referenceTokenCount)));
    return baseCbw;
}

std::string normalizeText(std::string_view text) {
    std::string out;
    bool lastWasSpace = false;
    for (char32_t c : code_points(lower_root(text))) {
        const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
        // The test uses Unicode general categories, so letters, combining marks and numbers of any
        // script pass, not just ASCII ones.
        if ((mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0 || c == U'\'' || c == U'-') {
            append_utf8(out, c);
            // Dropped characters leave lastWasSpace alone, so "a & b" becomes "a b" with a single
            // space. They also leave no gap of their own: "a.b" becomes "ab".
            lastWasSpace = false;
        } else if ((c == U' ' || c == U'\t' || c == U'\n') && !out.empty() && !lastWasSpace) {
            out += ' ';
            lastWasSpace = true;
        }
    }
    return trim_white_space(out);
}

std::vector<NormalizedForm> normalizedForms(std::string_view text, const std::vector<std::string>& aliases) {
    std::vector<NormalizedForm> forms;
    // Since the term's text is added before its aliases, an alias that normalises to the same
    // string is skipped and the form keeps an empty matchedAlias, marking it as the term itself.
    auto add = [&](std::string_view candidate, std::optional<std::string> alias) {
        std::string normalized = normalizeText(candidate);
        if (normalized.empty() ||
            std::ranges::any_of(forms, [&](const NormalizedForm& form) { return form.normalized == normalized; }))
            return;
        std::int64_t words = 0;
        for (std::size_t at = 0; at < normalized.size();) {
            // Without a further space, find returns npos, which min turns into the string's end.
            // For "new york" the stops are 3 and 8, giving two words, and at = 9 then ends the
            // loop.
            const std::size_t space = std::min(normalized.find(' ', at), normalized.size());
            if (space > at) ++words;
            at = space + 1;
        }
        forms.push_back({std::move(normalized), words, std::move(alias)});
    };
    add(text, std::nullopt);
    for (const std::string& alias : aliases) add(alias, alias);
    return forms;
}

NormalizedTermForms buildNormalizedTermForms(const std::vector<CustomVocabularyTerm>& terms) {
    // A first pass has to gather the aliases of all spellings, because an early term may need
    // aliases that a later one brings. "Kubernetes" with alias "k8s" and "kubernetes" with alias
    // "kube" both end up with forms for both aliases.
    std::map<std::string, std::vector<std::string>> shared;
    for (const CustomVocabularyTerm& term : terms) {
        std::vector<std::string>& gathered = shared[term.textLowercased];
        if (term.aliases) gathered.insert(gathered.end(), term.aliases->begin(), term.aliases->end());
    }
    NormalizedTermForms forms;
    for (const CustomVocabularyTerm& term : terms) {
        // This must stay a copy, as the gathered list is used again for other spellings of the
        // term. Repeated aliases do no harm, since normalizedForms drops duplicates.
        std::vector<std::string> aliases = shared[term.textLowercased];
        const std::vector<std::string> own = term.aliases.value_or(std::vector<std::string>{});
        aliases.insert(aliases.end(), own.begin(), own.end());
        // The key holds the term's own aliases, not the shared ones, so a lookup needs nothing but
        // the term. A missing alias list and an empty one give the same key.
        forms.insert_or_assign(TermFormKey{term.text, own}, normalizedForms(term.text, aliases));
    }
    return forms;
}

namespace {

bool is_ascii(std::string_view text) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // the comparison.
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII text as its characters, lower-cased: each byte stands alone (it is its own composed form and its
// root-locale lower case is the ASCII one) except a carriage return before a line feed, which joins it (256:
// the pair).
void ascii_characters(std::string_view text, std::vector<std::uint16_t>& out) {
    // Clearing keeps the capacity, so repeated calls can reuse the buffer's memory.
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // 256 lies outside the byte range, so the pair cannot be confused with a single
            // character; this is why the elements are 16 bits wide.
            out.push_back(256);
            ++i;
        } else {
            out.push_back(static_cast<std::uint16_t>(text[i] >= 'A' && text[i] <= 'Z' ? text[i] - 'A' + 'a' : text[i]));
        }
    }
}

// The edit distance over one row of cells, kept between calls with the character buffers. A distance never
// exceeds the longer text's length, which a 32-bit cell holds for any text that fits in memory twice over.
std::int64_t ascii_distance(const std::vector<std::uint16_t>& a, const std::vector<std::uint16_t>& b,
                            std::vector<std::uint32_t>& row) {
    row.resize(b.size() + 1);
    // Before any character of a is read, turning nothing into the first j characters of b takes j
    // insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<std::uint32_t>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // diagonal holds the previous row's cell to the left, which the update of row[0] would
        // otherwise destroy. For "ab" against "b" the row goes from 0 1 to 1 1 to 2 1, so the
        // distance is 1.
        std::uint32_t diagonal = row[0];
        std::uint32_t left = static_cast<std::uint32_t>(i);
        row[0] = left;
        const std::uint16_t character = a[i - 1];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old cell is saved before being overwritten, because it becomes the diagonal of
            // the next column.
            const std::uint32_t above = row[j];
            const std::uint32_t substituted = diagonal + (character == b[j - 1] ? 0U : 1U);
            left = std::min(std::min(above, left) + 1U, substituted);
            row[j] = left;
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

float stringSimilarity(std::string_view a, std::string_view b) {
    // The rescorer compares every term with every span of the transcript: plain ASCII text, the usual case,
    // skips the Unicode segmentation and its allocations and gives the same result.
    if (is_ascii(a) && is_ascii(b)) {
        // Per-thread buffers let threads compare texts at the same time without locking; their
        // contents mean nothing after the call.
        thread_local std::vector<std::uint16_t> left;
        thread_local std::vector<std::uint16_t> right;
        thread_local std::vector<std::uint32_t> row;
        ascii_characters(a, left);
        ascii_characters(b, right);
        const std::size_t longer = std::max(left.size(), right.size());
        if (longer == 0) return 1.0F;
        // "kitten" and "sitting" are 3 edits apart and the longer has 7 characters, so the result
        // is 1 − 3/7, about 0.57.
        return 1.0F - static_cast<float>(ascii_distance(left, right, row)) / static_cast<float>(longer);
    }
    // One non-ASCII text sends both down this path, so the two sides are always split by the same
    // rules.
    const std::vector<std::string> left = StringUtils::characters(lower_root(a));
    const std::vector<std::string> right = StringUtils::characters(lower_root(b));
    const std::size_t longer = std::max(left.size(), right.size());
    if (longer == 0) return 1.0F;
    return 1.0F - static_cast<float>(StringUtils::levenshteinDistance(left, right)) / static_cast<float>(longer);
}

std::expected<Rescorer, CtcTokenizerError> Rescorer::create(
    CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
    const std::optional<std::filesystem::path>& ctcModelDirectory) {
    auto tokenizer = ctcModelDirectory ? CtcTokenizer::load(*ctcModelDirectory) : CtcTokenizer::load();
    if (!tokenizer) return std::unexpected(tokenizer.error());
    // The forms are built while vocabulary still holds its terms; it is moved into the result
    // below.
    NormalizedTermForms forms = buildNormalizedTermForms(vocabulary.terms());
    std::set<std::string, std::less<>> normalizedSet;
    for (const auto& [key, list] : forms)
        for (const NormalizedForm& form : list) normalizedSet.insert(form.normalized);
    // The values are matched to the struct's fields by position, so a field added or reordered
    // there must be changed here too. The BK-tree starts out empty whatever the flag beside it
    // says.
    return Rescorer{AppLogger("VocabularyRescorer"),
                    std::move(spotter),
                    std::move(vocabulary),
                    std::move(*tokenizer),
                    false,
                    std::move(forms),
                    std::move(normalizedSet),
                    ContextBiasingConstants::useBkTree,
                    std::nullopt,
                    ContextBiasingConstants::bkTreeMaxDistance,
                    config};
}

}  // namespace tessary::brenvale::VocabularyRescorer
