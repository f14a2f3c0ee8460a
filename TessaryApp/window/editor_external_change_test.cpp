// Outside edits of project.json reaching the real window: adopted and shown, refused once, or ignored when the
// bytes are unchanged, against the real project store and edit core.
#include <fcntl.h>
#include <sys/stat.h>

#include <QTest>

#include <gtest/gtest.h>

#include "TessaryApp/kit/title_header.hpp"
#include "TessaryApp/shell/tessary_delegate.hpp"
#include "TessaryApp/shell/test_support.hpp"
#include "TessaryApp/window/editor_window.hpp"
#include "platform/json/json_value.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;
using platform::JsonValue;

class ExternalChangeTest : public LaunchedWindowTest {
protected:
    void SetUp() override {
        LaunchedWindowTest::SetUp();
        editor->panes().projects->setExternalCheckInterval(std::chrono::milliseconds(100));
        collect_statuses(*editor, statuses);
        folder = temp.path() / "Outside.tessary";
        ASSERT_EQ(create_project(*editor, folder), "");
        // The first check of a project asks the store once and stores the stamp.
        ASSERT_TRUE(waitForChecks(1));
        firstSaved = test_support::read_file(folder / "project.json");
    }

    // Waits until `count` more checks have finished.
    [[nodiscard]] bool waitForChecks(int count) {
        const int target = editor->panes().projects->externalChecks() + count;
        return wait_until([&] { return editor->panes().projects->externalChecks() >= target; });
    }

    // Writes the project as first saved, under another title, its revision raised by `raised` as a writer that
    // keeps the format does.
    void rewriteTitle(const std::string& title, std::uint64_t raised = 0) {
        auto project = platform::parse_json(firstSaved);
        ASSERT_TRUE(project.has_value());
        project->as_object()["title"] = JsonValue(title);
        project->as_object()["revision"] = JsonValue(project->find("revision")->as_uint64() + raised);
        test_support::write_file(folder / "project.json", *platform::write_json(*project, platform::JsonStyle::pretty));
    }

    fs::path folder;
    std::string firstSaved;
    std::vector<std::string> statuses;
};

TEST_F(ExternalChangeTest, RewriteShowsWithinTwoSecondsAndTouchingShowsNothing) {
    // Touching the file changes its stamp but not its bytes: the store adopts nothing and nothing shows.
    statuses.clear();
    const std::string before = test_support::read_file(folder / "project.json");
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "project.json").c_str(), nullptr, 0), 0);
    ASSERT_TRUE(waitForChecks(3));
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(test_support::read_file(folder / "project.json"), before);

    rewriteTitle("Written Elsewhere");
    ASSERT_TRUE(
        wait_until([&] { return editor->snapshot()->project.title == "Written Elsewhere"; }, std::chrono::seconds(2)));
    EXPECT_EQ(editor->header()->statusLabel()->text(), "Project updated");
    EXPECT_EQ(editor->header()->titleField()->text(), "Written Elsewhere");
}

// A synced copy, a checkout or another tool raises the revision it read: the rewrite is taken in all the same,
// and the edits after it land.
TEST_F(ExternalChangeTest, ARewriteThatRaisesTheRevisionIsTakenInAndEditsGoOn) {
    for (const std::uint64_t raised : {1u, 5u}) {
        SCOPED_TRACE(raised);
        statuses.clear();
        firstSaved = test_support::read_file(folder / "project.json");
        const std::string title = "Synced " + std::to_string(raised);
        rewriteTitle(title, raised);
        ASSERT_TRUE(wait_until([&] { return editor->snapshot()->project.title == title; }, std::chrono::seconds(3)));
        EXPECT_EQ(editor->header()->titleField()->text().toStdString(), title);
        for (int edit = 0; edit < 3; ++edit) {
            std::optional<bool> applied;
            editor->submitEdit({{{"type", JsonValue("rename")}, {"title", JsonValue(title + " edit")}}}, std::nullopt,
                               std::nullopt, [&](bool done) { applied = done; });
            ASSERT_TRUE(wait_until([&] { return applied.has_value(); }));
            EXPECT_TRUE(*applied);
        }
        EXPECT_FALSE(editor->panes().statusLine->failure().has_value());
        EXPECT_EQ(std::ranges::count(statuses, "The project just changed. Try that again."), 0);
    }
}

TEST_F(ExternalChangeTest, InvalidJsonGivesOneNoticeUntilTheFileChangesAgain) {
    statuses.clear();
    const std::uint64_t revision = editor->snapshot()->project.revision;
    test_support::write_file(folder / "project.json", "{\"title\": ");
    ASSERT_TRUE(wait_until([&] { return editor->panes().statusLine->failure().has_value(); }, std::chrono::seconds(2)));
    const std::string notice = editor->panes().statusLine->failure()->first.message;
    EXPECT_FALSE(notice.empty());
    ASSERT_TRUE(waitForChecks(5));
    EXPECT_EQ(std::ranges::count(statuses, notice), 1);
    EXPECT_EQ(editor->snapshot()->project.revision, revision);

    // A valid file again is taken in.
    statuses.clear();
    rewriteTitle("Mended Elsewhere");
    ASSERT_TRUE(
        wait_until([&] { return editor->snapshot()->project.title == "Mended Elsewhere"; }, std::chrono::seconds(2)));
    EXPECT_EQ(statuses, std::vector<std::string>{"Project updated"});
}

TEST_F(ExternalChangeTest, TheStoresOwnWritesAreNotReadButAQuickSameSizeRewriteIsTakenIn) {
    auto rename = [&](const std::string& title) {
        std::optional<bool> applied;
        editor->submitEdit({{{"type", JsonValue("rename")}, {"title", JsonValue(title)}}}, std::nullopt, std::nullopt,
                           [&](bool done) { applied = done; });
        return wait_until([&] { return applied.has_value(); }) && *applied;
    };
    const int reads = editor->panes().projects->externalReads();
    ASSERT_TRUE(rename("Saved Here"));
    ASSERT_TRUE(rename("Saved Once"));
    ASSERT_TRUE(waitForChecks(3));
    EXPECT_EQ(editor->panes().projects->externalReads(), reads);

    // Rewritten in place as soon as the store's write is done: same file, same size, often the same clock tick.
    statuses.clear();
    ASSERT_TRUE(rename("Saved Twice"));
    std::string text = test_support::read_file(folder / "project.json");
    const std::size_t at = text.find("Saved Twice");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 11, "Typed Twice");
    test_support::write_file(folder / "project.json", text);
    ASSERT_TRUE(
        wait_until([&] { return editor->snapshot()->project.title == "Typed Twice"; }, std::chrono::seconds(2)));
    EXPECT_EQ(statuses, std::vector<std::string>{"Project updated"});
    EXPECT_GT(editor->panes().projects->externalReads(), reads);
}

}  // namespace
}  // namespace tessary::app
