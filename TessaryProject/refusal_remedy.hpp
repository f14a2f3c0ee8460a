#pragma once

#include <filesystem>

#include "TessaryProject/store_error.hpp"

namespace tessary::project {

// What was refused: bringing files into a project, or opening one.
enum class RefusedOperation { importing, opening };

// A refusal of `operation` told about the file or folder it concerns: `file` set when the error names none, and
// where its own sentence (the system's wording) does not say what to do, the remedy for its code appended.
// A cancellation is no refusal and comes back unchanged.
[[nodiscard]] StoreError refusal_about(StoreError error, const std::filesystem::path& file, RefusedOperation operation);

}  // namespace tessary::project
