#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/core/edit/command.hpp"
#include "editcore/core/error.hpp"
#include "editcore/core/json/read_error.hpp"
#include "editcore/core/json/text_reader.hpp"

namespace tessary::edit {

// The most commands one request may hold (a batch of relinks). A list read beyond it keeps only one command
// more than this: every command is still read and checked, and the session refuses such a list whatever its
// length, while two million small commands held as values would take a gigabyte.
inline constexpr std::size_t kMaxRequestCommands = 10'000;

// One edit request as read from its JSON text: the project and revision it was made against, the caller's
// operation id, and the commands to apply as one all-or-nothing step. The reader checks JSON kinds only;
// what the values may be (ids, the revision, the number and mix of commands) is the session's to check.
struct Request {
    std::string project_id;
    std::uint64_t expected_revision = 0;
    std::string operation_id;
    std::vector<Command> commands;
    std::optional<std::string> undo_group;   // requests in a row with the same group form one undo step
    std::optional<std::string> action_name;  // none: the step is named after its commands

    friend bool operator==(const Request&, const Request&) = default;
};

// Reads a whole request text: one request (object or positional array) followed only by white space.
// The caller has already checked that the text is UTF-8 and within the request size limit. Any failure is
// "invalid_json" with the reader's message and " at line <L> column <C>".
[[nodiscard]] Result<Request> read_request(std::string_view text);

// Reads one request at the reader's position and leaves the reader just after it; what follows is the
// caller's. Every failure carries its position.
[[nodiscard]] json::ReadResult<Request> read_request(json::TextReader& in);

}  // namespace tessary::edit
