/*
 * Drives the installer against real temporary folders and compares what it returns with what lies
 * on disk afterwards. The early tests cover the value functions (version text, digest, locations,
 * source lookup). The middle ones install, change the copy by hand, and install again, so their
 * steps depend on what the earlier steps left behind. The last ones test the atomic exchange under
 * load: a thread lists the folder during replacements, and a child run of this same program is
 * killed in the middle of its work. That child enters through InstallsUntilKilled, which skips
 * itself unless the parent test sets its environment variable.
 */
#include "TessaryProject/agent/installers/agent_skill_installer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include "platform/child_process.hpp"
#include "platform/json/json_value.hpp"
#include "platform/sha256.hpp"
#include "test-support/files.hpp"
#include "test-support/local_time.hpp"
#include "test-support/temporary_folder.hpp"

// Declared outside the namespaces because it has to name the C library's own variable; inside one
// it would declare a different one. The kill test copies it for its child.
extern char** environ;

namespace tessary::agent {
namespace {

namespace fs = std::filesystem;
using Installer = AgentSkillInstaller;
using State = Installer::Status::State;
using Case = Installer::InstallError::Case;
using test_support::read_file;
using test_support::TemporaryFolder;
using test_support::write_file;

// The body can vary while the version stays the same, which is how a test imitates a hand edit:
// skillText(2, "My own notes.\n") still reads as version 2 but has another fingerprint.
std::string skillText(int version, std::string_view body = "Use the tessary command.\n") {
    return "---\nname: tessary\ndescription: Edit Tessary projects.\nmetadata:\n  version: \"" +
           std::to_string(version) + "\"\n---\n" + std::string(body);
}

// A source skill folder: SKILL.md of the version plus the given files.
fs::path makeSource(const fs::path& folder, int version, const std::map<std::string, std::string>& files = {}) {
    // The folder is not created beforehand, so callers rely on write_file making missing parents,
    // also for nested names such as "guide/views.md".
    write_file(folder / "SKILL.md", skillText(version));
    for (const auto& [path, bytes] : files) write_file(folder / path, bytes);
    return folder;
}

// Lists one level only, hidden names included, so a work folder left beside "skills" would show up
// in the set. It throws when the folder does not exist.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Shorthand for expected values. Comparing an Expected<Status> with it is false when the call
// failed, so the tests need no separate success check before EXPECT_EQ.
Installer::Status status(State state, std::int64_t installed = 0) { return {state, installed}; }

TEST(AgentSkillInstaller, ReadsTheVersionOfTheFrontMatter) {
    // Hides the file's alias Case, the error case, inside this test only.
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::int64_t> want;
    };
    // Several rows work as pairs. "version:" directly followed by the line end lets the walk reach
    // the next line and gives 6, while the same entry with blanks after the colon stops it and
    // gives none. A no-break space after the opening dashes is accepted, a carriage return is not.
    // 9223372036854775807 is the largest 64-bit value, and one more gives none. The literal with
    // the wide blank is split before "4" because a hex escape would otherwise swallow that digit.
    const Case cases[] = {
        {"quoted", "---\nname: tessary\nmetadata:\n  version: \"3\"\n---\n", 3},
        {"single quotes, tab indent, blanks", "---\nmetadata:\n\tversion :  '12' \n---\n", 12},
        {"plus sign", "---\nmetadata:\n  version: +7\n---\n", 7},
        {"negative", "---\nmetadata:\n  version: -2\n---\n", -2},
        {"unicode blanks trimmed",
         "---\xC2\xA0\nmetadata:\n  version:\xE3\x80\x80"
         "4\n---\n",
         4},
        {"other indented lines first", "---\nmetadata:\n  author: x\n  version: 5\n", 5},
        {"empty line before the version", "---\nmetadata:\n\n  version: 3\n---\n", std::nullopt},
        {"version not indented", "---\nmetadata:\nversion: 3\n---\n", std::nullopt},
        {"nothing after the colon goes on", "---\nmetadata:\n  version:\n  version: 6\n", 6},
        {"blanks after the colon end the walk", "---\nmetadata:\n  version:  \n  version: 6\n", std::nullopt},
        {"3a ends the walk", "---\nmetadata:\n  version: 3a\n  version: 4\n", std::nullopt},
        {"front matter ends first", "---\nname: x\n---\nmetadata:\n  version: 3\n", std::nullopt},
        {"indented outside metadata", "---\nother:\n  version: 3\n", std::nullopt},
        {"crlf line ends", "---\r\nmetadata:\r\n  version: 3\r\n---\r\n", std::nullopt},
        {"one line", "---", std::nullopt},
        {"no front matter", "metadata:\n  version: 3\n", std::nullopt},
        {"beyond 64 bits", "---\nmetadata:\n  version: 9223372036854775808\n", std::nullopt},
        {"largest", "---\nmetadata:\n  version: 9223372036854775807\n", INT64_MAX},
        {"sign twice", "---\nmetadata:\n  version: +-3\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Installer::version(c.text), c.want);
    }
}

TEST(AgentSkillInstaller, DigestHashesPathsInOrderWithTheirFingerprints) {
    // Listed out of order on purpose; the map sorts them. The version 1 appears nowhere in the
    // expected text, so two snapshots that differ only in version share a digest.
    Installer::Snapshot snapshot{1, {{"b.md", "x"}, {"a.md", "y"}}};
    // The explicit length is needed because the text contains NUL bytes, at which a plain C string
    // would end. Each entry takes 4 + 1 + 1 + 1 = 7 bytes, so two take 14.
    EXPECT_EQ(snapshot.digest(), platform::sha256_hex(std::string("a.md\0y\nb.md\0x\n", 14)));
    EXPECT_EQ(Installer::Snapshot{}.digest(), platform::sha256_hex(""));
    // A decomposed "é" (e + U+0301) sorts by its composed form U+00E9, after "f"; its bytes hash as stored.
    const std::string decomposed = "e\xCC\x81.md";
    // The map orders by bytes, where "e" (0x65) comes before "f" (0x66), so its own order would
    // put the accented name first. The digest has to sort again by the composed form, which starts
    // with 0xC3 and comes last.
    Installer::Snapshot accents{1, {{decomposed, "1"}, {"f.md", "2"}}};
    // The NUL is built separately because "\0" followed by the digit 2 or 1 would be read as one
    // longer octal escape.
    EXPECT_EQ(accents.digest(),
              platform::sha256_hex("f.md" + std::string(1, '\0') + "2\n" + decomposed + std::string(1, '\0') + "1\n"));
}

TEST(AgentSkillInstaller, KindsLocationsAndHome) {
    for (auto kind : Installer::allKinds) EXPECT_EQ(Installer::kind(Installer::rawValue(kind)), kind);
    EXPECT_EQ(Installer::rawValue(Installer::Kind::claudeProject), "claudeProject");
    EXPECT_EQ(Installer::kind("ClaudeUser"), std::nullopt);

    const Installer installer("/src", "/home/a", std::nullopt);
    EXPECT_EQ(installer.location(Installer::Kind::claudeUser, std::nullopt)->directory(),
              "/home/a/.claude/skills/tessary");
    // A project is passed here although this kind does not use it: the result must still lie under
    // the home folder.
    EXPECT_EQ(installer.location(Installer::Kind::codex, "/p")->backups(), "/home/a/.agents/tessary-skill-backups");
    EXPECT_EQ(installer.location(Installer::Kind::claudeProject, std::nullopt), std::nullopt);
    EXPECT_EQ(installer.location(Installer::Kind::claudeProject, "/p")->root, "/p/.claude");

    EXPECT_EQ(Installer::home({{"TESSARY_AGENT_HOME", "/agents"}, {"HOME", "/h"}}), "/agents");
    EXPECT_EQ(Installer::home({{"HOME", "/h"}}), "/h");
}

TEST(AgentSkillInstaller, FindsTheSourceSkill) {
    TemporaryFolder tree;
    EXPECT_EQ(Installer::bundledSource({{"TESSARY_SKILL_SOURCE", "/nowhere"}}, tree.path()), "/nowhere");
    // A build tree: the skill in a folder some levels above the program's.
    tree.write("skills/tessary/SKILL.md", skillText(1));
    fs::create_directories(tree.path() / "build/a/b/bin");
    // Counting the program's own folder, the search passes bin, b, a and build before it reaches
    // the top of the tree.
    EXPECT_EQ(Installer::bundledSource({}, tree.path() / "build/a/b/bin"), tree.path() / "skills/tessary");
    // With eight numbered levels, the program's folder and its seven parents end at "1", one short
    // of the tree's top. With seven levels the top is the eighth and last folder looked at. The
    // numbered folders are not created, so the search has to climb the path itself.
    EXPECT_EQ(Installer::bundledSource({}, tree.path() / "1/2/3/4/5/6/7/8"), std::nullopt) << "eight folders at most";
    EXPECT_EQ(Installer::bundledSource({}, tree.path() / "1/2/3/4/5/6/7"), tree.path() / "skills/tessary");
    // An installation: <prefix>/bin beside <prefix>/share/tessary/skills/tessary.
    tree.write("prefix/share/tessary/skills/tessary/SKILL.md", skillText(1));
    // Two rules could match here, since climbing from prefix/bin also reaches the skill at the top
    // of the tree. The share folder has to win. The expected path has no ".." in it, and path
    // equality compares text, so the result must be normalised.
    EXPECT_EQ(Installer::bundledSource({}, tree.path() / "prefix/bin"),
              tree.path() / "prefix/share/tessary/skills/tessary");
}

TEST(AgentSkillInstaller, InstallsReportsAChangeAndBacksItUp) {
    TemporaryFolder temporary;
    const fs::path source = makeSource(temporary.path() / "source", 2, {{"guide/views.md", "views\n"}});
    const Installer installer(source, temporary.path() / "home", "Tessary 1.4");
    const auto location = *installer.location(Installer::Kind::claudeUser, std::nullopt);
    // A fixed local time, because backup folders are named after it: this one gives
    // "tessary-20260304-050607". Every installation below reuses it, which forces the name clashes
    // tested at the end.
    const auto now = test_support::local_time(2026, 3, 4, 5, 6, 7);

    EXPECT_EQ(installer.status(location), status(State::notInstalled));
    const auto first = installer.install(location, false, now);
    ASSERT_TRUE(first) << first.error().description();
    // The result reports the status found before the installation, so a successful first one says
    // notInstalled.
    EXPECT_EQ(*first, (Installer::Result{status(State::notInstalled), std::nullopt}));
    EXPECT_EQ(installer.status(location), status(State::current));
    EXPECT_EQ(namesIn(location.root), (std::set<std::string>{"skills"})) << "the work folder is gone";
    EXPECT_EQ(read_file(location.directory() / "guide/views.md"), "views\n");

    // The manifest records what was installed, keys sorted, `installedBy` included.
    const auto manifest = platform::parse_json(read_file(location.directory() / ".tessary-skill.json"));
    ASSERT_TRUE(manifest && manifest->is_object());
    const auto bundled = installer.bundled();
    ASSERT_TRUE(bundled);
    EXPECT_EQ(manifest->find("skill")->as_string(), "tessary");
    EXPECT_EQ(manifest->find("version")->as_int64(), 2);
    EXPECT_EQ(manifest->find("digest")->as_string(), bundled->digest());
    EXPECT_EQ(manifest->find("installedBy")->as_string(), "Tessary 1.4");
    // Two entries: SKILL.md and guide/views.md. The folder "guide" and the manifest itself are not
    // counted.
    EXPECT_EQ(manifest->find("files")->as_object().size(), 2U);
    const std::string text = read_file(location.directory() / ".tessary-skill.json");
    // Key order is checked on the raw text, where a parsed object might not show it.
    EXPECT_LT(text.find("\"digest\""), text.find("\"files\""));
    EXPECT_LT(text.find("\"installedBy\""), text.find("\"skill\""));

    // A hand change: refused without consent, with the installer's sentence; nothing moves.
    write_file(location.directory() / "SKILL.md", skillText(2, "My own notes.\n"));
    // The edited file still carries version 2, so only its content tells the copy apart from the
    // installed one.
    EXPECT_EQ(installer.status(location), status(State::modified));
    const auto refused = installer.install(location, false, now);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Installer::InstallError(Case::needsConfirmation, {}, status(State::modified)));
    EXPECT_EQ(refused.error().description(), "The installed skill was changed. Confirm before replacing it.");
    // A refusal has to come before anything is prepared, so not even the backups folder may exist
    // yet.
    EXPECT_FALSE(fs::exists(location.backups()));

