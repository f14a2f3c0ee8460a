#include "editcore/ffi/c_text.hpp"

#include <malloc.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "base/huge_pages.hpp"
#include "editcore/core/json/write.hpp"

namespace tessary::ffi {

namespace {

// Below this, 4 KiB pages cost little and huge ones would waste memory.
constexpr std::size_t kLargeText = std::size_t{4} << 20;
// A printed answer at least this long is worth giving freed memory back for before it is written.
constexpr std::size_t kLargeAnswer = std::size_t{16} << 20;

void reserve_room(std::string& text, std::size_t expected) {
    if (expected <= text.capacity()) return;
    text.reserve(expected);
    if (expected >= kLargeText) prefer_huge_pages(text.data(), text.capacity());
}

char* allocate_c_text(std::size_t size) {
    if (size < kLargeText) return static_cast<char*>(std::malloc(size));
    return static_cast<char*>(allocate_on_huge_pages(size));
}

}  // namespace

// malloc/free rather than new[]/delete[]: the pair stays matched whichever runtime the caller uses,
// because the caller always hands the buffer back to this library.
char* to_c_text(std::string_view text) {
    char* buffer = allocate_c_text(text.size() + 1);
    if (buffer == nullptr) throw std::bad_alloc();
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return buffer;
}

namespace {

// Writes printed parts into a buffer of a known size, refusing to write past it.
class PartWriter {
public:
    PartWriter(char* data, std::size_t size) : m_data(data), m_size(size) {}

    void write(json::Value& value) {
        switch (value.kind()) {
        case json::Value::Kind::array: {
            put("[");
            bool first = true;
            for (json::Value& element : value.as_array()) {
                if (!first) put(",");
                first = false;
                write(element);
            }
            put("]");
            break;
        }
        case json::Value::Kind::object: {
            put("{");
            bool first = true;
            for (auto& [key, member] : value.as_object()) {
                if (!first) put(",");
                first = false;
                m_scratch.clear();
                json::append_string(m_scratch, key);
                m_scratch.push_back(':');
                put(m_scratch);
                write(member);
            }
            put("}");
            break;
        }
        case json::Value::Kind::packed:
            // Piece by piece, never whole in a scratch copy: a packed part can be most of the answer.
            value.as_packed().print([&](std::string_view piece) { put(piece); });
            break;
        case json::Value::Kind::string: {
            const std::string& text = value.as_string();
            put("\"");
            if (json::string_size(text) == text.size() + 2) {
                // Nothing to escape, the common case: the text goes in as it is, without a printed copy.
                put(text);
            } else {
                // Escaped a piece at a time (escapes are made byte by byte), so a long text needs no printed copy.
                for (std::size_t start = 0; start < text.size(); start += kEscapedPiece) {
                    m_scratch.clear();
                    json::append_string(m_scratch, std::string_view(text).substr(start, kEscapedPiece));
                    put(std::string_view(m_scratch).substr(1, m_scratch.size() - 2));
                }
            }
            put("\"");
            break;
        }
        default:
            m_scratch.clear();
            json::print(m_scratch, value);
            put(m_scratch);
            if (m_scratch.capacity() > kKeptScratch) m_scratch = std::string();
        }
        value = json::Value();
    }

    [[nodiscard]] std::size_t used() const { return m_used; }

private:
    static constexpr std::size_t kKeptScratch = 4096;
    static constexpr std::size_t kEscapedPiece = 512;  // escaped, at most six times longer: within the kept scratch

    void put(std::string_view piece) {
        if (piece.size() > m_size - m_used) throw std::length_error("printed past its measured size");
        std::memcpy(m_data + m_used, piece.data(), piece.size());
        m_used += piece.size();
    }

