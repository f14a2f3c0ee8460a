/*
 * Works out from the command line and the environment which settings suite a launch runs against
 * and whether window state may be restored. suiteSelection finds a name, looking at the command
 * line first, and hands it to validateSuiteName; a refusal comes back as an InvalidSuite value
 * with its message, not as an exception. restoration_enabled is separate: the caller tells it
 * whether a suite is active.
 */
#include "TessaryApp/kit/models/app_defaults.hpp"

#include <algorithm>
#include <array>

namespace tessary::app {

bool has_argument(const Arguments& arguments, std::string_view flag) {
    return std::ranges::any_of(arguments, [&](const std::string& argument) { return argument == flag; });
}

namespace {

// Folds just A to Z, so the result does not depend on the locale. The sizes are compared first,
// which keeps std::equal from reading past the end of b.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool is_allowed_suite_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

}  // namespace

namespace AppDefaults {

SuiteSelection suiteSelection(const Arguments& arguments, const Environment& environment) {
    const auto option = std::ranges::find(arguments, std::string_view("--defaults-suite"));
    if (option != arguments.end()) {
        // A flag with nothing after it ends in an error and does not fall back to the environment.
        if (std::next(option) == arguments.end()) return InvalidSuite{"--defaults-suite needs a suite name"};
        // The next argument is taken as the name whatever it looks like; "--fresh" in that place
        // is refused for its leading hyphen.
        return validateSuiteName(*std::next(option));
    }
    if (const auto variable = environment.find("TESSARY_DEFAULTS_SUITE"); variable != environment.end())
        return validateSuiteName(variable->second);
    return NoSuite{};
}

SuiteSelection validateSuiteName(std::string_view name) {
    // Every allowed character is one ASCII byte, so a byte test is the per-scalar test and the byte count
    // of a valid name is its character count; any non-ASCII byte already makes the name invalid.
    const bool valid = !name.empty() && name.size() <= 128 && std::ranges::all_of(name, is_allowed_suite_byte) &&
                       name.front() != '.' && name.front() != '-';
    if (!valid) return InvalidSuite{"Invalid defaults suite name: " + std::string(name)};
    constexpr std::array<std::string_view, 4> reserved{kAppDomain, "NSGlobalDomain", "NSArgumentDomain",
                                                       "NSRegistrationDomain"};
    // These names pass the character test above, so they need a check of their own.
    if (std::ranges::any_of(reserved, [&](std::string_view domain) { return equals_ignoring_case(name, domain); }))
        return InvalidSuite{"The defaults suite must not be the app's own or the global domain: " + std::string(name)};
    return Suite{std::string(name)};
}

}  // namespace AppDefaults

bool restoration_enabled(bool suite_active, const Arguments& arguments, const Environment& environment) {
    if (suite_active) return false;
    if (environment.contains("TESSARY_MODEL_STORE")) return false;
    return !has_argument(arguments, "--fresh") && !has_argument(arguments, "--smoke-test");
}

}  // namespace tessary::app
