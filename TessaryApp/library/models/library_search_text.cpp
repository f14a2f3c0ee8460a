/*
 * Prepares the wording of library search: which words of a text to highlight for a query, the
 * count line, the no-match line and the texts of a result row. The query is split by the search
 * index's tokenizer, and each word ICU finds in the text goes through the same one, so
 * highlighting compares like with like. The results depend on the arguments, with no state kept
 * between calls.
 */
#include "TessaryApp/library/models/library_search_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include "TessaryApp/kit/models/editor_style_text.hpp"
#include "TessaryApp/kit/models/text.hpp"
#include "TessaryProject/library/library_search_index.hpp"

namespace tessary::app {
namespace {

struct WordIteratorCloser {
    void operator()(UBreakIterator* iterator) const noexcept { ubrk_close(iterator); }
};
struct TextCloser {
    void operator()(UText* text) const noexcept { utext_close(text); }
};

}  // namespace

// Asks the tokenizer and not the length: a query that yields no tokens counts as none, even when
// it is not empty.
bool is_active_query(std::string_view query) { return !project::LibrarySearchIndex::tokens(query).empty(); }

std::vector<std::pair<std::size_t, std::size_t>> highlighted_words(std::string_view text, std::string_view query) {
    std::vector<std::pair<std::size_t, std::size_t>> words;
    const std::vector<std::string> wanted = project::LibrarySearchIndex::tokens(query);
    if (wanted.empty() || text.empty()) return words;
    UErrorCode status = U_ZERO_ERROR;
    // The text's own UTF-8 bytes: the boundaries come back as byte offsets into it.
    std::unique_ptr<UText, TextCloser> utf8(
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status));
    // Declared after `utf8` and so closed before it: the iterator reads through the UText, which
    // itself refers to the caller's bytes without copying them.
    std::unique_ptr<UBreakIterator, WordIteratorCloser> iterator(ubrk_open(UBRK_WORD, "", nullptr, 0, &status));
    if (U_FAILURE(status)) std::abort();  // ICU's root data is part of the library: a failure is a broken install
    ubrk_setUText(iterator.get(), utf8.get(), &status);
    if (U_FAILURE(status)) std::abort();
    std::int32_t start = ubrk_first(iterator.get());
    // Each step covers the bytes from start up to end: "big world" gives 0 to 3, 3 to 4 and 4 to
    // 9, and the blank in the middle is skipped.
    for (std::int32_t end = ubrk_next(iterator.get()); end != UBRK_DONE; start = end, end = ubrk_next(iterator.get())) {
        if (ubrk_getRuleStatus(iterator.get()) == UBRK_WORD_NONE) continue;  // blanks and punctuation
        const std::size_t offset = std::size_t(start);
        const std::size_t length = std::size_t(end - start);
        const std::vector<std::string> tokens = project::LibrarySearchIndex::tokens(text.substr(offset, length));
        if (tokens.empty()) continue;
        // A wanted token need only begin the word's first token: "rec" matches "record", and the
        // whole word is marked, not just the three letters.
        if (std::ranges::any_of(wanted, [&](const std::string& token) { return tokens.front().starts_with(token); }))
            words.emplace_back(offset, length);
    }
    return words;
}

std::string search_summary(std::size_t says, std::size_t shows) {
    const std::string sentences = says == 1 ? "1 sentence" : std::to_string(says) + " sentences";
    const std::string moments = shows == 1 ? "1 moment" : std::to_string(shows) + " moments";
    // Both counts at zero end here and give "0 sentences found"; 1 and 0 give "1 sentence found".
    if (shows == 0) return sentences + " found";
    if (says == 0) return moments + " found";
    return sentences + " and " + moments + " found";
}

std::string no_match_message(std::string_view query, bool includesPictures) {
    return std::string(includesPictures ? "Nothing said or shown in your videos matches “"
                                        : "Nothing said in your videos matches “") +
           text::trimmed(query) + "”.";
}

SearchRowTexts says_row_texts(const project::LibrarySearchHit& hit, bool showsKind) {
    const std::string time = EditorStyle::preciseClock(hit.range.start.seconds());
    // The prefix goes into the last two texts only; the first two stay the same whether or not the
    // kind is shown.
    const std::string prefix = showsKind ? "Says: " : "";
    return {hit.text, hit.sourceName + " · " + time,
            prefix + hit.text + "\n" + hit.sourceName + ", " + time +
                "\nReturn or drag adds this sentence. Alt+Return adds the whole video.",
            prefix + hit.text + ", " + hit.sourceName + ", at " + time};
}

// No spoken sentence is used for a picture hit: the source's name stands first, the query is
// quoted in the longer texts, and the time is a span with both ends.
SearchRowTexts shows_row_texts(const project::LibraryPictureHit& hit, std::string_view query) {
    const std::string quoted = text::trimmed(query);
    const std::string from = EditorStyle::preciseClock(hit.range.start.seconds());
    const std::string to = EditorStyle::preciseClock(hit.range.end.seconds());
    return {hit.sourceName, from + "–" + to,
            "Shows something like “" + quoted + "”\n" + hit.sourceName + ", " + from + " to " + to +
                "\nReturn or drag adds this moment. Alt+Return adds the whole video.",
            "Shows: “" + quoted + "”, " + hit.sourceName + ", from " + from + " to " + to};
}

}  // namespace tessary::app