    const auto replaced = installer.install(location, true, now);
    ASSERT_TRUE(replaced) << replaced.error().description();
    EXPECT_EQ(replaced->previous, status(State::modified));
    EXPECT_EQ(replaced->backup, location.backups() / "tessary-20260304-050607");
    EXPECT_EQ(read_file(location.backups() / "tessary-20260304-050607/SKILL.md"), skillText(2, "My own notes.\n"));
    // The pattern "*" makes git ignore everything in the folder, the .gitignore included, so
    // backups inside a project do not turn up as files to commit.
    EXPECT_EQ(read_file(location.backups() / ".gitignore"), "# Tessary skill backups; never commit them.\n*\n");
    EXPECT_EQ(installer.status(location), status(State::current));

    // Twice more within the same second: "-2", then "-3"; a .gitignore of the user's stays as it is.
    write_file(location.backups() / ".gitignore", "mine\n");
    // The plain name was taken by the backup above, so numbering starts at 2.
    for (const char* suffix : {"-2", "-3"}) {
        SCOPED_TRACE(suffix);
        // Each round needs a new change. The previous installation put back a clean copy, and
        // without a difference the installer would find it current, replace nothing and return no
        // backup.
        write_file(location.directory() / "extra.md", "added\n");
        const auto again = installer.install(location, true, now);
        ASSERT_TRUE(again) << again.error().description();
        EXPECT_EQ(again->backup, location.backups() / (std::string("tessary-20260304-050607") + suffix));
        EXPECT_EQ(read_file(*again->backup / "extra.md"), "added\n");
    }
    EXPECT_EQ(read_file(location.backups() / ".gitignore"), "mine\n");
    EXPECT_EQ(namesIn(location.root), (std::set<std::string>{"skills", "tessary-skill-backups"}));
}

TEST(AgentSkillInstaller, UpdatesAnUnchangedCopyAndKeepsANewerOne) {
    TemporaryFolder temporary;
    const fs::path home = temporary.path() / "home";
    const Installer older(makeSource(temporary.path() / "v4", 4, {{"a.md", "four\n"}}), home, std::nullopt);
    const Installer newer(makeSource(temporary.path() / "v5", 5, {{"a.md", "five\n"}}), home, std::nullopt);
    const Installer sameVersion(makeSource(temporary.path() / "v5b", 5, {{"a.md", "five b\n"}}), home, std::nullopt);
    // All three installers share one home, so a location computed by one of them is valid for the
    // others.
    const auto location = *older.location(Installer::Kind::codex, std::nullopt);
    const auto now = std::chrono::system_clock::now();

    ASSERT_TRUE(newer.install(location, false, now));
    EXPECT_EQ(older.status(location), status(State::newerInstalled, 5));
    // Version 5 against version 5, but a.md differs between the two sources. The installed copy is
    // unchanged since its installation, so this counts as an update and not as a hand change.
    EXPECT_EQ(sameVersion.status(location), status(State::updateAvailable, 5));
    // The copy was not edited, yet being newer is enough to need consent. The error carries the
    // status, with the installed version 5, for the question to the user.
    const auto refused = older.install(location, false, now);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, status(State::newerInstalled, 5));

