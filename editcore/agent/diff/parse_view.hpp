#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/agent/diff/edited_view.hpp"
#include "editcore/agent/plan/plan.hpp"
#include "editcore/core/edit/command.hpp"

// Applying a project view that an agent edited: every difference from the current project is committed on
// the agent's scratch plan, phase by phase (words, clip arrangement, title and captions, texts, media
// overlays). The result is all or nothing for the caller: with any error it makes no edit request, even
// though earlier phases were committed to the scratch plan.
namespace tessary::agent::diff {

// The most alignment cells all say lines of one edit may need together: a file that repeats a long
// sentence many times is refused instead of comparing for minutes.
inline constexpr std::size_t kMaxEditCells = std::size_t{1} << 26;

// What a successful edit did: one line per committed group or operation ("Restoring words", "Caption
// edit", "Renamed to \"Tour\".", ...), then the notes ("overlays list missing; media overlays left
// unchanged"). Empty when nothing changed.
using Applied = std::vector<std::string>;

// Parses the edited view and commits its differences on the plan; the error messages, each naming its line
// where it has one, when the file is unreadable, made from another project or revision, or asks for what
// cannot be done.
[[nodiscard]] std::expected<Applied, Messages> parse_view(plan::Plan& plan, std::string_view source);

// Commits the commands as one group; a refusal appends "line <line>: <label>: <reason>" to `failures`. An
// empty list commits nothing. Appends the label to `applied` when something was committed.
void apply_step(plan::Plan& plan, std::vector<edit::Command> commands, std::uint32_t line, std::string_view label,
                Messages& failures, Applied& applied);

}  // namespace tessary::agent::diff
