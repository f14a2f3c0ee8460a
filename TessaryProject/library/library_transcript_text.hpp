#pragma once

#include <string>

#include "project-model/project.hpp"
#include "project-model/transcript.hpp"

namespace tessary::project {

// The transcript's words as the library shows and searches them, the project's corrections applied: a corrected
// run reads as its correction's text once (the earliest correction of a word wins), pauses are left out.
[[nodiscard]] std::string library_transcript_text(const model::Transcript& transcript, const model::Project& project);

}  // namespace tessary::project
