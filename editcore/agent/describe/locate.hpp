#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "editcore/core/json/value.hpp"
#include "editcore/core/session/snapshot.hpp"

// Where in the edited video a target lies: a range of seconds ("12-18"), or the sentences any target names.
namespace tessary::agent::locate {

// {end, sentences, start}: seconds of the edited video (never past its end) and the aliases of the located
// sentences that still play, in view order (none for a range of seconds); or the sentence that says why not.
[[nodiscard]] std::expected<json::Value, std::string> locate(const edit::Snapshot& snapshot, std::string_view target);

}  // namespace tessary::agent::locate
