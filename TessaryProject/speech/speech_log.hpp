#pragma once

#include <functional>
#include <string_view>

namespace tessary::speech {

// One line of the speech service's log (category "speech"). Thread-safe.
void speech_log(std::string_view message);

// One line of the model controllers' log (category "models"). Thread-safe.
void models_log(std::string_view message);

// Sends the log's lines to the observer instead (tests); an empty observer restores standard error.
void set_speech_log_observer(std::function<void(std::string_view)> observer);

}  // namespace tessary::speech
