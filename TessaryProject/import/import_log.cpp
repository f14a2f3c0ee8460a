#include "TessaryProject/import/import_log.hpp"

#include <cstdio>

namespace tessary::project {
namespace {

LogChannel& importChannel() {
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

void importLog(std::string_view message) { importChannel().write(message); }

void setImportLogObserver(std::function<void(std::string_view)> next) { importChannel().setObserver(std::move(next)); }

}  // namespace tessary::project