    // An update deletes the unchanged old copy and keeps no backup.
    const auto updated = sameVersion.install(location, false, now);
    ASSERT_TRUE(updated) << updated.error().description();
    EXPECT_EQ(*updated, (Installer::Result{status(State::updateAvailable, 5), std::nullopt}));
    EXPECT_EQ(read_file(location.directory() / "a.md"), "five b\n");
    EXPECT_FALSE(fs::exists(location.backups()));
    EXPECT_EQ(namesIn(location.root), (std::set<std::string>{"skills"}));

    // Going back to the older skill needs consent and keeps the newer copy.
    const auto downgraded = older.install(location, true, now);
    ASSERT_TRUE(downgraded) << downgraded.error().description();
    EXPECT_EQ(downgraded->previous, status(State::newerInstalled, 5));
    ASSERT_TRUE(downgraded->backup);
    // The backup holds "five b" and not "five", because the update before it replaced the first
    // copy without keeping it.
    EXPECT_EQ(read_file(*downgraded->backup / "a.md"), "five b\n");
    EXPECT_EQ(older.status(location), status(State::current));
}

TEST(AgentSkillInstaller, StatusEdges) {
    TemporaryFolder temporary;
    const fs::path source = makeSource(temporary.path() / "source", 1, {{"a.md", "a\n"}});
    const Installer installer(source, temporary.path() / "home", std::nullopt);
    const auto location = *installer.location(Installer::Kind::claudeUser, std::nullopt);
    const auto now = std::chrono::system_clock::now();
    ASSERT_TRUE(installer.install(location, false, now));

    // .DS_Store files anywhere change nothing; a deleted manifest with the source's files is still current.
    write_file(location.directory() / ".DS_Store", "finder");
    // This also creates the folder "sub". Folders are not recorded, so one holding nothing that
    // counts leaves the status as it was.
    write_file(location.directory() / "sub/.DS_Store", "finder");
    EXPECT_EQ(installer.status(location), status(State::current));
    fs::remove(location.directory() / ".tessary-skill.json");
    EXPECT_EQ(installer.status(location), status(State::current));
    // With the manifest gone there is no record of what was installed, and files that differ from
    // the source are expected to count as a hand change.
    write_file(location.directory() / "a.md", "changed\n");
    EXPECT_EQ(installer.status(location), status(State::modified));

    // Installing over a current copy touches nothing, not even the folders of a fresh location.
    const auto fresh = *installer.location(Installer::Kind::claudeProject, temporary.path() / "project");
    fs::create_directories(fresh.directory());
    // The target exists, so the recursive copy puts the source's contents into it and not a nested
    // folder. This copy has no manifest and is current by its files alone.
    fs::copy(source, fresh.directory(), fs::copy_options::recursive);
    const auto same = installer.install(fresh, true, now);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->previous, status(State::current));
    EXPECT_EQ(namesIn(fresh.root), (std::set<std::string>{"skills"}));

    // A file where the folder should be, and a link to an identical folder, are changes; the confirmed
    // installation moves the link itself into the backups.
    const auto codex = *installer.location(Installer::Kind::codex, std::nullopt);
    fs::create_directories(codex.root / "skills");
    // Snapshots resolve links in the folder's own path, so reading through this link would find
    // exactly the source's files. The status must therefore come from the link itself.
    fs::create_directory_symlink(fresh.directory(), codex.directory());
    EXPECT_EQ(installer.status(codex), status(State::modified));
    const auto moved = installer.install(codex, true, now);
    ASSERT_TRUE(moved) << moved.error().description();
    ASSERT_TRUE(moved->backup);
    EXPECT_TRUE(fs::is_symlink(*moved->backup));
    EXPECT_EQ(fs::read_symlink(*moved->backup), fresh.directory());
    EXPECT_EQ(installer.status(codex), status(State::current));
    // is_directory follows links and would also accept a link to a folder, hence the second
    // condition.
    EXPECT_TRUE(fs::is_directory(codex.directory()) && !fs::is_symlink(codex.directory()));

    write_file(temporary.path() / "file-home/.claude/skills/tessary", "a file");
    const Installer fileHome(source, temporary.path() / "file-home", std::nullopt);
    EXPECT_EQ(fileHome.status(*fileHome.location(Installer::Kind::claudeUser, std::nullopt)), status(State::modified));
}

