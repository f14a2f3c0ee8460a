#include "TessaryProject/import/import_log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace tessary::project {
namespace {

std::mutex& logMutex() {
    static std::mutex mutex;
    return mutex;
}
std::function<void(std::string_view)>& observer() {
    static std::function<void(std::string_view)> current;
    return current;
}

}  // namespace

void importLog(std::string_view message) {
    std::scoped_lock lock(logMutex());
    if (observer()) {
        observer()(message);
        return;
    }
    std::fprintf(stderr, "[com.tessary.app transcription] %.*s\n", static_cast<int>(message.size()), message.data());
}

void setImportLogObserver(std::function<void(std::string_view)> next) {
    std::scoped_lock lock(logMutex());
    observer() = std::move(next);
}

}  // namespace tessary::project
