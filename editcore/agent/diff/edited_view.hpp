#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "base/growing_buffer.hpp"
#include "editcore/agent/parse/value.hpp"
#include "editcore/agent/plan/messages.hpp"
#include "editcore/agent/view/project_view.hpp"

// Reading a project view that an agent edited and sent back: finding its project value, checking that it was
// made from this project at its current revision, and reading its clip blocks, say lines and texts into
// records. The records live for one edit; every message names the line it is about where there is one.
namespace tessary::agent::diff {

// One say(id, text) line of a clip block, as its clip's list hands it out: the texts live as long as the list.
struct EditedSay {
    std::string_view id;    // the first argument when a string, else empty
    std::string_view text;  // the second argument when a string, else empty
    std::uint32_t line = 1;

    friend bool operator==(const EditedSay&, const EditedSay&) = default;
};

// The say lines of a clip block in file order, their ids and texts one after another in one buffer: a block of
// millions of say lines takes about twenty bytes a line rather than a record of two strings.
class SayList {
public:
    SayList() = default;
    SayList(std::initializer_list<EditedSay> says);

    // The say's id and text are copied in; they must not be views into this list, which may move as it grows.
    void push_back(const EditedSay& say);
    void reserve(std::size_t count) { m_entries.reserve(count); }
    [[nodiscard]] std::size_t size() const { return m_entries.size(); }
    [[nodiscard]] bool empty() const { return m_entries.empty(); }
    [[nodiscard]] EditedSay operator[](std::size_t index) const;
    [[nodiscard]] EditedSay front() const { return (*this)[0]; }

    friend bool operator==(const SayList& a, const SayList& b);

private:
    struct Entry {
        std::size_t start;  // of the id in the buffer; the text follows it, up to the next say's id
        std::uint32_t id_size;
        std::uint32_t line;
    };

    // A clip's say lines are most of a long edit: both grow without being copied (see GrowingBuffer).
    GrowingBuffer<Entry> m_entries;
    GrowingBuffer<char> m_bytes;
};

// One clip(...) block, in file order.
struct EditedClip {
    std::string id;        // the first argument when a string, else empty
    parse::Value options;  // the second argument of any kind, else an empty object
    SayList says;

    friend bool operator==(const EditedClip&, const EditedClip&) = default;
};

// One text(...) entry.
struct EditedText {
    std::string words;
    std::optional<std::string> id;  // "t1" ... of an existing text
    parse::Object options;
    std::uint32_t line = 1;

    friend bool operator==(const EditedText&, const EditedText&) = default;
};

// Messages, in file order.
using Messages = plan::MessageList;

// "line N: ", how every message about a line of the file begins.
[[nodiscard]] std::string line_text(std::uint32_t line);

// The message as it is when it already names a line, else with "line N: " before it.
[[nodiscard]] std::string with_line(std::uint32_t line, std::string message);

// The line where the first entry with the key starts when `value` is an object read from text that has one;
// `fallback` otherwise.
[[nodiscard]] std::uint32_t member_line(const parse::Value& value, std::string_view key, std::uint32_t fallback);

// The line of the statement the project value comes from (see find_project_value); without one, of the first
// call among the statements; else 1.
[[nodiscard]] std::uint32_t project_line(const std::vector<parse::Value>& statements);

// The value of the first entry with the key when `value` is an object; none when it is not one, has no such
// entry, or the entry is null.
[[nodiscard]] const parse::Value* field(const parse::Value& value, std::string_view key);

// The words, optional id and options of a text(...) call's arguments: text("t1", "Words", {...}) names an
// existing text; further plain arguments after the words are the start and the seconds unless the options
// give them. None when there are no arguments or the first is not a string.
[[nodiscard]] std::optional<EditedText> text_call(const std::vector<parse::Value>& args);

// The project value: the first statement that is an object, or a call whose name ends in "project" with at
// least one argument (that argument); "The file must contain export default project({ ... })" otherwise.
[[nodiscard]] std::expected<parse::Value, std::string> find_project_value(const std::vector<parse::Value>& statements);

// Whether the file was made from this project at its current revision. A written id must be the project's
// (a view of one project never edits another); a numeric revision, truncated toward zero, must be the
// view's. Either absent skips its check. The message names the line of the entry it is about.
[[nodiscard]] std::expected<void, std::string> check_origin(const parse::Value& project, const view::ProjectView& view);

// The clip blocks with their say lines; every reading message of every block, in file order, on failure. Each
// names its line, except the one for a project without a clips entry at all.
[[nodiscard]] std::expected<std::vector<EditedClip>, Messages> read_clips(const parse::Value& project);

// The usable text entries (none when the list is missing, not a list or empty); the messages of the others
// are appended to `errors`.
[[nodiscard]] std::vector<EditedText> read_texts(const parse::Value& project, Messages& errors);

// The ids named by the overlays list (the string first argument of each call); none when it is not a list.
[[nodiscard]] std::optional<std::vector<std::string>> overlay_ids(const parse::Value& project);

}  // namespace tessary::agent::diff