TEST(AgentSkillInstaller, LinksAreRecordedAndNeverFollowed) {
    TemporaryFolder temporary;
    write_file(temporary.path() / "outside/secret.md", "secret\n");
    const fs::path folder = makeSource(temporary.path() / "folder", 1, {{"a.md", "a\n"}});
    // The stored target is relative and leads to an existing file, so following it would succeed.
    // The snapshot must hold the target's text exactly as stored, not the hash of the file behind
    // it.
    fs::create_symlink("../outside/secret.md", folder / "link.md");
    fs::create_directory_symlink(temporary.path() / "outside", folder / "linked-folder");
    const auto snapshot = Installer::snapshot(folder);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->files.at("link.md"), "link:../outside/secret.md");
    EXPECT_EQ(snapshot->files.at("linked-folder"), "link:" + (temporary.path() / "outside").string());
    EXPECT_FALSE(snapshot->files.contains("linked-folder/secret.md"));
    EXPECT_EQ(snapshot->files.at("a.md"), platform::sha256_hex("a\n"));
    EXPECT_EQ(snapshot->version, 1);

    // The same folder as a source: refused by the link's relative path, the location left as it was apart
    // from its "skills" folder.
    const Installer installer(folder, temporary.path() / "home", std::nullopt);
    const auto location = *installer.location(Installer::Kind::claudeUser, std::nullopt);
    const auto refused = installer.install(location, false, std::chrono::system_clock::now());
    ASSERT_FALSE(refused);
    // Both links are unsupported. The one named is first in path order: after "link", "." (0x2E)
    // sorts before "e" (0x65).
    EXPECT_EQ(refused.error(), Installer::InstallError(Case::unsupportedItem, "link.md"));
    EXPECT_EQ(refused.error().description(), "The skill contains an item that is not a file or folder: link.md.");
    EXPECT_EQ(namesIn(location.root), (std::set<std::string>{"skills"}));
    // The folder "skills" may stay behind, but the partly built copy must be gone after the
    // failure.
    EXPECT_TRUE(fs::is_empty(location.root / "skills"));
}

