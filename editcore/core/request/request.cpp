#include "editcore/core/request/request.hpp"

#include <array>
#include <utility>

#include "base/try.hpp"
#include "editcore/core/json/record_reader.hpp"
#include "editcore/core/request/command_reader.hpp"

namespace tessary::edit {
namespace {

using json::Field;
using json::Presence;
using json::ReadResult;

// Declaration order: the positional order, the key list of the unknown-key message, the order of the
// missing-member checks and of the canonical text. `undoGroup` and `actionName` may be left out (also at
// the end of the positional form) but never given as null.
constexpr std::array<Field, 6> kRequestFields = {{
    {"projectId"},
    {"expectedRevision"},
    {"operationId"},
    {"commands"},
    {"undoGroup", Presence::optional},
    {"actionName", Presence::optional},
}};
constexpr json::RecordSpec kRequest{"struct Request", kRequestFields};

ReadResult<std::vector<Command>> read_commands(json::TextReader& in) {
    std::vector<Command> commands;
    TRY_VOID(json::read_list(in, [&](json::TextReader& element) -> ReadResult<void> {
        commands.push_back(TRY(read_command(element)));
        return {};
    }));
    return commands;
}

}  // namespace

ReadResult<Request> read_request(json::TextReader& in) {
    Request request;
    auto read = json::read_record(in, kRequest, [&](std::size_t field, json::TextReader& value) -> ReadResult<void> {
        switch (field) {
        case 0: request.project_id = TRY(json::read_string(value)); break;
        case 1: request.expected_revision = TRY(json::read_unsigned(value, json::IntegerKind::u64)); break;
        case 2: request.operation_id = TRY(json::read_string(value)); break;
        case 3: request.commands = TRY(read_commands(value)); break;
        case 4: request.undo_group = TRY(json::read_string(value)); break;
        default: request.action_name = TRY(json::read_string(value)); break;
        }
        return {};
    });
    // Every failure is positioned by the list or record that saw it; the fallback only guards the contract.
    if (!read) return std::unexpected(in.fix_position(std::move(read).error()));
    return request;
}

Result<Request> read_request(std::string_view text) {
    json::TextReader in(text);
    auto request = read_request(in);
    if (!request) return std::unexpected(CoreError::from_json(request.error()));
    if (auto end = in.end(); !end) return std::unexpected(CoreError::from_json(end.error()));
    return std::move(*request);
}

}  // namespace tessary::edit
