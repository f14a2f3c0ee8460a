#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/json/json_value.hpp"

namespace tessary::engine {

// A read-only JSON tree held in one block: a node array in document order plus the bytes the nodes point into.
// It reads the same texts as `json_parse_value` and holds the same kinds and texts, but costs a few allocations
// per document instead of one or more per value, and frees them at once.
class JsonDocument;
struct JsonMemberRef;
template <class Child> class JsonChildRange;

// Where a read starts: any value, or the object or array whose opening bracket stands at the position.
enum class JsonStart : uint8_t { value, object, array };

// One node of a document in place. A missing value (a key not found, a failed read) has kind invalid.
class JsonRef {
public:
    JsonRef() = default;

    [[nodiscard]] JsonKind kind() const;
    // As `JsonValue::text`: the word of a bool, a number's source characters, a string's decoded bytes, else empty.
    [[nodiscard]] std::string_view text() const;
    // Items of an array or members of an object; 0 for every other kind.
    [[nodiscard]] size_t size() const;
    explicit operator bool() const { return kind() != JsonKind::invalid; }

    // The first member with this key, byte for byte; a missing value when none (or not an object).
    [[nodiscard]] JsonRef find(std::string_view key) const;

    using ItemRange = JsonChildRange<JsonRef>;
    using MemberRange = JsonChildRange<JsonMemberRef>;
    // The elements of an array in order; empty for every other kind.
    [[nodiscard]] ItemRange items() const;
    // The members of an object in order, duplicates included; empty for every other kind.
    [[nodiscard]] MemberRange members() const;

private:
    friend class JsonDocument;
    template <class Child> friend class JsonChildRange;
    JsonRef(const JsonDocument* document, uint32_t index) : m_document(document), m_index(index) {}
    [[nodiscard]] uint32_t next_sibling() const;
    // The next child of the container: past this value's nodes, or past the member whose key node this is.
    [[nodiscard]] JsonRef skip(bool member) const;
    [[nodiscard]] JsonMemberRef as_member() const;

    const JsonDocument* m_document = nullptr;
    uint32_t m_index = 0;
};

struct JsonMemberRef {
    std::string_view key;
    JsonRef value;
};

class JsonDocument {
public:
    JsonDocument() = default;

    // The value read; kind invalid when the read failed.
    [[nodiscard]] JsonRef root() const { return m_nodes.empty() ? JsonRef() : JsonRef(this, 0); }

    // Reads the whole text as exactly one value (whitespace around it allowed), with the grammar, the leniencies and
    // the depth limit of `json_parse_value`; the root is invalid otherwise. Texts of 4 GiB and more are refused.
    [[nodiscard]] static JsonDocument read(std::string_view text);
    // Reads one value at the cursor like `json_parse_value` (or, from its opening bracket, like `json_parse_object`
    // or `json_parse_array`), leaving the position just after it; the cursor's depth is where nesting starts.
    [[nodiscard]] static JsonDocument read_value(JsonCursor& cursor, JsonStart start = JsonStart::value);

private:
    friend class JsonRef;
    friend class JsonDocumentReader;
    friend JsonValue json_read_tree(JsonCursor& cursor, JsonStart start, bool whole);

    // Strings without escapes, numbers and bools point into `m_source`, strings with escapes into `m_decoded`.
    // Offsets rather than pointers, so a document stays whole when it is moved.
    struct Node {
        uint32_t offset = 0;
        uint32_t length = 0;  // bytes of a scalar's text; items or members of a container
        uint32_t end = 0;     // index just past this node and everything inside it
        JsonKind kind = JsonKind::invalid;
        bool decoded = false;
    };

    // Reads into this document's buffers (their capacity kept), leaving its plain bytes in the cursor's text.
    [[nodiscard]] bool read_borrowed(JsonCursor& cursor, JsonStart start);

    [[nodiscard]] std::string_view text_of(const Node& node) const {
        const std::string_view bytes = node.decoded ? m_decoded : m_borrowed.data() != nullptr ? m_borrowed : m_source;
        return bytes.substr(node.offset, node.length);
    }

    std::string m_source;         // the bytes of the value read, and no more
    std::string_view m_borrowed;  // or, while a tree is copied out, the text read from
    std::string m_decoded;
    std::vector<Node> m_nodes;  // an object's members are a key node followed by the value's nodes
};

inline JsonKind JsonRef::kind() const {
    return m_document == nullptr ? JsonKind::invalid : m_document->m_nodes[m_index].kind;
}

inline std::string_view JsonRef::text() const {
    const JsonKind k = kind();
    // A container's length counts its children, not bytes.
    return k == JsonKind::invalid || k == JsonKind::array || k == JsonKind::object
               ? std::string_view()
               : m_document->text_of(m_document->m_nodes[m_index]);
}

inline size_t JsonRef::size() const {
    const JsonKind k = kind();
    return k == JsonKind::array || k == JsonKind::object ? m_document->m_nodes[m_index].length : 0;
}

inline uint32_t JsonRef::next_sibling() const { return m_document->m_nodes[m_index].end; }

inline JsonRef JsonRef::skip(bool member) const {
    return JsonRef(m_document, member ? JsonRef(m_document, m_index + 1).next_sibling() : next_sibling());
}

inline JsonMemberRef JsonRef::as_member() const { return {text(), JsonRef(m_document, m_index + 1)}; }

// The children of a container in order: its items as JsonRef, or its members as JsonMemberRef.
template <class Child> class JsonChildRange {
public:
    class Iterator {
    public:
        Child operator*() const {
            if constexpr (std::is_same_v<Child, JsonRef>) {
                return m_at;
            } else {
                return m_at.as_member();
            }
        }
        Iterator& operator++() {
            m_at = m_at.skip(!std::is_same_v<Child, JsonRef>);
            return *this;
        }
        bool operator==(const Iterator& other) const { return m_at.m_index == other.m_at.m_index; }

    private:
        friend class JsonChildRange;
        explicit Iterator(JsonRef at) : m_at(at) {}
        JsonRef m_at;
    };
    [[nodiscard]] Iterator begin() const { return Iterator(m_begin); }
    [[nodiscard]] Iterator end() const { return Iterator(m_end); }

private:
    friend class JsonRef;
    JsonChildRange(JsonRef begin, JsonRef end) : m_begin(begin), m_end(end) {}
    JsonRef m_begin;
    JsonRef m_end;
};

// An owned tree of the same value, for callers that change what they read.
[[nodiscard]] JsonValue json_value_of(JsonRef value);
// The owned tree of one value read at the cursor, as `json_parse_value` and its container forms give it; with
// `whole`, only whitespace may follow it. The block read into stays with the thread for its next read, so
// reading big texts one after another does not hand the same memory to the system and take it back each time.
[[nodiscard]] JsonValue json_read_tree(JsonCursor& cursor, JsonStart start, bool whole);
// Compact writing, exactly as `json_write_value` writes the same value.
void json_write_value(std::string& out, JsonRef value);

}  // namespace tessary::engine
