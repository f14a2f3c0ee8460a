#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <numeric>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "editcore/core/model/compact_list.hpp"
#include "editcore/core/model/id_list.hpp"

namespace tessary::timeline {

// A map from text keys to small values, ordered by the bytes of the key as std::map<std::string, V> is, held
// compactly: every key's bytes in one buffer and the values beside them (text values likewise in one buffer).
// A project's maps are keyed by asset id and may hold no more than ten thousand entries, but a request may name
// millions before the project is refused; as map nodes each would take over a hundred bytes however short it
// is, here an entry takes its own length and a few bytes more. Entries are handed out by value, as views valid
// while the map is not changed; a change rewrites the map, which is cheap at the sizes a project may hold.
template <class V> class CompactMap : public IndexedRange<CompactMap<V>> {
public:
    // Text values are held as their bytes and handed out as views.
    using Values = std::conditional_t<std::is_same_v<V, std::string>, IdList, std::vector<V>>;
    using View = std::conditional_t<std::is_same_v<V, std::string>, std::string_view, V>;
    struct Entry {
        std::string_view first;
        View second;
    };

    CompactMap() = default;
    CompactMap(std::initializer_list<Entry> entries) {
        Builder builder;
        for (const Entry& entry : entries) builder.add(entry.first, entry.second);
        *this = std::move(builder).finish();
    }

    // Builds a map from entries in any order; a key given twice keeps its last value, as assigning to a
    // std::map one entry after another does.
    class Builder {
    public:
        void add(std::string_view key, View value) {
            m_keys.push_back(key);
            m_values.push_back(value);
        }
        [[nodiscard]] CompactMap finish() && {
            std::vector<std::uint32_t> order(m_keys.size());
            std::iota(order.begin(), order.end(), 0U);
            std::stable_sort(order.begin(), order.end(),
                             [&](std::uint32_t a, std::uint32_t b) { return m_keys[a] < m_keys[b]; });
            CompactMap map;
            for (std::size_t i = 0; i < order.size(); ++i) {
                // The last of equal keys stands last among them after the stable sort.
                if (i + 1 < order.size() && m_keys[order[i]] == m_keys[order[i + 1]]) continue;
                map.m_keys.push_back(m_keys[order[i]]);
                map.m_values.push_back(m_values[order[i]]);
            }
            return map;
        }

        // The map of entries added in strictly ascending key order, kept as they were added.
        [[nodiscard]] CompactMap finish_ordered() && {
            assert(std::ranges::adjacent_find(m_keys, std::ranges::greater_equal{}) == m_keys.end() &&
                   "keys added out of order");
            CompactMap map;
            map.m_keys = std::move(m_keys);
            map.m_values = std::move(m_values);
            return map;
        }

    private:
        IdList m_keys;
        Values m_values;
    };

    [[nodiscard]] std::size_t size() const { return m_keys.size(); }
    // The entry at `index` (< size()) in key order.
    [[nodiscard]] Entry operator[](std::size_t index) const { return Entry{m_keys[index], m_values[index]}; }

    using iterator = IndexIterator<CompactMap>;
    [[nodiscard]] iterator find(std::string_view key) const {
        const std::size_t index = lower_bound(key);
        return index < size() && m_keys[index] == key ? iterator(this, index) : this->end();
    }
    [[nodiscard]] bool contains(std::string_view key) const { return find(key) != this->end(); }
    // The value of `key`; throws std::out_of_range when there is none, as std::map::at does.
    [[nodiscard]] View at(std::string_view key) const {
        const auto found = find(key);
        if (found == this->end()) throw std::out_of_range("no entry for the key");
        return (*found).second;
    }

    void insert_or_assign(std::string_view key, View value) { (void)rewrite(key, &value, true); }
    // Adds the entry unless the key has one; true when it was added.
    bool try_emplace(std::string_view key, View value) { return rewrite(key, &value, false); }
    // Removes the key's entry; the number removed (0 or 1).
    std::size_t erase(std::string_view key) { return rewrite(key, nullptr, true) ? 1 : 0; }
    void clear() { *this = CompactMap(); }

    friend bool operator==(const CompactMap& a, const CompactMap& b) {
        return a.m_keys == b.m_keys && a.m_values == b.m_values;
    }

private:
    [[nodiscard]] std::size_t lower_bound(std::string_view key) const {
        return static_cast<std::size_t>(std::lower_bound(m_keys.begin(), m_keys.end(), key) - m_keys.begin());
    }
    // The map with `key` set to `*value` (or removed, when `value` is null); an existing entry is replaced
    // only when `replace` is set. False, the map untouched, when there was nothing to do: the key had an entry
    // to keep, or none to remove. One search serves both the check and the rewrite.
    [[nodiscard]] bool rewrite(std::string_view key, const View* value, bool replace) {
        const std::size_t at = lower_bound(key);
        const bool found = at < size() && m_keys[at] == key;
        if (value == nullptr ? !found : found && !replace) return false;
        CompactMap next;
        for (std::size_t i = 0; i <= size(); ++i) {
            if (i == at && value != nullptr) {
                next.m_keys.push_back(key);
                next.m_values.push_back(*value);
            }
            if (i == size()) break;
            if (i == at && found) continue;
            next.m_keys.push_back(m_keys[i]);
            next.m_values.push_back(m_values[i]);
        }
        *this = std::move(next);
        return true;
    }

    IdList m_keys;
    Values m_values;
};

// The titles people gave assets, and the clip colour index (0 to 7) of each asset, by asset id.
using AssetTitles = CompactMap<std::string>;
using AssetColors = CompactMap<std::uint8_t>;

}  // namespace tessary::timeline
