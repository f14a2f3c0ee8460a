#include "editcore/core/text/unicode.hpp"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tessary::text {
namespace {

// Decodes the code point at `offset` and advances it; an ill-formed sequence yields a negative value.
UChar32 next_code_point(std::string_view utf8, std::size_t& offset) {
    UChar32 c = 0;
    auto i = static_cast<std::int32_t>(offset);
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(utf8.data()), i, static_cast<std::int32_t>(utf8.size()), c);
    offset = static_cast<std::size_t>(i);
    return c;
}

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const noexcept { ubrk_close(iterator); }
};
struct TextCloser {
    void operator()(UText* text) const noexcept { utext_close(text); }
};

// Calls `on_cluster(begin, end)` for each extended grapheme cluster of `utf8`, as byte offsets.
template <class OnCluster> void for_each_grapheme(std::string_view utf8, OnCluster on_cluster) {
    if (utf8.empty()) return;
    // ICU indexes by int32; longer texts never reach the core (documents are limited to 32 MiB).
    assert(utf8.size() < INT32_MAX && "text too long for grapheme segmentation");
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, TextCloser> text(
        utext_openUTF8(nullptr, utf8.data(), static_cast<std::int64_t>(utf8.size()), &status));
    std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    if (U_SUCCESS(status)) ubrk_setUText(iterator.get(), text.get(), &status);
    if (U_FAILURE(status)) {
        // ICU fails here only when it cannot allocate or lacks its data; that is a broken installation.
        std::abort();
    }
    std::int32_t begin = ubrk_first(iterator.get());
    for (std::int32_t end = ubrk_next(iterator.get()); end != UBRK_DONE; end = ubrk_next(iterator.get())) {
        on_cluster(static_cast<std::size_t>(begin), static_cast<std::size_t>(end));
        begin = end;
    }
}

}  // namespace

bool is_white_space(char32_t code_point) {
    // ASCII without the tables: readers ask this for every character they skip.
    if (code_point < 0x80) return code_point == ' ' || (code_point >= '\t' && code_point <= '\r');
    return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_WHITE_SPACE) != 0;
}

bool has_control_character(std::string_view utf8, AllowLineFeed allow_line_feed) {
    std::size_t offset = 0;
    while (offset < utf8.size()) {
        // Words and ids are nearly all ASCII, checked on every edit: a byte below 0x80 is its own code point.
        UChar32 c = static_cast<unsigned char>(utf8[offset]);
        if (c < 0x80)
            ++offset;
        else
            c = next_code_point(utf8, offset);
        if (c >= 0 && is_control(static_cast<char32_t>(c)) && !(c == U'\n' && allow_line_feed == AllowLineFeed::yes))
            return true;
    }
    return false;
}

std::string_view trim_white_space(std::string_view utf8) {
    std::size_t begin = 0;
    while (begin < utf8.size()) {
        std::size_t next = begin;
        UChar32 c = next_code_point(utf8, next);
        if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
        begin = next;
    }
    std::size_t end = utf8.size();
    while (end > begin) {
        auto i = static_cast<std::int32_t>(end);
        UChar32 c = 0;
        U8_PREV(reinterpret_cast<const std::uint8_t*>(utf8.data()), static_cast<std::int32_t>(begin), i, c);
        if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
        end = static_cast<std::size_t>(i);
    }
    return utf8.substr(begin, end - begin);
}

bool is_blank(std::string_view utf8) { return trim_white_space(utf8).empty(); }

std::size_t scalar_count(std::string_view utf8) {
    std::size_t count = 0;
    for (std::size_t offset = 0; offset < utf8.size(); ++count)
        (void)next_code_point(utf8, offset);  // only the count matters here
    return count;
}

std::size_t grapheme_count(std::string_view utf8) {
    std::size_t count = 0;
    for_each_grapheme(utf8, [&](std::size_t, std::size_t) { ++count; });
    return count;
}

std::vector<std::string> graphemes(std::string_view utf8) {
    std::vector<std::string> clusters;
    for_each_grapheme(
        utf8, [&](std::size_t begin, std::size_t end) { clusters.emplace_back(utf8.substr(begin, end - begin)); });
    return clusters;
}

}  // namespace tessary::text