TEST(AgentSkillInstaller, RefusesASourceWithoutSkillOrVersion) {
    TemporaryFolder temporary;
    const fs::path home = temporary.path() / "home";
    fs::create_directories(temporary.path() / "empty");
    const Installer missing(temporary.path() / "empty", home, std::nullopt);
    const auto location = *missing.location(Installer::Kind::claudeUser, std::nullopt);
    EXPECT_EQ(missing.status(location).error(),
              Installer::InstallError(Case::missingSource, (temporary.path() / "empty").string()));
    // Consent does not help against a missing source. The time is left at its default because no
    // backup is made that would be named after it.
    EXPECT_EQ(
        missing.install(location, true, {}).error().description(),
        "The Tessary skill is missing from this copy of Tessary (" + (temporary.path() / "empty").string() + ").");

    write_file(temporary.path() / "crlf/SKILL.md", "---\r\nmetadata:\r\n  version: 3\r\n---\r\n");
    write_file(temporary.path() / "zero/SKILL.md", skillText(0));
    for (const char* name : {"crlf", "zero"}) {
        SCOPED_TRACE(name);
        const Installer installer(temporary.path() / name, home, std::nullopt);
        // Two routes to the same refusal: the carriage returns make the version unreadable, which
        // counts as 0, while the other file states 0 outright.
        EXPECT_EQ(installer.install(location, false, {}).error(), Installer::InstallError(Case::unreadableVersion));
    }
    // The source is checked before anything is created, so after all these attempts not even the
    // home folder exists.
    EXPECT_FALSE(fs::exists(home));
}

