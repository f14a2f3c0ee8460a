#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "TessaryProject/agent/installers/agent_skill_installer.hpp"
#include "TessaryProject/agent/installers/command_line_tool_installer.hpp"

// What the coding-agent setup sheet shows, as plain values: the installation states it reads off the main
// thread, and the texts and buttons of its rows, messages and questions. The window only lays these out.
namespace tessary::agent {

// The states of the last reading: one status per skill kind that has a location and could be read, and the
// command-line link's.
struct AgentSetupStates {
    std::map<AgentSkillInstaller::Kind, AgentSkillInstaller::Status> skills;
    CommandLineToolInstaller::Status cli{CommandLineToolInstaller::Status::State::unavailable, {}};

    // Reads every state from the file system (blocking; never on the main thread). A source skill that cannot
    // be read leaves every kind without an entry; a location that cannot be read leaves its kind without one.
    [[nodiscard]] static AgentSetupStates read(const std::optional<AgentSkillInstaller>& skills,
                                               const CommandLineToolInstaller& cli,
                                               const std::optional<std::filesystem::path>& project);
    friend bool operator==(const AgentSetupStates&, const AgentSetupStates&) = default;
};

// One row of the install grid: its path line, its status text and its button's title (none: hidden).
struct AgentSetupRow {
    std::string path;
    std::string status;
    std::optional<std::string> button;
    friend bool operator==(const AgentSetupRow&, const AgentSetupRow&) = default;
};

// The texts of the sheet. `home` is the agent home every shown path is shortened against.
namespace AgentSetupText {

// "~" for the home itself, "~/…" below it, any other path whole.
[[nodiscard]] std::string displayPath(const std::filesystem::path& path, const std::filesystem::path& home);

// The names of the skill rows: "Claude Code", "Claude Code, one project", "Codex".
[[nodiscard]] std::string skillRowName(AgentSkillInstaller::Kind kind);
// A skill row after a reading.
[[nodiscard]] AgentSetupRow skillRow(const std::optional<AgentSkillInstaller>& skills, AgentSkillInstaller::Kind kind,
                                     const std::optional<std::filesystem::path>& project,
                                     const AgentSetupStates& states, const std::filesystem::path& home);
// The command-line row after a reading.
[[nodiscard]] AgentSetupRow cliRow(const CommandLineToolInstaller& cli, const AgentSetupStates& states,
                                   const std::filesystem::path& home);

// The command-line tool when it is an executable file, else none.
[[nodiscard]] std::optional<std::filesystem::path> helperPath(const CommandLineToolInstaller& cli);
// The registration command a builder makes for the tool, none without a tool.
[[nodiscard]] std::optional<std::string> stdioCommand(
    const CommandLineToolInstaller& cli, const std::function<std::string(const std::filesystem::path&)>& builder);

// "<url>, this launch only", or "Not available" without a listening server.
[[nodiscard]] std::string httpPathLine(const std::optional<std::string>& url);
// The HTTP command shown as a tool tip with every occurrence of the token masked (an empty token masks
// nothing); none without a command.
[[nodiscard]] std::optional<std::string> maskedCommand(const std::optional<std::string>& command,
                                                       const std::string& token);
// The note under the connect grid.
[[nodiscard]] std::string connectNote(bool hasStdioCommand, bool hasServer);

// The question before a newer or changed copy is replaced; none for any other status.
struct ReplaceQuestion {
    std::string title;
    std::string message;
    friend bool operator==(const ReplaceQuestion&, const ReplaceQuestion&) = default;
};
[[nodiscard]] std::optional<ReplaceQuestion> replaceQuestion(const AgentSkillInstaller::Status& status,
                                                             const AgentSkillInstaller::Location& location,
                                                             const std::filesystem::path& home);
// The message after an installation: where the previous copy went, or none.
[[nodiscard]] std::optional<std::string> installedMessage(const std::optional<std::filesystem::path>& backup,
                                                          const std::filesystem::path& home);
// The message after a copy: "Copied <label>. Paste it in a terminal.<hint>".
[[nodiscard]] std::string copiedMessage(const std::string& label, const std::string& hint);
// The message when a command cannot be made.
[[nodiscard]] std::string notAcceptingMessage();

}  // namespace AgentSetupText
}  // namespace tessary::agent
