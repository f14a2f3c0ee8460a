#pragma once

#include <string_view>

#include "editcore/core/error.hpp"
#include "editcore/core/session/session.hpp"

namespace tessary::ffi {

// The state behind one C session handle: the edit core's session, with its history and operation record. Between
// calls it keeps what its next edit reuses of the plan it compiled last, packed.
using Session = edit::Session;

// Reads, validates and wraps a project document (already known to be UTF-8); the reader's, the size
// limit's or the validation's error otherwise.
[[nodiscard]] Result<Session> create_session(std::string_view project_json);

// A session over a new untitled project.
[[nodiscard]] Result<Session> create_untitled_session();

}  // namespace tessary::ffi
