#include "editcore/ffi/c_text.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "editcore/core/json/write.hpp"

namespace tessary::ffi {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this, 4 KiB pages cost little and huge ones would waste memory.
constexpr std::size_t kLargeText = std::size_t{4} << 20;

// Advice for the whole huge pages inside [data, data + size); the memory is this process's own.
void prefer_huge_pages(void* data, std::size_t size) {
    const auto first = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (first + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (first + size) & ~(kHugePage - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

char* allocate_c_text(std::size_t size) {
    if (size < kLargeText) return static_cast<char*>(std::malloc(size));
    const std::size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
    auto* buffer = static_cast<char*>(std::aligned_alloc(kHugePage, rounded));
    if (buffer != nullptr) prefer_huge_pages(buffer, rounded);
    return buffer;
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

void reserve_text(std::string& text, std::size_t expected) {
    if (expected <= text.capacity()) return;
    text.reserve(expected);
    if (expected >= kLargeText) prefer_huge_pages(text.data(), text.capacity());
}

void release_c_text(char* text) noexcept { std::free(text); }

}  // namespace tessary::ffi
