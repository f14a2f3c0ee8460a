#pragma once

#include <optional>
#include <string>

#include "TessaryApp/kit/models/app_defaults.hpp"
#include "TessaryApp/kit/settings_store.hpp"

namespace tessary::app {

// Process-wide launch settings, written once by the program entry before the event loop and read afterwards.
struct LaunchSettings {
    Arguments arguments;
    Environment environment;
    std::optional<std::string> suiteName;  // the active defaults suite, if any
    bool restorationEnabled = false;
};

[[nodiscard]] const LaunchSettings& launch_settings();
void set_launch_settings(LaunchSettings settings);

namespace AppDefaults {

// The application's settings: the suite's store when a suite is active, otherwise the standard store. Every key
// the application owns is read and written through it.
[[nodiscard]] SettingsStore& current();
// The standard store, never the suite (window frame and restoration record live here).
[[nodiscard]] SettingsStore& standard();
[[nodiscard]] bool isSuiteActive();

// Installs the stores; called once by the program entry. `suite` is null when no suite is active.
void install(std::unique_ptr<SettingsStore> standard, std::unique_ptr<SettingsStore> suite);

}  // namespace AppDefaults

}  // namespace tessary::app
