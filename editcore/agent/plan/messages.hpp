#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/growing_buffer.hpp"

namespace tessary::agent::plan {

// Messages in order, held compactly: a message "line N: <rest>" is kept as N and its rest, and a rest that is
// the same as the one before it is kept once. A long edit can answer millions of messages that differ only in
// their line ("line 7: there is no sentence s1; ..."); they take eight bytes each rather than a string each.
// Hands messages out as strings, exactly as they were added, by index.
class MessageList {
public:
    MessageList() = default;
    MessageList(std::initializer_list<std::string_view> messages);

    void push_back(std::string_view message) { push_back({message}); }
    // The message made of the pieces one after another, never made whole outside the list: a message can
    // hold a call's text, as long as the request.
    void push_back(std::initializer_list<std::string_view> pieces);

    [[nodiscard]] std::size_t size() const { return m_entries.size(); }
    [[nodiscard]] bool empty() const { return m_entries.empty(); }
    [[nodiscard]] std::string operator[](std::size_t index) const;
    [[nodiscard]] std::string front() const { return (*this)[0]; }

    // The messages as one JSON list of strings, compact: the length of its text, and the text handed to `put`
    // a piece at a time.
    [[nodiscard]] std::size_t printed_size() const;
    void print(const std::function<void(std::string_view)>& put) const;

    friend bool operator==(const MessageList& a, const MessageList& b);

private:
    struct Entry {
        std::uint32_t line;  // 0: the message has no "line N: " of its own
        std::uint32_t rest;  // which kept rest
    };

    [[nodiscard]] std::string_view rest(std::uint32_t index) const;

    // A long edit's messages grow without being copied (see GrowingBuffer).
    GrowingBuffer<Entry> m_entries;
    GrowingBuffer<char> m_rests;             // every kept rest, one after another
    GrowingBuffer<std::size_t> m_rest_ends;  // where each kept rest ends in m_rests
};

}  // namespace tessary::agent::plan
