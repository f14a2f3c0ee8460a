#pragma once

#include <functional>
#include <string_view>

namespace tessary::project {

// The import coordinator's log ("com.tessary.app", category "transcription"): one line per message on standard
// error, and to the observer when one is set (tests read the log through it).
void importLog(std::string_view message);
void setImportLogObserver(std::function<void(std::string_view)> observer);

}  // namespace tessary::project
