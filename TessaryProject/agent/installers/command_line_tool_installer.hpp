#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "TessaryProject/agent/installers/agent_skill_installer.hpp"
#include "platform/error.hpp"

// Makes the `tessary` command callable by name: a symbolic link at ~/.local/bin/tessary pointing at this
// copy's command-line tool. It tells whether the name already reaches the tool (the link, or a `tessary` on
// the search path), repairs a link left behind by a copy of Tessary that was moved or removed, and never
// replaces anything else. Synchronous file-system work on a plain value; nothing is executed.
namespace tessary::agent {

class CommandLineToolInstaller {
public:
    // `path`: for `found`, the item that answers to the name instead (the link itself, or a `tessary` on the
    // search path); empty otherwise.
    struct Status {
        enum class State { found, unavailable, linked, staleLink, missing };
        State state = State::unavailable;
        std::filesystem::path path;
        friend bool operator==(const Status&, const Status&) = default;
    };

    struct InstallError {
        enum class Case { occupied, unavailable, fileSystem };
        Case kind = Case::fileSystem;
        std::string path;             // occupied: the link's path
        platform::Error system = {};  // fileSystem

        explicit InstallError(Case kind, std::string path = {});
        InstallError(platform::Error error) : system(std::move(error)) {}  // NOLINT: implicit by design

        // The sentence shown to the user.
        [[nodiscard]] std::string description() const;
        friend bool operator==(const InstallError&, const InstallError&) = default;
    };
    template <class T> using Expected = std::expected<T, InstallError>;

    CommandLineToolInstaller(std::optional<std::filesystem::path> helper, std::filesystem::path home,
                             std::vector<std::filesystem::path> searchPath)
        : m_helper(std::move(helper)), m_home(std::move(home)), m_searchPath(std::move(searchPath)) {}

    [[nodiscard]] const std::optional<std::filesystem::path>& helper() const { return m_helper; }
    [[nodiscard]] const std::filesystem::path& home() const { return m_home; }
    [[nodiscard]] const std::vector<std::filesystem::path>& searchPath() const { return m_searchPath; }
    // home/.local/bin/tessary
    [[nodiscard]] std::filesystem::path link() const { return m_home / ".local" / "bin" / "tessary"; }

    // Never fails: what cannot be read counts as absent. A dangling link whose target ends in
    // "/libexec/tessary/tessary" is a `staleLink` (an installation that moved or went away).
    [[nodiscard]] Status status() const;
    // Creates the link unless the name already reaches the tool: `unavailable` without a usable tool,
    // `occupied` for anything but a stale link at the link's path (left exactly as it is); a stale link is
    // replaced. The file system's failures pass through.
    [[nodiscard]] Expected<void> install() const;

    // TESSARY_CLI when set (unchecked), else <program folder>/../libexec/tessary/tessary; none when the
    // program's folder is unknown.
    [[nodiscard]] static std::optional<std::filesystem::path> bundledHelper(const Environment& environment);
    [[nodiscard]] static std::optional<std::filesystem::path> bundledHelper(
        const Environment& environment, const std::filesystem::path& programDirectory);
    // The folders of PATH, then /usr/local/bin, each once, in that order.
    [[nodiscard]] static std::vector<std::filesystem::path> defaultSearchPath(const Environment& environment);
    // Whether the path names an executable regular file (links followed).
    [[nodiscard]] static bool isExecutableFile(const std::filesystem::path& path);

private:
    std::optional<std::filesystem::path> m_helper;
    std::filesystem::path m_home;
    std::vector<std::filesystem::path> m_searchPath;
};

}  // namespace tessary::agent
