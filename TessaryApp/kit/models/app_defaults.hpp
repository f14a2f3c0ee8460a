#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessary::app {

using Arguments = std::vector<std::string>;              // the full command line, program path first
using Environment = std::map<std::string, std::string>;  // the process environment

// Whether any argument equals `flag` exactly (switches match whole arguments anywhere on the command line).
[[nodiscard]] bool has_argument(const Arguments& arguments, std::string_view flag);

// Choice of the named defaults suite a launch runs against instead of the application's own settings.
namespace AppDefaults {

struct NoSuite {
    friend bool operator==(const NoSuite&, const NoSuite&) = default;
};
struct Suite {
    std::string name;  // kept exactly as given
    friend bool operator==(const Suite&, const Suite&) = default;
};
struct InvalidSuite {
    std::string message;  // written to standard error after "Tessary: "
    friend bool operator==(const InvalidSuite&, const InvalidSuite&) = default;
};
using SuiteSelection = std::variant<NoSuite, Suite, InvalidSuite>;

// The application's own settings domain; a suite may never be named after it.
inline constexpr std::string_view kAppDomain = "com.tessary.app";

// The suite named by "--defaults-suite <name>" (first occurrence, the command line winning) or by the
// TESSARY_DEFAULTS_SUITE variable (even when empty), validated; NoSuite when neither is given.
[[nodiscard]] SuiteSelection suiteSelection(const Arguments& arguments, const Environment& environment);

// Suite when the name is 1 to 128 of [A-Za-z0-9._-], does not begin with "." or "-" and is not the
// application's own or a global domain (compared ignoring case); InvalidSuite with the message otherwise.
[[nodiscard]] SuiteSelection validateSuiteName(std::string_view name);

}  // namespace AppDefaults

// Whether window-state restoration is allowed in this run: not with a suite active, with TESSARY_MODEL_STORE
// present (whatever its value), or with "--fresh" or "--smoke-test".
[[nodiscard]] bool restoration_enabled(bool suite_active, const Arguments& arguments, const Environment& environment);

}  // namespace tessary::app
