#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tessary::project {

// One category of the application's log ("com.tessary.app"): one line per message on standard error, or to
// the observer when one is set (tests read the log through it). Thread-safe.
class LogChannel {
public:
    explicit LogChannel(std::string category) : m_category(std::move(category)) {}
    void write(std::string_view message);
    void setObserver(std::function<void(std::string_view)> observer);

private:
    const std::string m_category;
    std::mutex m_mutex;  // guards m_observer and orders the lines
    std::function<void(std::string_view)> m_observer;
};

// The import coordinator's log (category "transcription").
void import_log(std::string_view message);
void set_import_log_observer(std::function<void(std::string_view)> observer);

}  // namespace tessary::project
