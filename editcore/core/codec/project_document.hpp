#pragma once

#include <cstddef>
#include <string_view>

#include "editcore/core/error.hpp"
#include "editcore/core/model/project.hpp"

namespace tessary::codec {

// Largest project text accepted, in bytes (32 MiB).
inline constexpr std::size_t kMaxProjectBytes = 33'554'432;

// Reads project JSON text: at most 32 MiB ("invalid_project", "Project JSON exceeds 32 MiB"), one project
// record followed only by white space, any reading failure as "invalid_json" with the reader's message and
// position. The project is not validated; see timeline::Project::from_json for the validated load.
[[nodiscard]] Result<timeline::Project> read_project_document(std::string_view text);

}  // namespace tessary::codec