TEST(AgentSkillInstaller, TheShippedSkillInstalls) {
    // The test runs in its source folder; the skill that ships sits at the top of the tree.
    const fs::path shipped = fs::canonical("../../../skills/tessary");
    const std::string text = read_file(shipped / "SKILL.md");
    EXPECT_EQ(text.find('\r'), std::string::npos) << "line feeds only, or the version cannot be read";
    TemporaryFolder temporary;
    const Installer installer(shipped, temporary.path(), "Tessary");
    const auto source = installer.bundled();
    ASSERT_TRUE(source) << source.error().description();
    EXPECT_GE(source->version, 1);
    const auto installed = installer.install(*installer.location(Installer::Kind::codex, std::nullopt), false, {});
    ASSERT_TRUE(installed) << installed.error().description();
    // The copy must be byte for byte the shipped text.
    EXPECT_EQ(read_file(temporary.path() / ".agents/skills/tessary/SKILL.md"), text);
}

// Two skills of one version with no file name in common, so a listing tells at once which copy it saw.
struct TwoSkills {
    // Both skills have version 1 and different files, so swapping one for the other is an update
    // that needs no consent and keeps no backup. SKILL.md is the same in both and so says nothing
    // about which copy was seen. Building the object again over the same folder rewrites the same
    // contents.
    explicit TwoSkills(const fs::path& folder)
        : one(makeSource(folder / "one", 1, {{"one-a.md", "one\n"}, {"one-b.md", "one\n"}, {"one/c.md", "one\n"}})),
          two(makeSource(folder / "two", 1, {{"two-a.md", "two\n"}, {"two-b.md", "two\n"}, {"two/c.md", "two\n"}})) {}
    fs::path one;
    fs::path two;
};

