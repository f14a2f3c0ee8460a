/*
 * Works out the model store's root folder from an override or the environment without touching the
 * store itself. A caller passes the result of overrideFromEnvironment to resolve, which takes the
 * override if present and otherwise goes through applicationSupportRoot. The environment is read
 * in thin wrappers, so the choice between the values can be tested with plain arguments.
 */
#include "QuorvelModels/model_store_location.hpp"

#include "QuorvelModels/file_helpers.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tessary::model_store {
namespace {

// Falls back to "/" when the account has no usable entry, so the root built from it is still
// absolute.
std::filesystem::path account_home() {
    // The strings of `entry` point into this buffer; the returned path copies the folder name
    // before the buffer is freed.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        return found->pw_dir;
    return "/";
}

}  // namespace

std::optional<ModelStoreLocation::Kind> ModelStoreLocation::kindFromRawValue(std::string_view raw) noexcept {
    // Comparing through rawValue keeps both directions in step, but a new kind must also be added
    // to this list.
    for (const Kind kind : {Kind::override, Kind::applicationSupport}) {
        if (rawValue(kind) == raw) return kind;
    }
    return std::nullopt;
}

std::string_view ModelStoreLocation::rawValue(Kind kind) noexcept {
    switch (kind) {
    case Kind::override: return "override";
    case Kind::applicationSupport: return "applicationSupport";
    }
    return {};
}

ModelStoreLocation::Resolved ModelStoreLocation::resolve(const std::optional<std::filesystem::path>& overrideFolder) {
    if (overrideFolder) {
        std::error_code ignored;  // without a current folder the path stays as given
        std::filesystem::path absolute = std::filesystem::absolute(*overrideFolder, ignored);
        // On failure the non-throwing absolute() returns an empty path, which would otherwise lose
        // the override.
        if (absolute.empty()) absolute = *overrideFolder;
        return {standard_path(absolute), Kind::override};
    }
    return {applicationSupportRoot(), Kind::applicationSupport};
}

std::filesystem::path ModelStoreLocation::applicationSupportRoot() {
    return applicationSupportRootFor(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

std::filesystem::path ModelStoreLocation::applicationSupportRootFor(const char* xdgDataHome, const char* home) {
    std::filesystem::path data;
    if (xdgDataHome != nullptr && xdgDataHome[0] == '/')
        data = xdgDataHome;  // relative values are ignored
    else if (home != nullptr && home[0] != '\0')
        data = std::filesystem::path(home) / ".local" / "share";
    else
        data = account_home() / ".local" / "share";
    return standard_path(data / "quorvel" / "models");
}

std::optional<std::filesystem::path> ModelStoreLocation::overrideFromEnvironment() {
    const char* value = std::getenv("TESSARY_MODEL_STORE");
    if (value == nullptr || value[0] == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace tessary::model_store
