#pragma once

#include <compare>
#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

namespace tessary::timeline {

// A random-access iterator over a list that hands out its items by value (`list[index]`): the compact lists,
// which keep their items' parts in shared buffers and give each item back as a view.
template <class List> class IndexIterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using reference = decltype(std::declval<const List&>()[0]);
    using value_type = std::remove_cv_t<reference>;
    using difference_type = std::ptrdiff_t;
    using pointer = void;

    IndexIterator() = default;
    IndexIterator(const List* list, std::size_t index) : m_list(list), m_index(index) {}

    [[nodiscard]] reference operator*() const { return (*m_list)[m_index]; }
    // The item is handed out by value: `it->member` reads a member of it.
    struct Arrow {
        value_type item;
        [[nodiscard]] const value_type* operator->() const { return &item; }
    };
    [[nodiscard]] Arrow operator->() const { return Arrow{**this}; }
    [[nodiscard]] reference operator[](difference_type offset) const { return *(*this + offset); }
    IndexIterator& operator++() {
        ++m_index;
        return *this;
    }
    IndexIterator operator++(int) {
        IndexIterator before = *this;
        ++m_index;
        return before;
    }
    IndexIterator& operator--() {
        --m_index;
        return *this;
    }
    IndexIterator operator--(int) {
        IndexIterator before = *this;
        --m_index;
        return before;
    }
    IndexIterator& operator+=(difference_type offset) {
        m_index = static_cast<std::size_t>(static_cast<difference_type>(m_index) + offset);
        return *this;
    }
    IndexIterator& operator-=(difference_type offset) { return *this += -offset; }
    [[nodiscard]] friend IndexIterator operator+(IndexIterator it, difference_type offset) { return it += offset; }
    [[nodiscard]] friend IndexIterator operator+(difference_type offset, IndexIterator it) { return it += offset; }
    [[nodiscard]] friend IndexIterator operator-(IndexIterator it, difference_type offset) { return it -= offset; }
    [[nodiscard]] friend difference_type operator-(const IndexIterator& a, const IndexIterator& b) {
        return static_cast<difference_type>(a.m_index) - static_cast<difference_type>(b.m_index);
    }
    [[nodiscard]] friend bool operator==(const IndexIterator& a, const IndexIterator& b) {
        return a.m_index == b.m_index;
    }
    [[nodiscard]] friend auto operator<=>(const IndexIterator& a, const IndexIterator& b) {
        return a.m_index <=> b.m_index;
    }

private:
    const List* m_list = nullptr;
    std::size_t m_index = 0;
};

// The range of a compact list (`List` derives from it and gives `size()` and `operator[]`).
template <class List> class IndexedRange {
public:
    using iterator = IndexIterator<List>;
    using const_iterator = iterator;

    [[nodiscard]] bool empty() const { return self().size() == 0; }
    [[nodiscard]] iterator begin() const { return iterator(&self(), 0); }
    [[nodiscard]] iterator end() const { return iterator(&self(), self().size()); }

    bool operator==(const IndexedRange&) const = default;

private:
    [[nodiscard]] const List& self() const { return static_cast<const List&>(*this); }
};

// Removes the items of a compact list that `remove` is true of, keeping the others in order; returns how many
// went. The list is rebuilt, as erasing from the middle of its buffers would move as much.
template <class List, class Pred> std::size_t erase_if(List& list, Pred remove) {
    List kept;
    kept.reserve(list.size());
    for (const auto item : list) {
        if (!remove(item)) kept.push_back(item);
    }
    const std::size_t removed = list.size() - kept.size();
    list = std::move(kept);
    return removed;
}

}  // namespace tessary::timeline
