#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "TessaryApp/kit/models/failure_notice.hpp"
#include "TessaryProject/import/import_records.hpp"

// How the caption status of imported clips reads in the transcript and in the title header's progress line.
namespace tessary::app {

// Whether a state is one of the import's working states (queued, hashing, identifying, extracting,
// transcribing).
[[nodiscard]] bool is_working_import_state(std::string_view state);

// The notice of a failed caption status, worded for the captions.
[[nodiscard]] FailureNotice captionFailureNotice(const project::ImportStatus& status);

// The status text of an import status: a failure's notice sentence, else its own message, else the fixed text of
// its state, else the state itself; tidied as a status sentence.
[[nodiscard]] std::string captionFailure(const project::ImportStatus& status);

// The progress text shown when the asset that reported last leaves the working states: the first of the
// remaining texts in Unicode order (canonically equivalent texts compare equal); none when none is left.
[[nodiscard]] std::optional<std::string> first_working_text(const std::map<std::string, std::string>& working);

}  // namespace tessary::app
