#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "project-model/snapshot.hpp"

namespace tessary::app {

// The transcript's items in display order, read as elements. They are the snapshot's own elements, shared and not
// copied (a long project has tens of thousands), except the one element a caption draft shows in place of its
// words, which the items own. The items keep the snapshot they show alive.
class TranscriptItems {
    using Pointers = std::vector<const model::TranscriptElement*>;

public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = model::TranscriptElement;
        using difference_type = std::ptrdiff_t;
        using pointer = const model::TranscriptElement*;
        using reference = const model::TranscriptElement&;

        const_iterator() = default;
        explicit const_iterator(Pointers::const_iterator at) : m_at(at) {}

        reference operator*() const { return **m_at; }
        pointer operator->() const { return *m_at; }
        reference operator[](difference_type n) const { return *m_at[n]; }
        const_iterator& operator++() {
            ++m_at;
            return *this;
        }
        const_iterator operator++(int) { return const_iterator(m_at++); }
        const_iterator& operator--() {
            --m_at;
            return *this;
        }
        const_iterator operator--(int) { return const_iterator(m_at--); }
        const_iterator& operator+=(difference_type n) {
            m_at += n;
            return *this;
        }
        const_iterator& operator-=(difference_type n) {
            m_at -= n;
            return *this;
        }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.m_at - b.m_at; }
        friend bool operator==(const const_iterator&, const const_iterator&) = default;
        friend auto operator<=>(const const_iterator&, const const_iterator&) = default;

    private:
        Pointers::const_iterator m_at;
    };
    using iterator = const_iterator;
    using value_type = model::TranscriptElement;
    using size_type = std::size_t;

    TranscriptItems() = default;
    // `elements` point into `snapshot`'s plan, or at `draft`.
    TranscriptItems(std::shared_ptr<const model::Snapshot> snapshot,
                    std::shared_ptr<const model::TranscriptElement> draft, Pointers elements)
        : m_snapshot(std::move(snapshot)), m_elements(std::move(elements)) {
        if (draft) m_drafts.push_back(std::move(draft));
    }

    [[nodiscard]] std::size_t size() const { return m_elements.size(); }
    [[nodiscard]] bool empty() const { return m_elements.empty(); }
    [[nodiscard]] const model::TranscriptElement& operator[](std::size_t i) const { return *m_elements[i]; }
    [[nodiscard]] const model::TranscriptElement& at(std::size_t i) const { return *m_elements.at(i); }
    [[nodiscard]] const model::TranscriptElement& front() const { return *m_elements.front(); }
    [[nodiscard]] const model::TranscriptElement& back() const { return *m_elements.back(); }
    [[nodiscard]] const_iterator begin() const { return const_iterator(m_elements.begin()); }
    [[nodiscard]] const_iterator end() const { return const_iterator(m_elements.end()); }

    // Items first … last become the one element `draft`, which the items then own.
    void replaceWithDraft(std::size_t first, std::size_t last, std::shared_ptr<const model::TranscriptElement> draft) {
        m_elements[first] = draft.get();
        m_elements.erase(m_elements.begin() + static_cast<std::ptrdiff_t>(first + 1),
                         m_elements.begin() + static_cast<std::ptrdiff_t>(last + 1));
        m_drafts.push_back(std::move(draft));
        // A draft element no item shows any more is let go.
        std::erase_if(m_drafts, [&](const std::shared_ptr<const model::TranscriptElement>& owned) {
            return std::ranges::find(m_elements, owned.get()) == m_elements.end();
        });
    }

    // Whether both show the very same elements in the same order (not copies that read alike).
    [[nodiscard]] bool showsTheSame(const TranscriptItems& other) const { return m_elements == other.m_elements; }

    // Equal when the elements are, item by item, wherever they are held.
    friend bool operator==(const TranscriptItems& a, const TranscriptItems& b) { return std::ranges::equal(a, b); }

private:
    std::shared_ptr<const model::Snapshot> m_snapshot;
    std::vector<std::shared_ptr<const model::TranscriptElement>> m_drafts;  // the items' own elements
    Pointers m_elements;
};

}  // namespace tessary::app
