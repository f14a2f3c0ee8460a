/*
 * Writes and observes log lines under one shared category, so an observer set here receives what
 * import_log sends.
 */
#include "TessaryProject/import/import_log.hpp"

#include "platform/log.hpp"

namespace tessary::project {
namespace {

constexpr std::string_view kCategory = "transcription";

}  // namespace

void import_log(std::string_view message) { platform::log_message(platform::LogLevel::info, kCategory, message); }

void set_import_log_observer(std::function<void(std::string_view)> observer) {
    // Wrapped in the lambda below, an empty function would still look like a set observer and
    // throw std::bad_function_call when called.
    if (!observer) {
        (void)platform::set_log_observer(kCategory, nullptr);  // the previous observer is not wanted back
        return;
    }
    (void)platform::set_log_observer(
        kCategory, [observer = std::move(observer)](const platform::LogEntry& entry) { observer(entry.message); });
}

}  // namespace tessary::project
