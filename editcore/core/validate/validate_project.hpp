#pragma once

#include "editcore/core/error.hpp"
#include "editcore/core/model/project.hpp"

namespace tessary::validate {

// The one gate every project the edit core holds has passed: its schema version and feature gates, every
// field, reference, range and limit, and the reel length, checked in one fixed order. Success, or the
// first failing rule's error; the project is only read.
[[nodiscard]] Result<void> validate_project(const timeline::Project& project);

// The same answer, given `valid`, a project that has passed the gate (or none): the rules that read only
// parts `project` has equal to `valid`'s are not run again. Transcripts are the bulk of a long project and
// most edits leave them and the assets as they were.
[[nodiscard]] Result<void> validate_project(const timeline::Project& project, const timeline::Project* valid);

// The same answer for a project whose transcripts and assets the caller has found equal to those of a project
// that passed the gate: the rules that read only those are not run again.
enum class SourcesOf { valid_project };
[[nodiscard]] Result<void> validate_project(const timeline::Project& project, SourcesOf);

}  // namespace tessary::validate
