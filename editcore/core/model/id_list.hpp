#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::timeline {

// A list of ids held compactly: their bytes one after another in one buffer and the end of each. A command
// or a correction naming atoms or units may list millions of short ids in a request of a few megabytes; as separate
// strings each would take 32 bytes however short it is, here it takes its own length and four bytes more. Ids are
// handed out as views valid while the list is not changed.
class IdList {
public:
    using value_type = std::string_view;

    // A random-access iterator over the ids, yielding each as a view.
    class iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        iterator() = default;
        iterator(const IdList* list, std::size_t index) : m_list(list), m_index(index) {}

        [[nodiscard]] std::string_view operator*() const { return (*m_list)[m_index]; }
        [[nodiscard]] std::string_view operator[](difference_type offset) const { return *(*this + offset); }
        iterator& operator++() {
            ++m_index;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++m_index;
            return before;
        }
        iterator& operator--() {
            --m_index;
            return *this;
        }
        iterator operator--(int) {
            iterator before = *this;
            --m_index;
            return before;
        }
        iterator& operator+=(difference_type offset) {
            m_index = static_cast<std::size_t>(static_cast<difference_type>(m_index) + offset);
            return *this;
        }
        iterator& operator-=(difference_type offset) { return *this += -offset; }
        [[nodiscard]] friend iterator operator+(iterator it, difference_type offset) { return it += offset; }
        [[nodiscard]] friend iterator operator+(difference_type offset, iterator it) { return it += offset; }
        [[nodiscard]] friend iterator operator-(iterator it, difference_type offset) { return it -= offset; }
        [[nodiscard]] friend difference_type operator-(const iterator& a, const iterator& b) {
            return static_cast<difference_type>(a.m_index) - static_cast<difference_type>(b.m_index);
        }
        [[nodiscard]] friend bool operator==(const iterator& a, const iterator& b) { return a.m_index == b.m_index; }
        [[nodiscard]] friend auto operator<=>(const iterator& a, const iterator& b) { return a.m_index <=> b.m_index; }

    private:
        const IdList* m_list = nullptr;
        std::size_t m_index = 0;
    };
    using const_iterator = iterator;

    IdList() = default;
    IdList(std::initializer_list<std::string_view> ids);
    // The ids of a list of strings, in order (implicit: commands are often built from such a list).
    IdList(const std::vector<std::string>& ids);  // NOLINT(google-explicit-constructor)

    [[nodiscard]] std::size_t size() const { return m_ends.size(); }
    [[nodiscard]] bool empty() const { return m_ends.empty(); }
    // The id at `index` (< size()).
    [[nodiscard]] std::string_view operator[](std::size_t index) const {
        const std::uint32_t begin = index == 0 ? 0 : m_ends[index - 1];
        return std::string_view(m_bytes).substr(begin, m_ends[index] - begin);
    }
    [[nodiscard]] std::string_view front() const { return (*this)[0]; }
    [[nodiscard]] std::string_view back() const { return (*this)[size() - 1]; }
    [[nodiscard]] iterator begin() const { return iterator(this, 0); }
    [[nodiscard]] iterator end() const { return iterator(this, size()); }
    // The ids as separate strings, for the few readers that keep such a list.
    [[nodiscard]] std::vector<std::string> strings() const { return {begin(), end()}; }

    // Makes room for `count` more ids of `bytes` bytes in all, so a list read whole is allocated once.
    void reserve(std::size_t count, std::size_t bytes);
    // Appends one id. The ids of one list stay below 4 GiB in all (a request is at most 32 MiB); more is a
    // caller's fault and aborts.
    void push_back(std::string_view id);

    friend bool operator==(const IdList&, const IdList&) = default;
    friend bool operator==(const IdList& list, const std::vector<std::string>& ids);

private:
    std::string m_bytes;
    std::vector<std::uint32_t> m_ends;
};

}  // namespace tessary::timeline
