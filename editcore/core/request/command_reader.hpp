#pragma once

#include <cstddef>

#include "editcore/core/edit/command.hpp"
#include "editcore/core/json/held_value.hpp"
#include "editcore/core/json/read_error.hpp"
#include "editcore/core/json/text_reader.hpp"

// Reading one command of an edit request. A command is an object tagged by its `type` word (anywhere among
// its members) or an array whose first element is the word. Its other members are parsed whole and held
// until the word is known, then read as the members of that kind, so a syntax error anywhere in a command
// wins over any member failure of it.
namespace tessary::edit {

// Reads one command at the reader's position. Failures in the text (syntax, the word, the `type` key)
// carry their position; failures of the held members carry none: they are noticed only after the whole
// command was parsed, and the enclosing list attaches the position it has reached.
[[nodiscard]] json::ReadResult<Command> read_command(json::TextReader& in);

// Reads the members of the command kind with index `kind` (in kCommandWords) from its held members: an
// object of the members other than `type`, or an array of the elements after the word. Failures carry no
// position.
[[nodiscard]] json::ReadResult<Command> read_command_members(std::size_t kind, const json::HeldValue& members);

}  // namespace tessary::edit
