#pragma once

#include <functional>
#include <string_view>

namespace tessary::project {

// One line of the import coordinator's log (category "transcription" of the application's log). Thread-safe.
void import_log(std::string_view message);
// Sends the category's lines to the observer instead of standard error (tests); empty to stop.
void set_import_log_observer(std::function<void(std::string_view)> observer);

}  // namespace tessary::project
