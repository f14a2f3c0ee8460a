/*
 * Checks the texts shown for agent setup and the reading of the states behind them. The
 * AgentSetupText tests build installers on made-up paths and hand them ready-made states, so each
 * expected row, label or message follows from the arguments alone. Tables of cases go through one
 * call, with SCOPED_TRACE naming the case that failed. The AgentSetupStates test works on real
 * files instead: it installs a skill in a temporary home, then reads the states back with and
 * without a project.
 */
#include "TessaryProject/agent/installers/agent_setup_states.hpp"

#include <gtest/gtest.h>

#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::agent {
namespace {

namespace fs = std::filesystem;
namespace setup_text = AgentSetupText;
using SetupKind = AgentSkillInstaller::Kind;
using SetupSkillStatus = AgentSkillInstaller::Status;
using SetupSkillState = SetupSkillStatus::State;
using SetupLinkState = CommandLineToolInstaller::Status::State;
using test_support::TemporaryFolder;
using test_support::write_file;

TEST(AgentSetupText, PathsAreShortenedAgainstTheAgentHome) {
    struct Case {
        const char* path;
        const char* home;
        const char* want;
    };
    // The home matches whole path components after both paths are normalised. So
    // /home/a/./.agents/../.claude becomes /home/a/.claude and then ~/.claude, while /home/ab/x
    // keeps its full path although its text starts with /home/a.
    const Case cases[] = {
        {"/home/a", "/home/a", "~"},
        {"/home/a/", "/home/a", "~"},
        {"/home/a/.claude/skills/tessary", "/home/a", "~/.claude/skills/tessary"},
        {"/home/a/./.agents/../.claude", "/home/a/", "~/.claude"},
        {"/home/ab/x", "/home/a", "/home/ab/x"},
        {"/elsewhere/p/.claude", "/home/a", "/elsewhere/p/.claude"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(setup_text::displayPath(c.path, c.home), c.want);
    }
}

TEST(AgentSetupText, SkillRowsFollowTheirStatus) {
    const AgentSkillInstaller skills("/src", "/home/a", std::nullopt);
    struct Case {
        const char* name;
        std::optional<SetupSkillStatus> status;
        AgentSetupRow want;
    };
    const std::string path = "~/.claude/skills/tessary";
    // The version in a status does not reach the row: the 2 and the 9 appear in none of the
    // expected texts. The button word tells the cases apart, with Replace… for the two states that
    // install refuses without confirmation.
    const Case cases[] = {
        {"unreadable", std::nullopt, {path, "Unavailable", std::nullopt}},
        {"not installed", SetupSkillStatus{SetupSkillState::notInstalled, 0}, {path, "Not installed", "Install"}},
        {"current", SetupSkillStatus{SetupSkillState::current, 0}, {path, "Installed", std::nullopt}},
        {"update", SetupSkillStatus{SetupSkillState::updateAvailable, 2}, {path, "Update available", "Update"}},
        {"newer", SetupSkillStatus{SetupSkillState::newerInstalled, 9}, {path, "Newer version installed", "Replace…"}},
        {"modified", SetupSkillStatus{SetupSkillState::modified, 0}, {path, "Changed since install", "Replace…"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentSetupStates states;
        // A location that could not be read is one with no entry in the map; there is no state
        // value for it. The unreadable case therefore leaves the map empty and expects
        // Unavailable.
        if (c.status) states.skills.emplace(SetupKind::claudeUser, *c.status);
        EXPECT_EQ(setup_text::skillRow(skills, SetupKind::claudeUser, std::nullopt, states, "/home/a"), c.want);
    }
    // The project row before and after a folder is chosen; a build without a skill.
    const AgentSetupStates none;
    // Without a project folder the installer has no location for claudeProject, so the row asks
    // for a folder where the path would stand and leaves the status blank.
    EXPECT_EQ(setup_text::skillRow(skills, SetupKind::claudeProject, std::nullopt, none, "/home/a"),
              (AgentSetupRow{"Choose a project folder", "", std::nullopt}));
    // Once a folder is chosen the path can be shown, but the empty states still give Unavailable
    // and no button.
    EXPECT_EQ(setup_text::skillRow(skills, SetupKind::claudeProject, "/home/a/work", none, "/home/a"),
              (AgentSetupRow{"~/work/.claude/skills/tessary", "Unavailable", std::nullopt}));
    // With no installer there is nothing to ask for a location, so even the kinds that live under
    // the home show the folder prompt.
    for (SetupKind kind : AgentSkillInstaller::allKinds)
        EXPECT_EQ(setup_text::skillRow(std::nullopt, kind, std::nullopt, none, "/home/a"),
                  (AgentSetupRow{"Choose a project folder", "Not in this build", std::nullopt}));
    EXPECT_EQ(setup_text::skillRowName(SetupKind::claudeProject), "Claude Code, one project");
}

TEST(AgentSetupText, TheCommandLineRowFollowsTheLink) {
    const CommandLineToolInstaller cli("/opt/t/libexec/tessary/tessary", "/home/a", {});
    struct Case {
        CommandLineToolInstaller::Status status;
        AgentSetupRow want;
    };
    const std::string link = "~/.local/bin/tessary";
    // A tool found elsewhere shows its own path; the other states show the link's path. A button
    // appears just for a missing or stale link, the two cases where there is something to do.
    const Case cases[] = {
        {{SetupLinkState::found, "/usr/local/bin/tessary"},
         {"/usr/local/bin/tessary", "Already installed", std::nullopt}},
        {{SetupLinkState::unavailable, {}}, {link, "Not in this build", std::nullopt}},
        {{SetupLinkState::linked, {}}, {link, "Installed", std::nullopt}},
        {{SetupLinkState::staleLink, {}}, {link, "Points to a moved Tessary", "Update"}},
        {{SetupLinkState::missing, {}}, {link, "Not installed", "Install"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want.status);
        AgentSetupStates states;
        states.cli = c.status;
        EXPECT_EQ(setup_text::cliRow(cli, states, "/home/a"), c.want);
    }
}

TEST(AgentSetupText, ConnectTextsAndMessages) {
    EXPECT_EQ(setup_text::httpPathLine("http://127.0.0.1:5/mcp"), "http://127.0.0.1:5/mcp, this launch only");
    EXPECT_EQ(setup_text::httpPathLine(std::nullopt), "Not available");
    // Each occurrence of the token turns into eight bullets, even when two touch: TOKTOK gives
    // sixteen.
    EXPECT_EQ(setup_text::maskedCommand("a TOK b TOKTOK", "TOK"), "a •••••••• b ••••••••••••••••");
    // An empty token must leave the command unchanged, since an empty search text would match at
    // each position.
    EXPECT_EQ(setup_text::maskedCommand("a TOK", ""), "a TOK");
    EXPECT_EQ(setup_text::maskedCommand(std::nullopt, "TOK"), std::nullopt);
    EXPECT_EQ(setup_text::connectNote(false, false), "This copy of Tessary has no helper to connect with. ");
    EXPECT_TRUE(setup_text::connectNote(true, true).starts_with("Paste a command in a terminal once."));
    EXPECT_TRUE(setup_text::connectNote(true, true)
                    .ends_with(" Over HTTP connects to this launch only: its address and token change each time "
                               "Tessary opens."));
    // The extra sentence brings its own leading space, because the message is joined without
    // adding one.
    EXPECT_EQ(
        setup_text::copiedMessage("the HTTP command for Codex",
                                  " Run it in the terminal window where you start Codex."),
        "Copied the HTTP command for Codex. Paste it in a terminal. Run it in the terminal window where you start "
        "Codex.");
    EXPECT_EQ(setup_text::installedMessage("/home/a/.agents/tessary-skill-backups/tessary-20260101-000000", "/home/a"),
              "Your previous copy is in ~/.agents/tessary-skill-backups/tessary-20260101-000000.");
    EXPECT_EQ(setup_text::installedMessage(std::nullopt, "/home/a"), std::nullopt);

    // The location holds the agent's root folder; the skill folder and the backups folder in the
    // expected texts are both derived from it.
    const AgentSkillInstaller::Location location{SetupKind::codex, "/home/a/.agents"};
    EXPECT_EQ(
        setup_text::replaceQuestion({SetupSkillState::modified, 0}, location, "/home/a"),
        (setup_text::ReplaceQuestion{"Replace the changed Tessary skill?",
                                     "The files in ~/.agents/skills/tessary differ from the copy Tessary installed. "
                                     "Tessary moves them to ~/.agents/tessary-skill-backups, then installs its own."}));
    // The home here does not contain the location, so both paths appear in full.
    EXPECT_EQ(setup_text::replaceQuestion({SetupSkillState::newerInstalled, 3}, location, "/elsewhere")->message,
              "/home/a/.agents/skills/tessary has a newer version of the skill from another copy of Tessary. Tessary "
              "moves them to /home/a/.agents/tessary-skill-backups, then installs its own.");
    // The states that install handles without confirmation have no question to ask.
    EXPECT_EQ(setup_text::replaceQuestion({SetupSkillState::updateAvailable, 3}, location, "/home/a"), std::nullopt);
    EXPECT_EQ(setup_text::replaceQuestion({SetupSkillState::notInstalled, 0}, location, "/home/a"), std::nullopt);
}

TEST(AgentSetupStates, ReadsEveryLocationFromDisk) {
    TemporaryFolder temporary;
    // The version has to be above zero, or the installer rejects the source and no state could be
    // read.
    write_file(temporary.path() / "source/SKILL.md", "---\nmetadata:\n  version: 1\n---\n");
    const fs::path home = temporary.path() / "home";
    const AgentSkillInstaller skills(temporary.path() / "source", home, std::nullopt);
    const CommandLineToolInstaller cli(std::nullopt, home, {});
    // Nothing is installed yet, so no confirmation is needed, and the zero time is never used
    // because it serves to name backups.
    ASSERT_TRUE(skills.install(*skills.location(SetupKind::codex, std::nullopt), false, {}));

    auto states = AgentSetupStates::read(skills, cli, std::nullopt);
    EXPECT_EQ(states.cli.state, SetupLinkState::unavailable);
    // No project was given, so claudeProject has no entry at all. codex is current because the
    // install above copied the same files.
    EXPECT_EQ(states.skills,
              (std::map<SetupKind, SetupSkillStatus>{{SetupKind::claudeUser, {SetupSkillState::notInstalled, 0}},
                                                     {SetupKind::codex, {SetupSkillState::current, 0}}}));
    states = AgentSetupStates::read(skills, cli, temporary.path() / "project");
    // The project folder was never created; a missing path reads as not installed and is no error.
    EXPECT_EQ(states.skills.at(SetupKind::claudeProject), (SetupSkillStatus{SetupSkillState::notInstalled, 0}));

    // A source that cannot be read gives no skill state at all; no installer gives none either.
    const AgentSkillInstaller broken(temporary.path() / "missing", home, std::nullopt);
    EXPECT_TRUE(AgentSetupStates::read(broken, cli, std::nullopt).skills.empty());
    EXPECT_TRUE(AgentSetupStates::read(std::nullopt, cli, std::nullopt).skills.empty());
}

}  // namespace
}  // namespace tessary::agent
