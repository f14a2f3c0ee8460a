/*
 * Forwards both logs to the platform log at info level, under one category each; the observer is
 * registered for "speech", not for "models".
 */
#include "TessaryProject/speech/speech_log.hpp"

#include "platform/log.hpp"

namespace tessary::speech {

void speech_log(std::string_view message) { platform::log_message(platform::LogLevel::info, "speech", message); }

void models_log(std::string_view message) { platform::log_message(platform::LogLevel::info, "models", message); }

void set_speech_log_observer(std::function<void(std::string_view)> observer) {
    // Wrapped in the lambda below, an empty function would throw std::bad_function_call at the
    // first line.
    if (!observer) {
        (void)platform::set_log_observer("speech", nullptr);  // the previous observer is not wanted back
        return;
    }
    (void)platform::set_log_observer(
        "speech", [observer = std::move(observer)](const platform::LogEntry& entry) { observer(entry.message); });
}

}  // namespace tessary::speech
