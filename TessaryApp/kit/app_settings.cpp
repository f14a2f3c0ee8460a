/*
 * Holds the process's launch settings and two settings stores in function-local statics, built on
 * first use. install has to run before current or standard, because it fills the slots they
 * dereference; current prefers the suite's store and falls back to the standard one.
 */
#include "TessaryApp/kit/app_settings.hpp"

#include <cassert>
#include <memory>

namespace tessary::app {

namespace {

LaunchSettings& settings_slot() {
    static LaunchSettings settings;
    return settings;
}

std::unique_ptr<SettingsStore>& standard_slot() {
    static std::unique_ptr<SettingsStore> store;
    return store;
}

std::unique_ptr<SettingsStore>& suite_slot() {
    static std::unique_ptr<SettingsStore> store;
    return store;
}

}  // namespace

const LaunchSettings& launch_settings() { return settings_slot(); }

void set_launch_settings(LaunchSettings settings) { settings_slot() = std::move(settings); }

namespace AppDefaults {

SettingsStore& current() {
    if (suite_slot()) return *suite_slot();
    return standard();
}

SettingsStore& standard() {
    assert(standard_slot() && "the program entry installs the settings stores before anything reads a setting");
    return *standard_slot();
}

bool isSuiteActive() { return suite_slot() != nullptr; }

void install(std::unique_ptr<SettingsStore> standard, std::unique_ptr<SettingsStore> suite) {
    // Each slot owns its store: installing again destroys the previous one and ends the life of
    // references obtained from it.
    standard_slot() = std::move(standard);
    suite_slot() = std::move(suite);
}

}  // namespace AppDefaults

}  // namespace tessary::app
