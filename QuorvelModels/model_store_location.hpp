#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::model_store {

// Where the shared model store's root lies: an explicit override (the TESSARY_MODEL_STORE folder), else the
// per-user data folder $XDG_DATA_HOME/quorvel/models (~/.local/share/quorvel/models). Resolving creates nothing.
struct ModelStoreLocation {
    // Which rule chose the root.
    enum class Kind { override, applicationSupport };
    // "override", "applicationSupport", compared exactly; nothing for any other text.
    [[nodiscard]] static std::optional<Kind> kindFromRawValue(std::string_view raw) noexcept;
    [[nodiscard]] static std::string_view rawValue(Kind kind) noexcept;

    struct Resolved {
        std::filesystem::path root;
        Kind kind = Kind::applicationSupport;
        friend bool operator==(const Resolved&, const Resolved&) = default;
    };

    // The override's standard absolute form when one is given (nothing else consulted, not even whether it
    // exists), otherwise `applicationSupportRoot()`. Never fails.
    [[nodiscard]] static Resolved resolve(const std::optional<std::filesystem::path>& overrideFolder);
    // The per-user data folder followed by "quorvel/models", from the process environment.
    [[nodiscard]] static std::filesystem::path applicationSupportRoot();
    // The same for given values: an absolute, non-empty XDG_DATA_HOME wins, else HOME + ".local/share", else
    // the account's home folder from the password database.
    [[nodiscard]] static std::filesystem::path applicationSupportRootFor(const char* xdgDataHome, const char* home);
    // The folder named by TESSARY_MODEL_STORE when it is set and not empty.
    [[nodiscard]] static std::optional<std::filesystem::path> overrideFromEnvironment();
};

}  // namespace tessary::model_store
