#pragma once

#include <cstddef>
#include <string>

#include "editcore/core/codec/member_table.hpp"
#include "editcore/core/edit/command.hpp"
#include "editcore/core/json/held_value.hpp"
#include "editcore/core/json/read_error.hpp"
#include "editcore/core/json/text_reader.hpp"
#include "editcore/core/json/value.hpp"

// The wire form of one command of an edit request, from one member table per kind. A command is an object
// tagged by its `type` word (anywhere among its members) or an array whose first element is the word. Its
// other members are read as the members of that kind only once the whole command was read and the word is
// known, so a syntax error anywhere in a command wins over any member failure of it. They are read as if
// parsed whole and held first, with the rules and failures of held values.
//
// Presence of command members: required; nullable (a missing key or null is none, but the positional form
// must still give the element, null for none; written as null when none); defaulted (a missing key or null
// is none, the element may be left off at the end of the positional form; written only when present).
namespace tessary::edit {

// Reads one command at the reader's position. Failures in the text (syntax, the word, the `type` key)
// carry their position; failures of the members carry none: they are noticed only after the whole command
// was read, and the enclosing list attaches the position it has reached. The members are read twice
// from the text (checked, then decoded) and never held whole.
[[nodiscard]] json::ReadResult<Command> read_command(json::TextReader& in);

// The same command read by holding its members whole first: the same result, failure and position as
// read_command, at the cost of the held copy. The reference read_command is checked against.
[[nodiscard]] json::ReadResult<Command> read_command_held(json::TextReader& in);

// Reads the members of the command kind with index `kind` (in kCommandWords) from its held members: an
// object of the members other than `type`, or an array of the elements after the word. Failures carry no
// position.
[[nodiscard]] json::ReadResult<Command> read_command_members(std::size_t kind, const json::HeldValue& members);

// Appends the canonical object of one command: `type` first, then its members in declaration order.
void write_commands_json(std::string& out, const Command& command);

// The same object written in pieces, as codec::write_canonical_pieces writes.
void write_command_pieces(std::string& out, const Command& command, codec::PieceSink& sink);

// The command as a value: the members of its canonical object, `type` holding its word.
[[nodiscard]] json::Value command_to_value(const Command& command);

// A list member holding commands (read from text only; written canonically or as a value).
struct CommandForm {
    static json::ReadResult<Command> read(json::TextReader& in) { return read_command(in); }
    template <codec::Order O> static void text(std::string& out, const Command& command) {
        static_assert(O == codec::Order::declaration, "commands are written in canonical order only");
        write_commands_json(out, command);
    }
    static json::Value value(const Command& command) { return command_to_value(command); }
    static void text_pieces(std::string& out, const Command& command, codec::PieceSink& sink) {
        write_command_pieces(out, command, sink);
    }
};

}  // namespace tessary::edit
