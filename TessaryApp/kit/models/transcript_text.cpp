#include "TessaryApp/kit/models/transcript_text.hpp"

#include <algorithm>
#include <memory>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace tessary::app {
namespace {

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const noexcept { ubrk_close(iterator); }
};
using BreakIterator = std::unique_ptr<UBreakIterator, BreakIteratorCloser>;

// One character iterator per thread, pointed at each text in turn: setting a text is cheap, opening is not.
UBreakIterator* character_iterator(std::u16string_view text) {
    thread_local BreakIterator iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        BreakIterator opened(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
        if (U_FAILURE(status)) std::abort();  // ICU's root data is part of the library: a failure is a broken install
        return opened;
    }();
    UErrorCode status = U_ZERO_ERROR;
    ubrk_setText(iterator.get(), text.data(), static_cast<std::int32_t>(text.size()), &status);
    if (U_FAILURE(status)) std::abort();
    return iterator.get();
}

template <class Test> bool any_scalar(std::u16string_view text, Test test) {
    std::size_t i = 0;
    while (i < text.size()) {
        UChar32 c = 0;
        U16_NEXT(text.data(), i, text.size(), c);
        if (test(c)) return true;
    }
    return false;
}

}  // namespace

TextRange intersection(TextRange a, TextRange b) {
    const int start = std::max(a.location, b.location);
    const int end = std::min(a.end(), b.end());
    return {start, std::max(end - start, 0)};
}

TextRange composed_character(std::u16string_view text, int index) {
    const int length = static_cast<int>(text.size());
    if (index < 0 || index >= length) return {std::clamp(index, 0, length), 0};
    UBreakIterator* iterator = character_iterator(text);
    // The cluster's end first, then the boundary before it: asked from the second half of a surrogate pair, the
    // iterator would snap back to the pair's start and step one cluster too far.
    int end = ubrk_following(iterator, index);
    if (end == UBRK_DONE) end = length;
    int start = ubrk_preceding(iterator, end);
    if (start == UBRK_DONE) start = 0;
    return {start, end - start};
}

std::size_t grapheme_count(std::u16string_view text) {
    if (text.empty()) return 0;
    UBreakIterator* iterator = character_iterator(text);
    std::size_t count = 0;
    ubrk_first(iterator);
    while (ubrk_next(iterator) != UBRK_DONE) ++count;
    return count;
}

bool has_alphanumeric(std::u16string_view text) {
    return any_scalar(text,
                      [](UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0; });
}

bool has_control(std::u16string_view text) {
    return any_scalar(text, [](UChar32 c) { return u_charType(c) == U_CONTROL_CHAR; });
}

std::u16string collapse_spaces(std::u16string_view text) {
    std::u16string result;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == u' ') ++i;
        std::size_t end = i;
        while (end < text.size() && text[end] != u' ') ++end;
        if (end > i) {
            if (!result.empty()) result.push_back(u' ');
            result.append(text.substr(i, end - i));
        }
        i = end;
    }
    return result;
}

std::u16string to_utf16(std::string_view utf8) {
    std::u16string result;
    result.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        UChar32 c = 0;
        U8_NEXT_OR_FFFD(reinterpret_cast<const std::uint8_t*>(utf8.data()), i, utf8.size(), c);
        if (U_IS_BMP(c)) {
            result.push_back(static_cast<char16_t>(c));
        } else {
            result.push_back(static_cast<char16_t>(U16_LEAD(c)));
            result.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        }
    }
    return result;
}

std::string to_utf8(std::u16string_view utf16) {
    std::string result;
    result.reserve(utf16.size());
    std::size_t i = 0;
    while (i < utf16.size()) {
        UChar32 c = 0;
        U16_NEXT(utf16.data(), i, utf16.size(), c);
        if (U_IS_SURROGATE(c)) c = 0xFFFD;
        // A lone surrogate became U+FFFD above, so every code point here has a UTF-8 form.
        char bytes[U8_MAX_LENGTH];
        std::int32_t n = 0;
        U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(bytes), n, c);
        result.append(bytes, static_cast<std::size_t>(n));
    }
    return result;
}

}  // namespace tessary::app
