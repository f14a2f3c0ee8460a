/*
 * Works out whether the command name already reaches this copy's tool, and makes the symbolic link
 * when it does not. status() does the looking and changes nothing: it judges the tool first, then
 * the link's own path, then the search folders, and the first finding wins. install() runs
 * status() afresh and acts on its answer, so the rules on what may be replaced rest on that
 * classification. The static functions derive a tool path and a folder list from the environment,
 * in the form the constructor takes.
 */
#include "TessaryProject/agent/installers/command_line_tool_installer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "project-model/tessary_resources.hpp"

namespace tessary::agent {
namespace fs = std::filesystem;
using platform::Operation;

namespace {

using ToolInstaller = CommandLineToolInstaller;
using ToolLinkState = ToolInstaller::Status::State;

// Where an installation keeps the tool below its prefix; a dangling link into such a place was left by an
// installation that moved or went away.
constexpr std::string_view kInstalledToolSuffix = "/libexec/tessary/tessary";

// Links resolved, "." and ".." removed; a path that cannot be resolved keeps its unresolved part as written.
fs::path comparableToolPath(const fs::path& path) {
    // The weak form accepts a path whose last parts do not exist, so a dangling target can still
    // be compared. An error, such as a loop of links, falls back to comparing the text.
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(path, error);
    if (error) resolved = path;
    return resolved.lexically_normal();
}

bool sameToolPath(const fs::path& a, const fs::path& b) { return comparableToolPath(a) == comparableToolPath(b); }

// The code arrives by value, so a caller's errno is read before path.string() allocates and could
// change it.
ToolInstaller::InstallError toolFileError(Operation operation, const fs::path& path, int code) {
    return platform::Error{operation, code, path.string()};
}

}  // namespace

CommandLineToolInstaller::InstallError::InstallError(Case kind, std::string path) : kind(kind), path(std::move(path)) {}

std::string CommandLineToolInstaller::InstallError::description() const {
    switch (kind) {
    case Case::occupied: return path + " already exists. Tessary leaves it unchanged.";
    case Case::unavailable: return "This copy of Tessary has no command line tool to install.";
    case Case::fileSystem: return describeFileError(system);
    }
    std::abort();
}

bool CommandLineToolInstaller::isExecutableFile(const fs::path& path) {
    struct stat status {};
    // The regular-file test matters because a folder usually has its execute bit set and would
    // pass access() alone.
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

CommandLineToolInstaller::Status CommandLineToolInstaller::status() const {
    // Checked before the link is looked at: without a runnable tool even an existing link is
    // reported as unavailable.
    if (!m_helper || !isExecutableFile(*m_helper)) return {ToolLinkState::unavailable, {}};
    const fs::path link = this->link();
    std::error_code error;
    // This fails both when nothing is there and when the item is not a link; the lstat further
    // down tells the two apart.
    const fs::path stored = fs::read_symlink(link, error);
    if (!error) {
        // A relative link counts from the folder that holds it, not from the process's working
        // directory.
        const fs::path target = stored.is_absolute() ? stored : link.parent_path() / stored;
        if (sameToolPath(target, *m_helper)) return {ToolLinkState::linked, {}};
        struct stat followed {};
        const bool dangling = ::stat(target.c_str(), &followed) != 0;
        // Only a dangling link of this shape may be replaced: a dead
        // /opt/old/libexec/tessary/tessary is stale, while a dead /opt/old/bin/tessary is `found`,
        // and install() then refuses.
        if (dangling && target.lexically_normal().string().ends_with(kInstalledToolSuffix))
            return {ToolLinkState::staleLink, {}};
        return {ToolLinkState::found, link};
    }
    struct stat own {};
    if (::lstat(link.c_str(), &own) == 0) return {ToolLinkState::found, link};
    for (const fs::path& folder : m_searchPath) {
        const fs::path candidate = folder / "tessary";
        // Like a shell's lookup, the first executable match decides. With another program at
        // /a/tessary and this tool at /b/tessary, a path of /a:/b gives `found` with /a/tessary.
        if (!isExecutableFile(candidate)) continue;
        if (sameToolPath(candidate, *m_helper)) return {ToolLinkState::linked, {}};
        return {ToolLinkState::found, candidate};
    }
    return {ToolLinkState::missing, {}};
}

CommandLineToolInstaller::Expected<void> CommandLineToolInstaller::install() const {
    if (!m_helper) return std::unexpected(InstallError(InstallError::Case::unavailable));
    const fs::path link = this->link();
    const Status found = status();
    switch (found.state) {
    case ToolLinkState::unavailable: return std::unexpected(InstallError(InstallError::Case::unavailable));
    case ToolLinkState::linked: return {};
    case ToolLinkState::found:
        // Whatever stands at the link's own path is someone else's: never replaced. A `tessary` elsewhere on
        // the search path only means the link may come second there.
        if (found.path.lexically_normal() == link.lexically_normal())
            return std::unexpected(InstallError(InstallError::Case::occupied, link.string()));
        break;
    case ToolLinkState::staleLink:
        // symlink() fails on a name that exists, so the stale link has to go first.
        if (::unlink(link.c_str()) != 0) return std::unexpected(toolFileError(Operation::unlink, link, errno));
        break;
    case ToolLinkState::missing: break;
    }
    std::error_code error;
    // Folders that already exist are not an error here.
    fs::create_directories(link.parent_path(), error);
    if (error) return std::unexpected(toolFileError(Operation::make_folder, link.parent_path(), error.value()));
    // The target as given, links in it kept: a linked applications folder keeps working when it moves.
    const fs::path target = m_helper->is_absolute() ? *m_helper : fs::absolute(*m_helper);
    // The link stores this text as it stands, hence the absolute path. An item that appeared since
    // status() makes the call fail with EEXIST and is not overwritten.
    if (::symlink(target.c_str(), link.c_str()) != 0)
        return std::unexpected(toolFileError(Operation::create, link, errno));
    return {};
}

std::optional<fs::path> CommandLineToolInstaller::bundledHelper(const Environment& environment) {
    return bundledHelper(environment, model::TessaryResources::programDirectory());
}

std::optional<fs::path> CommandLineToolInstaller::bundledHelper(const Environment& environment,
                                                                const fs::path& programDirectory) {
    if (const auto found = environment.find("TESSARY_CLI"); found != environment.end()) return found->second;
    if (programDirectory.empty()) return std::nullopt;
    // Worked out on the text alone: /opt/t/bin gives /opt/t/libexec/tessary/tessary, whether or
    // not that file exists.
    return (programDirectory / ".." / "libexec" / "tessary" / "tessary").lexically_normal();
}

std::vector<fs::path> CommandLineToolInstaller::defaultSearchPath(const Environment& environment) {
    std::vector<std::string> folders;
    if (const auto found = environment.find("PATH"); found != environment.end()) {
        std::string_view rest = found->second;
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            const std::string_view part = rest.substr(0, colon);
            // "/a::/b" yields /a and /b; the empty part, which a shell would take as the current
            // folder, is dropped.
            if (!part.empty()) folders.emplace_back(part);
            // Needed to end the loop: npos + 1 wraps to 0, so nothing would be removed and the
            // last part would repeat forever.
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    folders.emplace_back("/usr/local/bin");
    std::vector<fs::path> unique;
    // A folder is kept when the search among those before it finds nothing, so /a, /b, /a becomes
    // /a, /b. The comparison is by text: /a and /a/ both stay.
    for (std::size_t index = 0; index < folders.size(); ++index)
        if (std::find(folders.begin(), folders.begin() + static_cast<std::ptrdiff_t>(index), folders[index]) ==
            folders.begin() + static_cast<std::ptrdiff_t>(index))
            unique.emplace_back(folders[index]);
    return unique;
}

}  // namespace tessary::agent
