#include "TessaryApp/core/app_updates.hpp"

#include <utility>

namespace tessary::app {

namespace {

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The decoded length of strict Base64 text, or nothing when the text is not strict Base64.
std::optional<std::size_t> strict_base64_length(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=') {
            if (i < text.size() - 2) return std::nullopt;
            ++padding;
            continue;
        }
        if (padding > 0 || base64_value(text[i]) < 0) return std::nullopt;
    }
    return text.size() / 4 * 3 - padding;
}

const std::string* entry(const InfoDictionary& info, const char* key) {
    const auto found = info.find(key);
    return found == info.end() ? nullptr : &found->second;
}

}  // namespace

AppUpdates::AppUpdates(const std::optional<InfoDictionary>& info, std::optional<bool> disabled, bool suite_active) {
    const bool off = disabled.value_or(suite_active);
    m_wanted = !off && isConfigured(info);
}

bool AppUpdates::isConfigured(const std::optional<InfoDictionary>& info) {
    if (!info) return false;
    const std::string* channel = entry(*info, kBuildChannelKey);
    if (!channel || *channel != "private") return false;
    const std::string* feed = entry(*info, kUpdateFeedKey);
    if (!feed || *feed != kUpdateFeedAddress) return false;
    const std::string* key = entry(*info, kUpdatePublicKeyKey);
    if (!key) return false;
    const auto length = strict_base64_length(*key);
    return length && *length == 32;
}

bool AppUpdates::validateMenuItem(std::string_view action) const { return action == "checkForUpdates:" && hasUpdater(); }

void AppUpdates::checkForUpdates() {
    // No updater exists on Linux (see the class comment); the item is disabled, so nothing to do.
}

bool AppUpdates::shouldPostponeRelaunch(std::function<void()> relaunch) {
    if (!isBusy()) return false;
    postponedRelaunch = std::move(relaunch);
    return true;
}

void AppUpdates::exportEnded() {
    if (isBusy() || !postponedRelaunch) return;
    std::function<void()> relaunch = std::exchange(postponedRelaunch, nullptr);
    relaunch();
}

}  // namespace tessary::app
