#include "TessaryProject/import/import_log.hpp"

#include <cstdio>

namespace tessary::project {
namespace {

LogChannel& import_channel() {
    static LogChannel channel("transcription");
    return channel;
}

}  // namespace

void LogChannel::write(std::string_view message) {
    const std::scoped_lock lock(m_mutex);
    if (m_observer) {
        m_observer(message);
        return;
    }
    std::fprintf(stderr, "[com.tessary.app %s] %.*s\n", m_category.c_str(), static_cast<int>(message.size()),
                 message.data());
}

void LogChannel::setObserver(std::function<void(std::string_view)> observer) {
    const std::scoped_lock lock(m_mutex);
    m_observer = std::move(observer);
}

void import_log(std::string_view message) { import_channel().write(message); }

void set_import_log_observer(std::function<void(std::string_view)> next) {
    import_channel().setObserver(std::move(next));
}

}  // namespace tessary::project
