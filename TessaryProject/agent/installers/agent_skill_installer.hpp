#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

// Installs the agent skill that ships with Tessary ("skills/tessary") into the folders coding agents read,
// records what it installed in a manifest inside the copy, tells from the files on disk whether a copy is
// current, older, newer or changed by hand, and replaces a copy in one atomic exchange, keeping a dated backup
// of a copy that was changed or is newer. Synchronous file-system work on plain values: any thread may use a
// copy. Every walk reads entries by their own type, so a symbolic link is recorded as a link and never
// followed.
namespace tessary::agent {

// Environment variable names to values (the caller passes the process environment).
using Environment = std::map<std::string, std::string, std::less<>>;

// The environment of this process.
[[nodiscard]] Environment processEnvironment();

// The sentence that tells the user of a file-system failure of an installer: the path and the system's reason.
[[nodiscard]] std::string describeFileError(const platform::Error& error);

class AgentSkillInstaller {
public:
    // Where a skill can be installed; `allKinds` lists them in this order.
    enum class Kind { claudeUser, claudeProject, codex };
    static constexpr std::array<Kind, 3> allKinds = {Kind::claudeUser, Kind::claudeProject, Kind::codex};
    [[nodiscard]] static std::string_view rawValue(Kind kind);
    // Exact match of a raw value; any other text gives none.
    [[nodiscard]] static std::optional<Kind> kind(std::string_view rawValue);

    // One place to install into: the skill lives in `directory()`, replaced copies in `backups()`.
    struct Location {
        Kind kind;
        std::filesystem::path root;
        [[nodiscard]] std::filesystem::path directory() const { return root / "skills" / "tessary"; }
        [[nodiscard]] std::filesystem::path backups() const { return root / "tessary-skill-backups"; }
        friend bool operator==(const Location&, const Location&) = default;
    };

    // What a skill folder holds: the version of its SKILL.md (0 when missing, not UTF-8 or without one) and
    // each entry's fingerprint by relative path ("a/b.md"): a regular file's SHA-256 in lower-case hex, a
    // link's "link:" + stored target, anything else "special". Folders, the manifest and ".DS_Store" are not
    // recorded.
    struct Snapshot {
        std::int64_t version = 0;
        std::map<std::string, std::string> files;
        // SHA-256 over path, NUL, fingerprint, LF per file, in the order of the paths' NFC forms.
        [[nodiscard]] std::string digest() const;
        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    // The state of one location compared with the source skill; `installed` is the manifest's version for
    // `updateAvailable` and `newerInstalled`, else 0.
    struct Status {
        enum class State { notInstalled, current, updateAvailable, newerInstalled, modified };
        State state = State::notInstalled;
        std::int64_t installed = 0;
        friend bool operator==(const Status&, const Status&) = default;
    };

    // The outcome of an installation: the status found before it, and where the replaced copy went when it
    // was kept.
    struct Result {
        Status previous;
        std::optional<std::filesystem::path> backup;
        friend bool operator==(const Result&, const Result&) = default;
    };

    // The installer's own refusals, and the file system's failures passed on (`fileSystem`, from a
    // platform::Error, which converts implicitly).
    struct InstallError {
        enum class Case { missingSource, needsConfirmation, unsupportedItem, unreadableVersion, fileSystem };
        Case kind = Case::fileSystem;
        std::string path;             // missingSource: the source folder; unsupportedItem: the relative path
        Status status;                // needsConfirmation: the status that needs it
        platform::Error system = {};  // fileSystem

        explicit InstallError(Case kind);
        InstallError(Case kind, std::string path);
        InstallError(Case kind, std::string path, Status status);
        InstallError(platform::Error error) : system(std::move(error)) {}  // NOLINT: implicit by design

        // The sentence shown to the user.
        [[nodiscard]] std::string description() const;
        friend bool operator==(const InstallError&, const InstallError&) = default;
    };
    template <class T> using Expected = std::expected<T, InstallError>;

    static constexpr std::string_view manifestName = ".tessary-skill.json";

    AgentSkillInstaller(std::filesystem::path source, std::filesystem::path home,
                        std::optional<std::string> installedBy)
        : m_source(std::move(source)), m_home(std::move(home)), m_installedBy(std::move(installedBy)) {}

    [[nodiscard]] const std::filesystem::path& source() const { return m_source; }
    [[nodiscard]] const std::filesystem::path& home() const { return m_home; }
    [[nodiscard]] const std::optional<std::string>& installedBy() const { return m_installedBy; }

    // TESSARY_AGENT_HOME when set (unchecked), else the user's home folder.
    [[nodiscard]] static std::filesystem::path home(const Environment& environment);
    // TESSARY_SKILL_SOURCE when set (unchecked); else <program folder>/../share/tessary/skills/tessary when it
    // holds SKILL.md (an installation); else the first "skills/tessary" holding SKILL.md in the program's
    // folder or one of its seven parents (a build tree); else none.
    [[nodiscard]] static std::optional<std::filesystem::path> bundledSource(const Environment& environment);
    [[nodiscard]] static std::optional<std::filesystem::path> bundledSource(
        const Environment& environment, const std::filesystem::path& programDirectory);

    // home/.claude, project/.claude or home/.agents; `claudeProject` without a project gives none.
    [[nodiscard]] std::optional<Location> location(Kind kind,
                                                   const std::optional<std::filesystem::path>& project) const;

    // The version of a SKILL.md text: an indented `version:` entry under a top-level "metadata:" line of the
    // front matter that begins the text; none when absent, empty or not a 64-bit decimal integer.
    [[nodiscard]] static std::optional<std::int64_t> version(std::string_view text);
    // The snapshot of a folder (its path's links resolved first); fails with the read error of a missing file
    // when the folder cannot be listed, and with a file's read error.
    [[nodiscard]] static Expected<Snapshot> snapshot(const std::filesystem::path& folder);

    // The source's snapshot: `missingSource` without SOURCE/SKILL.md, `unreadableVersion` for a version of 0
    // or less, or the snapshot's failure.
    [[nodiscard]] Expected<Snapshot> bundled() const;
    // The location's status; the failures of bundled() and of the installed snapshot pass through.
    [[nodiscard]] Expected<Status> status(const Location& location) const;
    // Installs at the location unless it is current. A newer or changed copy needs `confirmed` (else
    // `needsConfirmation`) and moves to a dated folder in backups(); an unchanged older copy is deleted.
    // Whatever fails, the location's directory holds the old copy or the whole new one.
    [[nodiscard]] Expected<Result> install(const Location& location, bool confirmed,
                                           std::chrono::system_clock::time_point now) const;

private:
    [[nodiscard]] Expected<Status> statusAgainst(const Snapshot& source, const Location& location) const;

    std::filesystem::path m_source;
    std::filesystem::path m_home;
    std::optional<std::string> m_installedBy;
};

}  // namespace tessary::agent