// Which skills a listing of the installed folder saw: a set holding "one", "two" or both.
std::set<std::string> copiesSeen(const fs::path& directory, bool& listed) {
    std::set<std::string> seen;
    // An open stream stays with the folder it was opened on even when another one takes over the
    // path, so one listing reads one copy, provided copies are exchanged whole.
    DIR* stream = ::opendir(directory.c_str());
    // Lets the caller tell a path that could not be opened from a folder listed without any
    // telling names.
    listed = stream != nullptr;
    if (!stream) return seen;
    // The name belongs to the stream and may be overwritten by the next readdir, so only the
    // literals are kept.
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name.starts_with("one")) seen.insert("one");
        if (name.starts_with("two")) seen.insert("two");
    }
    ::closedir(stream);
    return seen;
}

TEST(AgentSkillInstaller, AReaderNeverSeesTwoCopiesMixed) {
    TemporaryFolder temporary("tessary-skill", test_support::FolderPlace::memory);
    const TwoSkills skills(temporary.path());
    const fs::path home = temporary.path() / "home";
    const Installer one(skills.one, home, std::nullopt);
    const Installer two(skills.two, home, std::nullopt);
    const auto location = *one.location(Installer::Kind::claudeUser, std::nullopt);
    // Starts with copy one, so that round 0, which installs two, already is a replacement.
    ASSERT_TRUE(one.install(location, false, {}));

    std::atomic<bool> done = false;
    // Plain integers are enough: only the reader thread changes them, and they are read after the
    // join.
    int mixed = 0, missing = 0, whole = 0;
    std::jthread reader([&] {
        while (!done.load()) {
            bool listed = false;
            const auto seen = copiesSeen(location.directory(), listed);
            if (!listed) ++missing;
            // An empty set is counted nowhere. It can occur when the old copy is being deleted
            // while its listing is still open.
            if (seen.size() > 1) ++mixed;
            if (seen.size() == 1) ++whole;
        }
    });
    for (int round = 0; round < 300; ++round) {
        const auto installed = (round % 2 == 0 ? two : one).install(location, false, {});
        ASSERT_TRUE(installed) << installed.error().description();
        // Confirms that a replacement took place in this round; installing over an identical copy
        // would exchange nothing and test nothing.
        ASSERT_EQ(installed->previous, status(State::updateAvailable, 1));
    }
    done = true;
    reader.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(missing, 0) << "the folder is never absent between two copies";
    // Without this the two checks above would also pass if the reader had never listed a copy.
    EXPECT_GT(whole, 0);
    EXPECT_EQ(namesIn(location.root), (std::set<std::string>{"skills"}));
}

