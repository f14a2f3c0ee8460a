#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/core/model/compact_list.hpp"

namespace tessary::timeline {

// A list of ids held compactly: their bytes one after another in one buffer and the end of each. A command
// or a correction naming atoms or units may list millions of short ids in a request of a few megabytes; as separate
// strings each would take 32 bytes however short it is, here it takes its own length and four bytes more. Ids are
// handed out as views valid while the list is not changed.
class IdList : public IndexedRange<IdList> {
public:
    using value_type = std::string_view;

    IdList() = default;
    IdList(std::initializer_list<std::string_view> ids);
    // The ids of a list of strings, in order (implicit: commands are often built from such a list).
    IdList(const std::vector<std::string>& ids);  // NOLINT(google-explicit-constructor)

    [[nodiscard]] std::size_t size() const { return m_ends.size(); }
    // The id at `index` (< size()).
    [[nodiscard]] std::string_view operator[](std::size_t index) const {
        const std::uint32_t begin = index == 0 ? 0 : m_ends[index - 1];
        return std::string_view(m_bytes).substr(begin, m_ends[index] - begin);
    }
    [[nodiscard]] std::string_view front() const { return (*this)[0]; }
    [[nodiscard]] std::string_view back() const { return (*this)[size() - 1]; }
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
