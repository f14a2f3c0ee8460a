#pragma once

#include <algorithm>
#include <cassert>
#include <compare>
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace tessary::timeline {

// An index from text keys to values, built once and then searched: one list sorted by the keys' hashes, then
// by the keys, so that it is built by sorting integers with one allocation, where a hash map takes a node per
// entry, and a look-up compares one key or two. Compiles and checks build such indexes over every asset or
// every atom of a clip's transcript on each edit. Borrows the keys, which must outlive it. Keys of one hash stay
// apart: the keys themselves are compared whenever the hashes are equal.
template <class Value, class Hash = std::hash<std::string_view>> class HashedIndex {
public:
    void reserve(std::size_t count) { m_entries.reserve(count); }
    // Adds an entry; finish() must follow before the index is searched.
    void add(std::string_view key, Value value) {
        m_entries.push_back(Entry{Hash{}(key), key, m_entries.size(), std::move(value)});
        m_finished = false;
    }
    // Sorts the entries. Entries of one key become one, the first added, into which `fold(first, later)` folds
    // each later one in the order they were added.
    template <class Fold> void finish(Fold fold) {
        std::ranges::sort(m_entries, [](const Entry& a, const Entry& b) {
            if (a.hash != b.hash) return a.hash < b.hash;
            if (const auto order = a.key <=> b.key; order != 0) return order < 0;
            return a.order < b.order;
        });
        std::size_t kept = 0;
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            if (kept > 0 && m_entries[kept - 1].hash == m_entries[i].hash &&
                m_entries[kept - 1].key == m_entries[i].key) {
                fold(m_entries[kept - 1].value, m_entries[i].value);
            } else if (kept++ != i) {
                m_entries[kept - 1] = std::move(m_entries[i]);
            }
        }
        m_entries.resize(kept);
        m_finished = true;
    }
    // The same, keeping the first value added for each key.
    void finish() {
        finish([](Value& /*first*/, const Value& /*later*/) {});
    }

    // The value of `key`, or null.
    [[nodiscard]] const Value* find(std::string_view key) const {
        assert(m_finished && "an index is searched once finished");
        const Entry wanted{Hash{}(key), key, 0, Value{}};
        const auto found = std::ranges::lower_bound(m_entries, wanted, [](const Entry& a, const Entry& b) {
            if (a.hash != b.hash) return a.hash < b.hash;
            return a.key < b.key;
        });
        return found != m_entries.end() && found->hash == wanted.hash && found->key == key ? &found->value : nullptr;
    }
    [[nodiscard]] std::size_t size() const noexcept { return m_entries.size(); }

private:
    struct Entry {
        std::size_t hash = 0;
        std::string_view key;
        std::size_t order = 0;  // when it was added
        Value value;
    };

    std::vector<Entry> m_entries;
    bool m_finished = true;
};

}  // namespace tessary::timeline
