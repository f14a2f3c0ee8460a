#include "editcore/agent/plan/messages.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "editcore/agent/detail/batched_put.hpp"
#include "editcore/core/json/write.hpp"

namespace tessary::agent::plan {
namespace {

constexpr std::string_view kLine = "line ";
constexpr std::string_view kAfterLine = ": ";
constexpr std::size_t kLongestPrefix = 18;  // "line 4294967295: "; one byte more tells nothing
// Rests up to this long are escaped once for a run of messages sharing them; longer ones a piece at a time
// as they are printed, never whole.
constexpr std::size_t kShortRest = 4096;
constexpr std::size_t kEscapedPiece = 512;
constexpr std::size_t kPlainRun = std::size_t{64} << 10;

// N of a message that starts "line N: " with N written as std::to_string writes it (no sign, no leading
// zero) and within 1 ... 2^32 - 1, and the rest after it; line 0 and the whole message otherwise.
std::pair<std::uint32_t, std::string_view> split_line(std::string_view message) {
    if (!message.starts_with(kLine)) return {0, message};
    const std::string_view digits = message.substr(kLine.size());
    std::uint32_t line = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), line);
    const std::string_view after = digits.substr(static_cast<std::size_t>(end - digits.data()));
    if (error != std::errc{} || line == 0 || digits.front() == '0' || !after.starts_with(kAfterLine))
        return {0, message};
    return {line, after.substr(kAfterLine.size())};
}

// "line N: ", or nothing for line 0, written into `room`: printing millions of messages makes no string for
// each.
std::string_view line_prefix(std::uint32_t line, std::array<char, kLongestPrefix>& room) {
    if (line == 0) return {};
    char* at = std::copy(kLine.begin(), kLine.end(), room.data());
    at = std::to_chars(at, room.data() + room.size(), line).ptr;
    at = std::copy(kAfterLine.begin(), kAfterLine.end(), at);
    return {room.data(), static_cast<std::size_t>(at - room.data())};
}

}  // namespace

MessageList::MessageList(std::initializer_list<std::string_view> messages) {
    for (const std::string_view message : messages) push_back(message);
}

std::string_view MessageList::rest(std::uint32_t index) const {
    const std::size_t start = index == 0 ? 0 : m_rest_ends[index - 1];
    return std::string_view(m_rests.data(), m_rests.size()).substr(start, m_rest_ends[index] - start);
}

void MessageList::push_back(std::initializer_list<std::string_view> pieces) {
    // "line N: " lies within the message's first 18 bytes when it has one.
    std::string head;
    for (const std::string_view piece : pieces) {
        if (head.size() >= kLongestPrefix) break;
        head += piece.substr(0, kLongestPrefix - head.size());
    }
    const auto [line, head_rest] = split_line(head);
    std::size_t skip = head.size() - head_rest.size();  // of the prefix, in the pieces
    std::size_t size = 0;
    for (const std::string_view piece : pieces) size += piece.size();
    size -= skip;

    // The rest, when it is the same as the last kept one, is not kept again.
    bool same = false;
    if (!m_rest_ends.empty()) {
        std::string_view last = rest(static_cast<std::uint32_t>(m_rest_ends.size() - 1));
        same = last.size() == size;
        std::size_t skipped = skip;
        for (const std::string_view piece : pieces) {
            if (!same) break;
            const std::string_view part = piece.substr(std::min(skipped, piece.size()));
            skipped -= piece.size() - part.size();
            same = last.starts_with(part);
            last.remove_prefix(part.size());
        }
    }
    if (!same) {
        // Room made at once for one long rest; many short ones grow the text as a string grows.
        if (m_rests.capacity() < m_rests.size() + size)
            m_rests.reserve(std::max(m_rests.size() + size, 2 * m_rests.capacity()));
        for (const std::string_view piece : pieces) {
            const std::string_view part = piece.substr(std::min(skip, piece.size()));
            skip -= piece.size() - part.size();
            m_rests.append(part.data(), part.size());
        }
        m_rest_ends.push_back(m_rests.size());
    }
    m_entries.push_back({line, static_cast<std::uint32_t>(m_rest_ends.size() - 1)});
}

std::string MessageList::operator[](std::size_t index) const {
    const Entry& entry = m_entries[index];
    std::array<char, kLongestPrefix> room;
    std::string message(line_prefix(entry.line, room));
    message += rest(entry.rest);
    return message;
}

std::size_t MessageList::printed_size() const {
    std::size_t size = 2 + (m_entries.empty() ? 0 : m_entries.size() - 1);
    std::uint32_t sized = std::numeric_limits<std::uint32_t>::max();
    std::size_t rest_size = 0;
    std::array<char, kLongestPrefix> room;
    for (const Entry& entry : m_entries) {
        if (entry.rest != sized) {
            sized = entry.rest;
            rest_size = json::string_size(rest(entry.rest)) - 2;
        }
        size += 2 + line_prefix(entry.line, room).size() + rest_size;
    }
    return size;
}

void MessageList::print(const std::function<void(std::string_view)>& to) const {
    agent::detail::BatchedPut put(to);
    std::uint32_t escaped_index = std::numeric_limits<std::uint32_t>::max();
    std::string escaped;  // the short rest last escaped, quotation marks included
    std::string piece;
    std::array<char, kLongestPrefix> room;
    put("[");
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        const std::string_view text = rest(entry.rest);
        put(i > 0 ? ",\"" : "\"");
        put(line_prefix(entry.line, room));  // digits and ASCII: nothing to escape
        if (text.size() <= kShortRest) {
            if (entry.rest != escaped_index) {
                escaped_index = entry.rest;
                escaped.clear();
                json::append_string(escaped, text);
            }
            put(std::string_view(escaped).substr(1));  // the closing quotation mark included
            continue;
        }
        // A run with nothing to escape goes out as it stands, without an escaped copy: a call's text of tens of
        // megabytes mostly has none. Others are escaped a piece at a time; escapes are made byte by byte, so
        // runs and pieces escape as the whole text does.
        for (std::size_t start = 0; start < text.size(); start += kPlainRun) {
            const std::string_view run = text.substr(start, kPlainRun);
            if (json::string_size(run) == run.size() + 2) {
                put(run);
                continue;
            }
            for (std::size_t at = 0; at < run.size(); at += kEscapedPiece) {
                piece.clear();
                json::append_string(piece, run.substr(at, kEscapedPiece));
                put(std::string_view(piece).substr(1, piece.size() - 2));
            }
        }
        put("\"");
    }
    put("]");
    put.finish();
}

bool operator==(const MessageList& a, const MessageList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace tessary::agent::plan
