#pragma once

#include <compare>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace tessary::timeline {

// A text held as one block behind one pointer: its length, then its bytes. A std::string takes 32 bytes
// however short it is, and records such as transcripts and corrections hold several texts that are usually
// empty or short ids; a request of a few megabytes may list millions of such records, each written in a few
// bytes. Here a text takes one pointer, and an empty text allocates nothing. Any bytes may be held, NUL
// included. Reads as a std::string_view, valid while the text is not changed.
class CompactText {
    // Other texts it compares with: strings, views and literals.
    template <class T> static constexpr bool kViewable =
        std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, CompactText>;

public:
    CompactText() = default;
    // The text's bytes, copied. Explicit from a view, so that a compact text and a view have one common type
    // (the view) and compare as texts; implicit from strings and literals, as records are given them.
    explicit CompactText(std::string_view text);
    CompactText(const char* text) : CompactText(std::string_view(text)) {}  // NOLINT(google-explicit-constructor)
    CompactText(const std::string& text)                                    // NOLINT(google-explicit-constructor)
        : CompactText(std::string_view(text)) {}
    CompactText(const CompactText& other) : CompactText(other.view()) {}
    CompactText(CompactText&&) noexcept = default;
    CompactText& operator=(const CompactText& other);
    CompactText& operator=(CompactText&&) noexcept = default;
    ~CompactText() = default;

    [[nodiscard]] std::size_t size() const noexcept {
        if (!m_block) return 0;
        std::size_t size = 0;
        std::memcpy(&size, m_block.get(), sizeof size);
        return size;
    }
    [[nodiscard]] bool empty() const noexcept { return !m_block; }
    // The first byte, or null for an empty text.
    [[nodiscard]] const char* data() const noexcept { return m_block ? m_block.get() + kHeader : nullptr; }
    [[nodiscard]] std::string_view view() const noexcept { return {data(), size()}; }
    operator std::string_view() const noexcept { return view(); }  // NOLINT(google-explicit-constructor)
    // A string of the text, for the few readers that keep one.
    [[nodiscard]] std::string str() const { return std::string(view()); }

    friend bool operator==(const CompactText& a, const CompactText& b) noexcept { return a.view() == b.view(); }
    template <class T>
        requires kViewable<T>
    friend bool operator==(const CompactText& a, const T& b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const CompactText& a, const CompactText& b) noexcept {
        return a.view() <=> b.view();
    }
    template <class T>
        requires kViewable<T>
    friend std::strong_ordering operator<=>(const CompactText& a, const T& b) noexcept {
        return a.view() <=> std::string_view(b);
    }

private:
    static constexpr std::size_t kHeader = sizeof(std::size_t);

    std::unique_ptr<char[]> m_block;  // the length, then the bytes; none while empty
};

}  // namespace tessary::timeline
