#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tessary::timeline {

// A text held as one block behind one pointer: a count of its holders, its length, then its bytes. A
// std::string takes 32 bytes however short it is, and records such as transcripts and corrections hold
// several texts that are usually empty or short ids; a request of a few megabytes may list millions of such
// records, each written in a few bytes. Here a text takes one pointer, and an empty text allocates nothing.
// Any bytes may be held, NUL included. Reads as a std::string_view, valid while the text is not changed.
//
// The bytes never change once written, so copies share the block: a session copies its project for every
// edit and for every answer, and a copy of a text then costs a count, not an allocation. Assigning to a text
// replaces its block and leaves the other holders' alone. The count is atomic: copies of one project are held
// by different sessions (a cloned session, an agent's scratch session) and by answers, and the library's
// callers run different sessions, and read-only calls on one session, on several threads at once.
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
    // Shares the other text's block.
    CompactText(const CompactText& other) noexcept : m_block(other.m_block) {
        if (m_block != nullptr) header().holders.fetch_add(1, std::memory_order_relaxed);
    }
    CompactText(CompactText&& other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}
    CompactText& operator=(const CompactText& other) noexcept {
        // The other's block is held before this one's goes, so a text assigned to itself stays whole.
        CompactText(other).swap(*this);
        return *this;
    }
    CompactText& operator=(CompactText&& other) noexcept {
        CompactText(std::move(other)).swap(*this);
        return *this;
    }
    ~CompactText() {
        if (m_block != nullptr) let_go();
    }

    [[nodiscard]] std::size_t size() const noexcept { return m_block != nullptr ? header().size : 0; }
    [[nodiscard]] bool empty() const noexcept { return m_block == nullptr; }
    // The first byte, or null for an empty text.
    [[nodiscard]] const char* data() const noexcept { return m_block != nullptr ? m_block + kHeader : nullptr; }
    [[nodiscard]] std::string_view view() const noexcept { return {data(), size()}; }
    operator std::string_view() const noexcept { return view(); }  // NOLINT(google-explicit-constructor)
    // A string of the text, for the few readers that keep one.
    [[nodiscard]] std::string str() const { return std::string(view()); }
    // Whether the two hold one block (so are equal without reading their bytes); two empty texts do.
    [[nodiscard]] bool shares_bytes_with(const CompactText& other) const noexcept { return m_block == other.m_block; }

    void swap(CompactText& other) noexcept { std::swap(m_block, other.m_block); }

    friend bool operator==(const CompactText& a, const CompactText& b) noexcept {
        return a.m_block == b.m_block || a.view() == b.view();
    }
    template <class T>
        requires kViewable<T>
    friend bool operator==(const CompactText& a, const T& b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const CompactText& a, const CompactText& b) noexcept {
        if (a.m_block == b.m_block) return std::strong_ordering::equal;
        return a.view() <=> b.view();
    }
    template <class T>
        requires kViewable<T>
    friend std::strong_ordering operator<=>(const CompactText& a, const T& b) noexcept {
        return a.view() <=> std::string_view(b);
    }

private:
    // The block's start; the bytes follow it.
    struct Header {
        std::atomic<std::size_t> holders;  // the texts holding the block, this one included
        std::size_t size;
    };
    static constexpr std::size_t kHeader = sizeof(Header);

    [[nodiscard]] Header& header() const noexcept { return *std::launder(reinterpret_cast<Header*>(m_block)); }
    // Drops this text's hold on its block, freeing the block when it was the last holder.
    void let_go() noexcept;

    char* m_block = nullptr;  // the header, then the bytes; none while empty
};

}  // namespace tessary::timeline
