/*
 * Fills, grows, copies and compares a list of ids packed into one block of 32-bit words. The
 * constructors from other lists of strings add up the lengths first, reserve once and then append,
 * while push_back on its own grows the block by doubling. Every new block comes from reallocate,
 * and since the bytes begin after the room for ends, not after the ends in use, a pointer got from
 * bytes() is stale once it has run.
 */
#include "editcore/core/model/id_list.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

namespace tessary::timeline {

namespace {

constexpr std::size_t kMaxWord = std::numeric_limits<std::uint32_t>::max();

// Room grown for `needed`: doubled, so that a list pushed one id at a time moves its bytes a few times only,
// but never past what a 32-bit count can say.
std::size_t grown(std::size_t room, std::size_t needed) { return std::max(needed, std::min(room * 2, kMaxWord)); }

}  // namespace

IdList::IdList(std::initializer_list<std::string_view> ids) {
    std::size_t bytes = 0;
    for (const std::string_view id : ids) bytes += id.size();
    reserve(ids.size(), bytes);
    for (const std::string_view id : ids) push_back(id);
}

IdList::IdList(const std::vector<std::string>& ids) {
    std::size_t bytes = 0;
    for (const std::string& id : ids) bytes += id.size();
    reserve(ids.size(), bytes);
    for (const std::string& id : ids) push_back(id);
}

IdList::IdList(const IdList& other) : IndexedRange<IdList>() {
    // A copy gets exactly the room it needs: the copies a model keeps are not grown again.
    if (other.size() == 0) return;
    // The two lists may differ in room for ends, so their bytes start at different words; ends and
    // bytes are therefore copied separately, each from its own place.
    reallocate(other.size(), other.bytes_used());
    std::memcpy(m_block.get() + kHeader, other.m_block.get() + kHeader, other.size() * sizeof(std::uint32_t));
    std::memcpy(bytes(), other.bytes(), other.bytes_used());
    // reallocate saw a list without a block and wrote zero for both counts, so they are set here.
    m_block[kCount] = other.m_block[kCount];
    m_block[kBytesUsed] = other.m_block[kBytesUsed];
}

IdList& IdList::operator=(const IdList& other) {
    // The copy is complete before the old block is let go, so an allocation that throws leaves
    // this list as it was.
    if (this != &other) *this = IdList(other);
    return *this;
}

void IdList::reallocate(std::size_t end_room, std::size_t byte_room) {
    if (end_room == 0 && byte_room == 0) {
        m_block.reset();
        return;
    }
    // Bytes are rounded up to whole words: 5 bytes take (5 + 3) / 4 = 2. The words start out
    // uninitialized, so all four header words must be written below.
    auto block = std::make_unique_for_overwrite<std::uint32_t[]>(
        kHeader + end_room + (byte_room + sizeof(std::uint32_t) - 1) / sizeof(std::uint32_t));
    const std::size_t count = size();
    const std::size_t used = bytes_used();
    block[kCount] = static_cast<std::uint32_t>(count);
    block[kBytesUsed] = static_cast<std::uint32_t>(used);
    block[kEndRoom] = static_cast<std::uint32_t>(end_room);
    block[kByteRoom] = static_cast<std::uint32_t>(byte_room);
    if (m_block) {
        std::memcpy(block.get() + kHeader, m_block.get() + kHeader, count * sizeof(std::uint32_t));
        // bytes() still reads the old block here. With room for ends going from 1 to 2, the bytes
        // move from word 5 to word 6.
        std::memcpy(block.get() + kHeader + end_room, bytes(), used);
    }
    m_block = std::move(block);
}

void IdList::reserve(std::size_t count, std::size_t bytes) {
    const std::size_t end_room = m_block ? m_block[kEndRoom] : 0;
    const std::size_t byte_room = m_block ? m_block[kByteRoom] : 0;
    const std::size_t ends_needed = size() + count;
    const std::size_t bytes_needed = bytes_used() + bytes;
    if (ends_needed > kMaxWord || bytes_needed > kMaxWord) std::abort();
    if (ends_needed <= end_room && bytes_needed <= byte_room) return;
    // Neither room shrinks, and what is missing is added exactly, without doubling: an empty list
    // with rooms 4 and 16, asked for 2 ids of 20 bytes, gets 4 and 20.
    reallocate(std::max(end_room, ends_needed), std::max(byte_room, bytes_needed));
}

void IdList::push_back(std::string_view id) {
    const std::size_t count = size();
    const std::size_t used = bytes_used();
    // Subtracting from the limit, which `used` never exceeds, keeps the check itself from
    // overflowing.
    if (id.size() > kMaxWord - used || count == kMaxWord) std::abort();
    const std::size_t end_room = m_block ? m_block[kEndRoom] : 0;
    const std::size_t byte_room = m_block ? m_block[kByteRoom] : 0;
    // Even an empty id needs an end, so a list without a block always grows here and m_block is
    // set below. Pushing 3-byte ids one by one gives room for 1, 2, 4 ends and 3, 6, 12 bytes.
    if (count == end_room || used + id.size() > byte_room) {
        // The id may be one of this list's own (a list extended by its own first id): growing frees the block
        // it lies in, so it is found again at the same place in the new one.
        const std::less<const char*> before;
        const char* old_bytes = m_block ? bytes() : nullptr;
        // std::less orders pointers into unrelated memory too, which a plain < does not promise.
        const bool own =
            old_bytes != nullptr && !id.empty() && !before(id.data(), old_bytes) && before(id.data(), old_bytes + used);
        const std::size_t offset = own ? static_cast<std::size_t>(id.data() - old_bytes) : 0;
        reallocate(count == end_room ? grown(end_room, count + 1) : end_room,
                   used + id.size() > byte_room ? grown(byte_room, used + id.size()) : byte_room);
        if (own) id = std::string_view(bytes() + offset, id.size());
    }
    if (!id.empty()) std::memcpy(bytes() + used, id.data(), id.size());
    const auto end = static_cast<std::uint32_t>(used + id.size());
    // Ends count from the start of the bytes: "ab" then "c" stores 2 and 3.
    m_block[kHeader + count] = end;
    m_block[kCount] = static_cast<std::uint32_t>(count + 1);
    m_block[kBytesUsed] = end;
}

bool operator==(const IdList& a, const IdList& b) {
    const std::size_t count = a.size();
    if (count != b.size()) return false;
    // Either list may have no block here, or one reserved and never filled, so the blocks are not
    // touched.
    if (count == 0) return true;
    // Ends go first: {"ab", "c"} and {"a", "bc"} share the bytes "abc" but have ends 2, 3 and 1,
    // 3. Once they match, the last ends do too, so a's byte count also holds for b.
    return std::memcmp(a.m_block.get() + IdList::kHeader, b.m_block.get() + IdList::kHeader,
                       count * sizeof(std::uint32_t)) == 0 &&
           std::memcmp(a.bytes(), b.bytes(), a.bytes_used()) == 0;
}

bool operator==(const IdList& list, const std::vector<std::string>& ids) {
    return std::ranges::equal(list, ids, [](std::string_view a, const std::string& b) { return a == b; });
}

}  // namespace tessary::timeline
