/*
 * Decides from the build's metadata whether updates are wanted, and holds back a relaunch while
 * the application is busy. A relaunch kept by shouldPostponeRelaunch waits until exportEnded finds
 * the application idle.
 */
#include "TessaryApp/core/app_updates.hpp"

#include <utility>

#include "platform/base64.hpp"

namespace tessary::app {

namespace {

const std::string* entry(const InfoDictionary& info, const char* key) {
    const auto found = info.find(key);
    return found == info.end() ? nullptr : &found->second;
}

}  // namespace

AppUpdates::AppUpdates(const std::optional<InfoDictionary>& info, std::optional<bool> disabled, bool suite_active) {
    // An explicit setting wins both ways: false keeps updates on even with a defaults suite
    // active.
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
    const auto bytes = platform::base64_decode(*key);
    return bytes && bytes->size() == 32;
}

bool AppUpdates::validateMenuItem(std::string_view action) const {
    return action == "checkForUpdates:" && hasUpdater();
}

void AppUpdates::checkForUpdates() {
    // No updater exists on Linux (see the class comment); the item is disabled, so nothing to do.
}

bool AppUpdates::shouldPostponeRelaunch(std::function<void()> relaunch) {
    // isBusy must hold a callable, since calling an empty std::function throws.
    if (!isBusy()) return false;
    postponedRelaunch = std::move(relaunch);
    return true;
}

void AppUpdates::exportEnded() {
    if (isBusy() || !postponedRelaunch) return;
    // The slot is emptied before the call, so a relaunch that leads back here can't run twice.
    std::function<void()> relaunch = std::exchange(postponedRelaunch, nullptr);
    relaunch();
}

}  // namespace tessary::app
