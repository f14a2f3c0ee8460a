/*
 * Turns the installation states of the skills and the command-line link into the rows, messages
 * and commands of a setup sheet. AgentSetupStates::read gathers the statuses from the installers,
 * and skillRow and cliRow later combine them with paths asked from those installers again. The
 * same project should therefore go to read and to skillRow, or a row pairs one project's path with
 * another's state. The remaining functions build their texts from their arguments, and helperPath
 * looks at the helper file anew.
 */
#include "TessaryProject/agent/installers/agent_setup_states.hpp"

namespace tessary::agent {
namespace fs = std::filesystem;

namespace {
using SetupKind = AgentSkillInstaller::Kind;
using SetupSkillState = AgentSkillInstaller::Status::State;
using SetupLinkState = CommandLineToolInstaller::Status::State;
// What stands for the MCP token wherever the sheet shows a command: the token itself is only ever copied.
constexpr std::string_view kMask = "••••••••";
}  // namespace

AgentSetupStates AgentSetupStates::read(const std::optional<AgentSkillInstaller>& skills,
                                        const CommandLineToolInstaller& cli, const std::optional<fs::path>& project) {
    AgentSetupStates states;
    // Read first, so the early return below still carries the link's state.
    states.cli = cli.status();
    if (!skills || !skills->bundled()) return states;
    for (SetupKind kind : AgentSkillInstaller::allKinds) {
        const auto location = skills->location(kind, project);
        if (!location) continue;
        // A failed reading leaves no entry, which skillRow shows as "Unavailable".
        if (auto status = skills->status(*location)) states.skills.emplace(kind, *status);
    }
    return states;
}

namespace AgentSetupText {

// Works on the text of the paths alone, so links are not resolved and nothing has to exist. With
// home /home/a/, the path /home/a/x becomes ~/x, while /home/ab stays whole because the prefix
// compared is /home/a/ with its slash.
std::string displayPath(const fs::path& path, const fs::path& home) {
    const std::string whole = path.lexically_normal().string();
    std::string base = home.lexically_normal().string();
    while (base.size() > 1 && base.ends_with('/')) base.pop_back();
    // The trimmed copy serves the comparison; a path outside home is returned with its trailing
    // slash kept.
    std::string compared = whole;
    while (compared.size() > 1 && compared.ends_with('/')) compared.pop_back();
    if (compared == base) return "~";
    if (base != "/" && compared.starts_with(base + "/")) return "~" + compared.substr(base.size());
    return whole;
}

std::string skillRowName(SetupKind kind) {
    switch (kind) {
    case SetupKind::claudeUser: return "Claude Code";
    case SetupKind::claudeProject: return "Claude Code, one project";
    case SetupKind::codex: return "Codex";
    }
    // Reached only by a value outside the enumeration, as each case above returns.
    std::abort();
}

AgentSetupRow skillRow(const std::optional<AgentSkillInstaller>& skills, SetupKind kind,
                       const std::optional<fs::path>& project, const AgentSetupStates& states, const fs::path& home) {
    const auto location = skills ? skills->location(kind, project) : std::nullopt;
    AgentSetupRow row{location ? displayPath(location->directory(), home) : "Choose a project folder", "", {}};
    // Tested before the location, which is empty in this case too and would otherwise leave the
    // status blank.
    if (!skills) {
        row.status = "Not in this build";
        return row;
    }
    if (!location) return row;
    const auto found = states.skills.find(kind);
    if (found == states.skills.end()) {
        row.status = "Unavailable";
        return row;
    }
    // The two states with "Replace…" are the ones for which replaceQuestion has a question;
    // "Install" and "Update" go without one.
    switch (found->second.state) {
    case SetupSkillState::notInstalled: row.status = "Not installed", row.button = "Install"; break;
    case SetupSkillState::current: row.status = "Installed"; break;
    case SetupSkillState::updateAvailable: row.status = "Update available", row.button = "Update"; break;
    case SetupSkillState::newerInstalled: row.status = "Newer version installed", row.button = "Replace…"; break;
    case SetupSkillState::modified: row.status = "Changed since install", row.button = "Replace…"; break;
    }
    return row;
}

AgentSetupRow cliRow(const CommandLineToolInstaller& cli, const AgentSetupStates& states, const fs::path& home) {
    AgentSetupRow row{displayPath(cli.link(), home), "", {}};
    switch (states.cli.state) {
    // Shows the program that was found, which may lie in a search folder and not at the link, and
    // offers no button.
    case SetupLinkState::found: row.path = displayPath(states.cli.path, home), row.status = "Already installed"; break;
    case SetupLinkState::unavailable: row.status = "Not in this build"; break;
    case SetupLinkState::linked: row.status = "Installed"; break;
    case SetupLinkState::staleLink: row.status = "Points to a moved Tessary", row.button = "Update"; break;
    case SetupLinkState::missing: row.status = "Not installed", row.button = "Install"; break;
    }
    return row;
}

std::optional<fs::path> helperPath(const CommandLineToolInstaller& cli) {
    // Asks the file system at the time of the call, so the answer can differ from the states read
    // earlier.
    if (!cli.helper() || !CommandLineToolInstaller::isExecutableFile(*cli.helper())) return std::nullopt;
    return cli.helper();
}

std::optional<std::string> stdioCommand(const CommandLineToolInstaller& cli,
                                        const std::function<std::string(const fs::path&)>& builder) {
    const auto helper = helperPath(cli);
    if (!helper) return std::nullopt;
    return builder(*helper);
}

std::string httpPathLine(const std::optional<std::string>& url) {
    return url ? *url + ", this launch only" : "Not available";
}

std::optional<std::string> maskedCommand(const std::optional<std::string>& command, const std::string& token) {
    if (!command) return std::nullopt;
    // An empty token matches at every position, so the loop below would insert masks without end.
    if (token.empty()) return command;
    std::string masked = *command;
    // The search resumes behind the inserted mask, counted in bytes and not in characters. For the
    // token ab in abab, the first match is at 0 and the second directly after the first mask,
    // giving two masks.
    for (std::size_t at = masked.find(token); at != std::string::npos; at = masked.find(token, at + kMask.size()))
        masked.replace(at, token.size(), kMask);
    return masked;
}

std::string connectNote(bool hasStdioCommand, bool hasServer) {
    // Both variants end in a space so that the HTTP sentence can follow directly.
    std::string note = hasStdioCommand
                           ? "Paste a command in a terminal once. The agent starts the helper inside Tessary and works "
                             "on the project open in Tessary whenever it’s open, even after you reopen it. Copy again "
                             "if you move Tessary. "
                           : "This copy of Tessary has no helper to connect with. ";
    if (hasServer)
        note += "Over HTTP connects to this launch only: its address and token change each time Tessary opens.";
    return note;
}

std::optional<ReplaceQuestion> replaceQuestion(const AgentSkillInstaller::Status& status,
                                               const AgentSkillInstaller::Location& location, const fs::path& home) {
    ReplaceQuestion question;
    std::string first;
    if (status.state == SetupSkillState::newerInstalled) {
        question.title = "Replace the newer Tessary skill?";
        first =
            displayPath(location.directory(), home) + " has a newer version of the skill from another copy of Tessary.";
    } else if (status.state == SetupSkillState::modified) {
        question.title = "Replace the changed Tessary skill?";
        first = "The files in " + displayPath(location.directory(), home) + " differ from the copy Tessary installed.";
    } else {
        // The other states have no newer or changed files to move away, so there is nothing to
        // ask.
        return std::nullopt;
    }
    question.message =
        first + " Tessary moves them to " + displayPath(location.backups(), home) + ", then installs its own.";
    return question;
}

std::optional<std::string> installedMessage(const std::optional<fs::path>& backup, const fs::path& home) {
    if (!backup) return std::nullopt;
    return "Your previous copy is in " + displayPath(*backup, home) + ".";
}

std::string copiedMessage(const std::string& label, const std::string& hint) {
    // The hint is joined without a separator and has to bring its own leading space.
    return "Copied " + label + ". Paste it in a terminal." + hint;
}

std::string notAcceptingMessage() { return "Tessary isn’t accepting connections right now."; }

}  // namespace AgentSetupText
}  // namespace tessary::agent