    char* m_data;
    std::size_t m_size;
    std::size_t m_used = 0;
    std::string m_scratch;
};

}  // namespace

char* printed_c_text(json::Value value) {
    const std::size_t size = json::printed_size(value);
    // A long answer is written into fresh memory. What making it freed (a parsed request, a plan's pieces) is
    // handed back to the system first: glibc keeps freed heap memory resident, and it would stand beside the
    // answer's text. Small answers skip the walk over the heap.
    if (size >= kLargeAnswer) (void)malloc_trim(0);
    char* buffer = allocate_c_text(size + 1);
    if (buffer == nullptr) throw std::bad_alloc();
    try {
        PartWriter writer(buffer, size);
        writer.write(value);
        if (writer.used() != size) throw std::length_error("printed short of its measured size");
    } catch (...) {
        release_c_text(buffer);
        throw;
    }
    buffer[size] = '\0';
    return buffer;
}

namespace {

// An answer lent to the caller, found again by its text's address when it comes back. The library takes no locks: a
// slot is claimed by moving its address from null to kClaimed, its owner is written, and then the address is published.
struct Lent {
    std::atomic<char*> text{nullptr};
    KeptAnswer* owner = nullptr;  // written only by the thread that claimed the slot, read by the one it lent to
};

// At most this many long answers are out with callers at once; more are copied (an agent and an edit at a time on
// two projects is two).
constexpr std::size_t kLentSlots = 4;

struct AnswerRooms {
    std::array<Lent, kLentSlots> lent;
    std::atomic<KeptAnswer*> kept{nullptr};   // the last long answer given back, as the caller left it
    std::atomic<KeptAnswer*> spare{nullptr};  // room read no more, for the next answer to be printed into
    std::atomic<std::size_t> holders{0};
};

// Constant-initialised with a trivial destructor: it is there before any call and outlives every caller.
constinit AnswerRooms g_rooms;
constinit char g_claimed = 0;
char* const kClaimed = &g_claimed;  // never the address of a text

// Puts an answer in one of the slots; the one there before is given back to the system, or its room kept.
void keep_in(std::atomic<KeptAnswer*>& slot, std::unique_ptr<KeptAnswer> answer) noexcept {
    if (g_rooms.holders.load() == 0) return;  // no session is left to use it
    std::unique_ptr<KeptAnswer> earlier(slot.exchange(answer.release()));
    if (earlier && &slot == &g_rooms.kept) give_back_room(std::move(earlier));
    // The last session may have ended between the check above and the exchange, after it emptied the slot: then
    // nobody would give this room back, so it is taken out again.
    if (g_rooms.holders.load() == 0) std::unique_ptr<KeptAnswer> orphan(slot.exchange(nullptr));
}

}  // namespace

std::unique_ptr<KeptAnswer> take_earlier_answer() {
    return std::unique_ptr<KeptAnswer>(g_rooms.kept.exchange(nullptr));
}

std::string take_answer_room(std::size_t earlier) {
    const std::size_t expected = earlier + earlier / 4;
    std::string room;
    if (expected >= kLargeText) {
        std::unique_ptr<KeptAnswer> kept(g_rooms.spare.exchange(nullptr));
        // Kept room is used while it still has a little to spare over the earlier answer; room far beyond it (a
        // project made much shorter) is not held on to.
        if (kept && kept->text.capacity() >= earlier + earlier / 16 && kept->text.capacity() / 4 <= expected) {
            kept->text.clear();
            return std::move(kept->text);
        }
    }
    reserve_room(room, expected);
    return room;
}

void prepare_room_ahead(std::size_t size) {
    const std::size_t expected = size + size / 4;
    if (expected < kLargeText || g_rooms.holders.load() == 0 || g_rooms.spare.load() != nullptr) return;
    auto room = std::make_unique<KeptAnswer>();
    reserve_room(room->text, expected);
    populate_for_writing(room->text.data(), room->text.capacity());
    KeptAnswer* none = nullptr;
    // Room given back meanwhile is kept instead; this is then released.
    if (g_rooms.spare.compare_exchange_strong(none, room.get())) (void)room.release();
}

void give_back_room(std::unique_ptr<KeptAnswer> answer) noexcept {
    if (!answer) return;
    answer->runs = {};  // what the text held no longer matters
    keep_in(g_rooms.spare, std::move(answer));
}

char* lend_answer(std::unique_ptr<KeptAnswer> answer) {
    if (answer->text.capacity() >= kLargeText) {
        for (Lent& slot : g_rooms.lent) {
            char* free_slot = nullptr;
            if (!slot.text.compare_exchange_strong(free_slot, kClaimed, std::memory_order_acquire)) continue;
            char* const data = answer->text.data();
            slot.owner = answer.release();
            slot.text.store(data, std::memory_order_release);
            return data;
        }
    }
    return to_c_text(answer->text);
}

AnswerRoomHolder::AnswerRoomHolder() noexcept { g_rooms.holders.fetch_add(1); }

AnswerRoomHolder::AnswerRoomHolder(const AnswerRoomHolder&) noexcept { g_rooms.holders.fetch_add(1); }

AnswerRoomHolder::~AnswerRoomHolder() {
    if (g_rooms.holders.fetch_sub(1) != 1) return;
    std::unique_ptr<KeptAnswer> kept(g_rooms.kept.exchange(nullptr));
    std::unique_ptr<KeptAnswer> spare(g_rooms.spare.exchange(nullptr));
}

void release_c_text(char* text) noexcept {
    if (text == nullptr) return;
    for (Lent& slot : g_rooms.lent) {
        if (slot.text.load(std::memory_order_acquire) != text) continue;
        std::unique_ptr<KeptAnswer> owner(slot.owner);
        slot.owner = nullptr;
        slot.text.store(nullptr, std::memory_order_release);
        keep_in(g_rooms.kept, std::move(owner));
        return;
    }
    std::free(text);
}

}  // namespace tessary::ffi
