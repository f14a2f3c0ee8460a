#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::models {

// Where the shared model store's root lies: an explicit override (the TESSARY_MODEL_STORE folder), else the
// per-user data folder $XDG_DATA_HOME/quorvel/models (~/.local/share/quorvel/models). Linux has no signed
// application-group container, so that rule never applies here. Resolving creates nothing.
struct ModelStoreLocation {
    // The identifier of the maker's shared model group (kept for callers that pass it through).
    static constexpr std::string_view groupIdentifier = "com.quorvel.models";

    // Which rule chose the root.
    enum class Kind { override, groupContainer, applicationSupport };
    // "override", "groupContainer", "applicationSupport", compared exactly; nothing for any other text.
    [[nodiscard]] static std::optional<Kind> kindFromRawValue(std::string_view raw) noexcept;
    [[nodiscard]] static std::string_view rawValue(Kind kind) noexcept;

    struct Resolved {
        std::filesystem::path root;
        Kind kind = Kind::applicationSupport;
        friend bool operator==(const Resolved&, const Resolved&) = default;
    };

    // The override's standard absolute form when one is given (nothing else consulted, not even whether it
    // exists), otherwise `applicationSupportRoot()`. Never fails.
    [[nodiscard]] static Resolved resolve(const std::optional<std::filesystem::path>& overrideFolder,
                                          std::string_view groupIdentifier = ModelStoreLocation::groupIdentifier);
    // The per-user data folder followed by "quorvel/models", from the process environment.
    [[nodiscard]] static std::filesystem::path applicationSupportRoot();
    // The same for given values: an absolute, non-empty XDG_DATA_HOME wins, else HOME + ".local/share", else
    // the account's home folder from the password database.
    [[nodiscard]] static std::filesystem::path applicationSupportRootFor(const char* xdgDataHome, const char* home);
    // Whether the running program's code signature authorises the group container: never on Linux.
    [[nodiscard]] static bool signatureAuthorizes(std::string_view groupIdentifier) noexcept;
    // The folder named by TESSARY_MODEL_STORE when it is set and not empty.
    [[nodiscard]] static std::optional<std::filesystem::path> overrideFromEnvironment();
};

}  // namespace tessary::models
