#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/core/model/compact_list.hpp"

namespace tessary::timeline {

// A list of ids held compactly: the end of each id and their bytes one after another, all in one block. A
// command or a correction naming atoms or units may list millions of short ids in a request of a few
// megabytes; as separate strings each would take 32 bytes however short it is, here it takes its own length
// and four bytes more. The list itself is one pointer, and an empty list allocates nothing, because models
// hold millions of records that each carry a list, most of them short. Ids are handed out as views valid
// while the list is not changed.
class IdList : public IndexedRange<IdList> {
public:
    using value_type = std::string_view;

    IdList() = default;
    IdList(std::initializer_list<std::string_view> ids);
    // The ids of a list of strings, in order (implicit: commands are often built from such a list).
    IdList(const std::vector<std::string>& ids);  // NOLINT(google-explicit-constructor)
    IdList(const IdList& other);
    IdList(IdList&&) noexcept = default;
    IdList& operator=(const IdList& other);
    IdList& operator=(IdList&&) noexcept = default;
    ~IdList() = default;

    [[nodiscard]] std::size_t size() const { return m_block ? m_block[kCount] : 0; }
    // The id at `index` (< size()).
    [[nodiscard]] std::string_view operator[](std::size_t index) const {
        const std::uint32_t* ends = m_block.get() + kHeader;
        const std::uint32_t begin = index == 0 ? 0 : ends[index - 1];
        return {bytes() + begin, ends[index] - begin};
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

    friend bool operator==(const IdList& a, const IdList& b);
    friend bool operator==(const IdList& list, const std::vector<std::string>& ids);

private:
    // The block, in 32-bit words: the header (id count, bytes used, room for ends, room for bytes), then
    // the ends, then the bytes.
    static constexpr std::size_t kCount = 0;
    static constexpr std::size_t kBytesUsed = 1;
    static constexpr std::size_t kEndRoom = 2;
    static constexpr std::size_t kByteRoom = 3;
    static constexpr std::size_t kHeader = 4;

    [[nodiscard]] const char* bytes() const {
        return reinterpret_cast<const char*>(m_block.get() + kHeader + m_block[kEndRoom]);
    }
    [[nodiscard]] char* bytes() { return reinterpret_cast<char*>(m_block.get() + kHeader + m_block[kEndRoom]); }
    [[nodiscard]] std::size_t bytes_used() const { return m_block ? m_block[kBytesUsed] : 0; }
    // Moves the list into a block with room for `end_room` ids and `byte_room` bytes (at least what it
    // holds), or frees the block when both are zero.
    void reallocate(std::size_t end_room, std::size_t byte_room);

    std::unique_ptr<std::uint32_t[]> m_block;  // none while the list has no room
};

}  // namespace tessary::timeline
