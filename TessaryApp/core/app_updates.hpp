#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::app {

// The build's information entries (the application's own build metadata), text values only.
using InfoDictionary = std::map<std::string, std::string>;

inline constexpr const char* kBuildChannelKey = "TessaryBuildChannel";
inline constexpr const char* kUpdateFeedKey = "TessaryUpdateFeedURL";
inline constexpr const char* kUpdatePublicKeyKey = "TessaryUpdatePublicKey";
inline constexpr std::string_view kUpdateFeedAddress = "https://updates.tessary.app/appcast.xml";

// Software updates. On Linux the package manager installs new versions, so no updater exists in any build:
// `hasUpdater()` is always false and "Check for Updates…" stays disabled. The configuration test and the
// postponement of a relaunch while an export is written are kept so a packaged updater can slot in here.
class AppUpdates {
public:
    // `disabled` absent: updates are off when a defaults suite is active.
    AppUpdates(const std::optional<InfoDictionary>& info, std::optional<bool> disabled, bool suite_active);

    // Channel exactly "private", the feed entry equal to the built-in address, and a public key in strict
    // Base64 (no white space) that decodes to exactly 32 bytes.
    [[nodiscard]] static bool isConfigured(const std::optional<InfoDictionary>& info);

    // Whether this build and run would use an updater: configured and not disabled.
    [[nodiscard]] bool wantsUpdater() const { return m_wanted; }
    [[nodiscard]] bool hasUpdater() const { return false; }
    // Whether a menu item with this action is enabled: only "checkForUpdates:" with an updater that can check now.
    [[nodiscard]] bool validateMenuItem(std::string_view action) const;
    void checkForUpdates();

    // The updater's question before relaunching to install: while busy the relaunch is kept (a newer one
    // replacing an older one) and the answer is yes; otherwise no, and nothing is kept.
    [[nodiscard]] bool shouldPostponeRelaunch(std::function<void()> relaunch);
    // Called when an export has ended: runs a kept relaunch once the application is no longer busy.
    void exportEnded();

    std::function<bool()> isBusy = [] { return false; };
    std::function<void()> postponedRelaunch;

private:
    bool m_wanted = false;  // configured and not disabled: an updater would be created if one existed
};

}  // namespace tessary::app