TEST(AgentSkillInstaller, InstallsUntilKilled) {
    const char* folder = std::getenv("TESSARY_SKILL_INSTALL_UNTIL_KILLED");
    if (!folder) GTEST_SKIP() << "started by another test only";
    const TwoSkills skills(folder);
    const fs::path home = fs::path(folder) / "home";
    const Installer installers[] = {Installer(skills.one, home, std::nullopt),
                                    Installer(skills.two, home, std::nullopt)};
    const auto location = *installers[0].location(Installer::Kind::claudeUser, std::nullopt);
    // Has no exit of its own; the parent ends it with SIGKILL. Alternating the skills makes
    // successive rounds replace the copy, and consent is given so that no state on disk can stop
    // the loop.
    for (long round = 0;; ++round) {
        (void)installers[round % 2].install(location, true, std::chrono::system_clock::now());  // outcome: on disk
        // Printed once, after eleven installations. The leading line break sets the word on its
        // own line, apart from the test framework's output, and the flush is needed because output
        // to a pipe is held back in a buffer.
        if (round == 10) std::printf("\ninstalling\n"), std::fflush(stdout);
    }
}

TEST(AgentSkillInstaller, AKilledInstallationLeavesOneWholeCopy) {
    TemporaryFolder temporary("tessary-skill", test_support::FolderPlace::memory);
    const TwoSkills skills(temporary.path());  // the child writes the same two skills again
    const fs::path home = temporary.path() / "home";
    const Installer one(skills.one, home, std::nullopt);
    const Installer two(skills.two, home, std::nullopt);
    const auto location = *one.location(Installer::Kind::claudeUser, std::nullopt);
    std::vector<std::string> environment{"TESSARY_SKILL_INSTALL_UNTIL_KILLED=" + temporary.path().string()};
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    platform::SpawnRequest request;
    request.program = fs::read_symlink("/proc/self/exe");
    // The child is this same test program, limited to the one endless test.
    request.arguments = {"--gtest_filter=AgentSkillInstaller.InstallsUntilKilled"};
    request.environment = environment;

    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        auto child = platform::ChildProcess::spawn(request);
        ASSERT_TRUE(child) << child.error().message();
        // Killed once it has been installing for a while, at whatever step it is in; a varying number of reads
        // of the folder moves the moment around between rounds.
        std::string output;
        char buffer[256];
        // The marker can arrive split over several reads, so the whole output so far is searched.
        // Seeing it also means that the child has finished rewriting the two sources, which the
        // status calls below read.
        while (output.find("\ninstalling\n") == std::string::npos) {
            const ssize_t got = ::read(child->output.get(), buffer, sizeof buffer);
            if (got <= 0 && errno == EINTR) continue;
            ASSERT_GT(got, 0) << "the child never started installing: " << output;
            output.append(buffer, static_cast<std::size_t>(got));
        }
        // Round 0 kills at once, round 7 after 21 status calls. Their results are ignored, since
        // the child is replacing the folder meanwhile.
        for (int look = 0; look < round * 3; ++look) (void)one.status(location);
        child->process->signal(SIGKILL);
        // The expected value, 128 + 9 = 137, shows that the signal ended the child and that it had
        // not stopped by itself.
        ASSERT_EQ(child->process->wait(), 128 + SIGKILL);

        const auto statusOne = one.status(location);
        const auto statusTwo = two.status(location);
        ASSERT_TRUE(statusOne && statusTwo);
        // A whole copy is current for its own skill and an update for the other. A mixed or
        // partial folder would match neither line, and neither would an absent one, so this also
        // proves that the manifest belongs to the files.
        const bool wholeCopy =
            (*statusOne == status(State::current) && *statusTwo == status(State::updateAvailable, 1)) ||
            (*statusTwo == status(State::current) && *statusOne == status(State::updateAvailable, 1));
        EXPECT_TRUE(wholeCopy) << "the installed folder is neither copy whole";
        // What the kill left in the work folder does not stop the next installation.
        const auto next = one.install(location, true, std::chrono::system_clock::now());
        // If copy one survived, this call finds it current and changes nothing; if copy two did,
        // it is replaced. Either way the next child starts from copy one.
        ASSERT_TRUE(next) << next.error().description();
        EXPECT_EQ(one.status(location), status(State::current));
    }
}

}  // namespace
}  // namespace tessary::agent
