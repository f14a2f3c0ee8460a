// Missing and moved sources in the real window, against the real project store, edit core and preview
// composition: a clip's file moved beside the project is found and relinked by itself, a changed file is never
// searched for, Locate checks the chosen file's contents, and a preview that fails for no known reason is
// loaded again twice before "Try Again" is offered. The media files are made by ffmpeg.
#include <QApplication>
#include <QFileDialog>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "QuorvelUI/calm_text_field.hpp"
#include "QuorvelUI/hover_button.hpp"
#include "TessaryApp/editor/session_testing.hpp"
#include "TessaryApp/kit/title_header.hpp"
#include "TessaryApp/preview/preview_playback.hpp"
#include "TessaryApp/shell/tessary_delegate.hpp"
#include "TessaryApp/shell/test_support.hpp"
#include "TessaryApp/timeline/timeline_view.hpp"
#include "TessaryApp/window/editor_window.hpp"
#include "TessaryMedia/media_probe.hpp"
#include "TessaryProject/store_error.hpp"
#include "platform/json/json_value.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;
using editor::testing::locator_on_disk;
using platform::JsonValue;
using test_support::TemporaryFolder;

// Makes a small silent video (no sound: nothing for captions to do); `pattern` 2 gives other contents.
void make_pattern_clip(const fs::path& path, int pattern = 1, double seconds = 0.5) {
    ASSERT_TRUE(make_test_clip(path, {.seconds = seconds, .pattern = pattern == 2 ? "testsrc2" : "testsrc"}));
}

// Fills the non-native file dialog the editor is about to run with `path` (none cancels it).
void answer_next_dialog(std::optional<fs::path> path, QString* title = nullptr) {
    QTimer::singleShot(0, [path, title] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        if (title) *title = dialog->windowTitle();
        if (!path) return dialog->reject();
        dialog->selectFile(QString::fromStdString(path->string()));
        QMetaObject::invokeMethod(dialog, "accept");
        if (dialog->isVisible()) {
            ADD_FAILURE() << "the dialog did not take " << *path;
            dialog->reject();
        }
    });
}

class EditorSourcesTest : public LaunchedWindowTest {
protected:
    // A new project at `folder` with one clip "a1" named talk.mp4 that plays `media`, linked where it lies and
    // prepared for the preview; with `linked`, the clip has `media`'s properties but links that file instead.
    void openWithClip(const fs::path& folder, const fs::path& media, std::optional<fs::path> linked = std::nullopt) {
        fs::create_directories(folder.parent_path());
        ASSERT_EQ(create_project(*editor, folder), "");
        auto probed = media::MediaProbe().probe(media.string(), "a1", false, std::nullopt);
        ASSERT_TRUE(probed.has_value());
        const fs::path file = linked.value_or(media);
        model::Asset asset = probed->asset;
        asset.name = "talk.mp4";
        asset.locator = model::Locator{"external", file.string()};
        asset.contentHash = project::digest(test_support::read_file(file));
        std::optional<bool> applied;
        editor->submitEdit({{{"type", JsonValue("append")},
                             {"asset", model::to_json(asset)},
                             {"segmentId", JsonValue("clip-1")},
                             {"occurrenceId", JsonValue("occurrence-1")}}},
                           std::nullopt, std::nullopt, [&](bool done) { applied = done; });
        ASSERT_TRUE(wait_until([&] { return applied.has_value(); }));
        ASSERT_TRUE(*applied);
        if (linked) return;
        ASSERT_TRUE(wait_until([&] { return editor->views().playback->composition() != nullptr; }))
            << status().toStdString();
    }

    // A new revision of the project that changes nothing that plays: the preview's sources are checked again.
    void touchProject(const std::string& title) {
        std::optional<bool> applied;
        editor->submitEdit({{{"type", JsonValue("rename")}, {"title", JsonValue(title)}}}, std::nullopt, std::nullopt,
                           [&](bool done) { applied = done; });
        ASSERT_TRUE(wait_until([&] { return applied.has_value(); }));
        ASSERT_TRUE(wait_until_shown(*editor));
    }

    [[nodiscard]] QString status() const { return editor->header()->statusLabel()->text(); }
    [[nodiscard]] QString button() const {
        auto* action = editor->header()->actionButton();
        return action->isVisible() ? action->accessibleName() : QString();
    }
    [[nodiscard]] std::uint64_t revision() const { return editor->snapshot()->project.revision; }

    // Notes the status lines that stay up at least a few milliseconds, from now on, each change once.
    void recordStatuses() {
        auto* timer = new QTimer(editor->header());
        QObject::connect(timer, &QTimer::timeout, [this] {
            const QString shown = status();
            if (!shown.isEmpty() && (seen.empty() || seen.back() != shown)) seen.push_back(shown);
        });
        timer->start(5);
    }

    std::vector<QString> seen;
};

TEST_F(EditorSourcesTest, ClipMovedBesideTheProjectIsRelinkedAutomatically) {
    const fs::path holder = temp.path() / "Work";
    const fs::path project = holder / "Talk.tessary";
    const fs::path original = temp.path() / "Camera" / "talk.mp4";
    make_pattern_clip(original);
    openWithClip(project, original);

    // The file moves into the folder that holds the project; the next check misses it.
    const fs::path moved = holder / "talk.mp4";
    fs::rename(original, moved);
    touchProject("Moved");
    const std::uint64_t before = revision();
    ASSERT_TRUE(wait_until([&] { return status() == "Found “talk.mp4” and reconnected it"; }))
        << status().toStdString();
    ASSERT_TRUE(wait_until([&] {
        return editor->views().playback->composition() != nullptr && !editor->panes().sources->isReconnecting();
    }));

    // One relink_asset: one revision, pointing the asset at the file where it now lies.
    EXPECT_EQ(revision(), before + 1);
    EXPECT_EQ(locator_on_disk(project, "a1"), (model::Locator{"external", moved.string()}));
    EXPECT_TRUE(editor->panes().sources->missingSources().missingAssets.empty());
    EXPECT_TRUE(editor->panes().sources->missingMarks().empty());

    // Gone again: it was searched for once in this project, so the notice stays and nothing is searched.
    fs::remove(moved);
    touchProject("Gone");
    ASSERT_TRUE(wait_until([&] { return status() == "“talk.mp4” is missing. Locate it to bring the picture back."; }))
        << status().toStdString();
    EXPECT_EQ(button(), "Locate…");
    EXPECT_FALSE(editor->panes().sources->isReconnecting());
    EXPECT_EQ(editor->panes().sources->missingMarks(), std::set<std::string>{"a1"});
}

TEST_F(EditorSourcesTest, ChangedFileGetsItsNoticeAndIsNeverSearchedFor) {
    const fs::path holder = temp.path() / "Work";
    const fs::path project = holder / "Talk.tessary";
    const fs::path source = holder / "talk.mp4";
    make_pattern_clip(source);
    // A copy with the recorded contents lies right beside it: a search would find it.
    fs::copy_file(source, holder / "talk copy.mp4");
    openWithClip(project, source);

    make_pattern_clip(source, 2);  // recorded again in place: other contents under the old name
    touchProject("Changed");
    ASSERT_TRUE(wait_until([&] { return status() == "A clip’s file changed. Locate the original."; }))
        << status().toStdString();
    EXPECT_EQ(button(), "Locate…");
    EXPECT_EQ(editor->panes().sources->missingSources().changedSourceIDs, std::set<std::string>{"a1"});
    EXPECT_TRUE(editor->panes().sources->missingSources().relinkSearched.empty());
    EXPECT_FALSE(editor->panes().sources->isReconnecting());
    EXPECT_EQ(locator_on_disk(project, "a1"), (model::Locator{"external", source.string()}));
}

TEST_F(EditorSourcesTest, FileDeletedWhilePlayingStopsPlaybackWithTheMissingNotice) {
    const fs::path project = temp.path() / "Talk.tessary";
    const fs::path source = temp.path() / "Camera" / "talk.mp4";
    make_pattern_clip(source, 1, 20);
    openWithClip(project, source);

    editor->panes().projects->setExternalCheckInterval(std::chrono::milliseconds(50));
    // Paused, the periodic check does not run; Play checks once, then every tick re-checks while it plays.
    editor->panes().sources->scheduleSourceCheck(false);
    EXPECT_FALSE(editor->panes().sources->isCheckingSources());
    delegate->router().perform(CommandTarget::editor, Command{Action::togglePlayback});
    ASSERT_TRUE(editor->views().playback->isPlaying());
    ASSERT_TRUE(wait_until([&] { return !editor->panes().sources->isCheckingSources(); }));
    EXPECT_TRUE(status().isEmpty()) << status().toStdString();
    fs::remove(source);
    ASSERT_TRUE(wait_until([&] { return status() == "“talk.mp4” is missing. Locate it to bring the picture back."; }))
        << status().toStdString();
    EXPECT_FALSE(editor->views().playback->isPlaying());
    EXPECT_EQ(editor->views().playback->composition(), nullptr);
    EXPECT_EQ(button(), "Locate…");
    // The search for it ran once (nothing near its old place) and ended.
    ASSERT_TRUE(wait_until([&] { return !editor->panes().sources->isReconnecting(); }));
    EXPECT_EQ(editor->panes().sources->missingSources().relinkSearched, std::set<std::string>{"a1"});
}

TEST_F(EditorSourcesTest, AFileGoneUnderAPausedPreviewIsNoticedWhenTheItemFailsThere) {
    const fs::path project = temp.path() / "Talk.tessary";
    const fs::path first = temp.path() / "talk.mp4";
    const fs::path second = temp.path() / "Camera" / "b-roll.mp4";
    make_pattern_clip(first, 1, 1);
    make_pattern_clip(second, 2, 1);
    openWithClip(project, first);
    auto probed = media::MediaProbe().probe(second.string(), "b1", false, std::nullopt);
    ASSERT_TRUE(probed.has_value());
    model::Asset asset = probed->asset;
    asset.name = "b-roll.mp4";
    asset.locator = model::Locator{"external", second.string()};
    asset.contentHash = project::digest(test_support::read_file(second));
    editor->submitEdit({{{"type", JsonValue("append")},
                         {"asset", model::to_json(asset)},
                         {"segmentId", JsonValue("clip-2")},
                         {"occurrenceId", JsonValue("occurrence-2")}}});
    ASSERT_TRUE(wait_until([&] {
        const auto& shown = editor->views().playback->composition();
        return editor->snapshot()->project.main.size() == 2 && shown &&
               shown->plan().revision == editor->snapshot()->plan().revision &&
               !editor->views().playback->isPreparing();
    }));

    // Paused, no periodic check runs: only the player, reaching the second clip, finds its file gone. Its failure
    // names no file; the preview is loaded again and the preparation names it.
    fs::remove(second);
    editor->views().timeline->onSeek(1.5, false);
    ASSERT_TRUE(wait_until([&] { return status() == "“b-roll.mp4” is missing. Locate it to bring the picture back."; }))
        << status().toStdString();
    EXPECT_FALSE(editor->views().playback->isPlaying());
    EXPECT_EQ(button(), "Locate…");
    EXPECT_EQ(editor->panes().sources->missingSources().missingAssets.size(), 1u);
}

TEST_F(EditorSourcesTest, LocateChecksTheChosenFile) {
    const fs::path project = temp.path() / "Talk.tessary";
    const fs::path original = temp.path() / "Camera" / "talk.mp4";
    make_pattern_clip(original);
    openWithClip(project, original);
    const std::string bytes = test_support::read_file(original);
    fs::remove(original);
    touchProject("Lost");
    // The preview's automatic retry ends before the notice is taken: the panel's own event loop would let it
    // replace "Loading the preview again…" under the cancelled panel.
    ASSERT_TRUE(wait_until([&] {
        return button() == "Locate…" && !editor->panes().sources->isReconnecting() &&
               status() != "Loading the preview again…";
    }));
    const std::uint64_t lost = revision();

    // Cancelled: nothing changes, nothing is said.
    const QString notice = status();
    QString title;
    answer_next_dialog(std::nullopt, &title);
    delegate->router().perform(CommandTarget::editor, Command{Action::locateMedia});
    EXPECT_EQ(title, "Locate the original file for “talk.mp4”. Tessary will verify its contents.");
    EXPECT_EQ(status(), notice);

    // A file named like a project folder is refused before anything is read (the panel itself takes no folder).
    const fs::path other = temp.path() / "Elsewhere" / "other.mp4";
    make_pattern_clip(other, 2);
    // Store tasks started earlier (the reconnect search) end first, so the check below sees only what this refusal
    // starts.
    ASSERT_TRUE(wait_until([&] { return editor->session().storeTasks().running().empty(); }));
    answer_next_dialog(temp.write("Old.TESSARY", "x"));
    editor->panes().sources->locateMedia();
    EXPECT_EQ(status(), "Choose the media file itself, not a project or folder");
    // The refusal starts no task. A preview failure on the missing file that arrives late (a loaded machine) may
    // start an automatic reconnect meanwhile: that one task is the reconnect's own.
    EXPECT_EQ(editor->session().storeTasks().running().size(), editor->panes().sources->isReconnecting() ? 1U : 0U);

    // Another recording: refused by its contents, the asset untouched.
    answer_next_dialog(other);
    editor->panes().sources->locateMedia();
    ASSERT_TRUE(wait_until([&] { return status() == "That’s a different file. Choose the original."; }))
        << status().toStdString();
    EXPECT_EQ(button(), "Locate…");
    EXPECT_EQ(revision(), lost);
    EXPECT_EQ(locator_on_disk(project, "a1"), (model::Locator{"external", original.string()}));

    // The original, now in the project's assets folder: linked relative to the project.
    const fs::path inside = project / "assets" / "renamed.mp4";
    test_support::write_file(inside, bytes);
    answer_next_dialog(inside);
    editor->panes().sources->locateMedia();
    ASSERT_TRUE(wait_until([&] { return status() == "Reconnected “talk.mp4”"; })) << status().toStdString();
    // The notice follows the store's answer; the window takes the new snapshot once its plan is read, a moment later.
    EXPECT_TRUE(wait_until([&] { return revision() != lost; }));
    EXPECT_EQ(revision(), lost + 1);
    EXPECT_EQ(locator_on_disk(project, "a1"), (model::Locator{"relative", "assets/renamed.mp4"}));
    ASSERT_TRUE(wait_until([&] { return editor->views().playback->composition() != nullptr; }));
    EXPECT_TRUE(editor->panes().sources->missingSources().missingAssets.empty());

    // Nothing missing any more: Locate says so.
    editor->panes().sources->locateMedia();
    EXPECT_EQ(status(), "All files are available");
}

TEST_F(EditorSourcesTest, UnknownPreviewFailureIsRetriedTwiceThenOffersTryAgain) {
    const fs::path project = temp.path() / "Talk.tessary";
    const fs::path source = temp.path() / "talk.mp4";
    make_pattern_clip(source);
    // Linked to a file with the recorded contents that is no media at all: a failure without a known cause.
    const fs::path broken = temp.path() / "broken.mp4";
    test_support::write_file(broken, "not a video");
    recordStatuses();
    openWithClip(project, source, broken);

    ASSERT_TRUE(wait_until([&] { return status() == "The preview couldn’t load" && seen.size() >= 2; }))
        << status().toStdString();
    EXPECT_EQ(button(), "Try Again");
    EXPECT_EQ(editor->panes().sources->missingSources().previewRetries, 2);
    EXPECT_EQ(seen, (std::vector<QString>{"Loading the preview again…", "The preview couldn’t load"}));

    // Try Again starts a fresh run of two automatic retries.
    seen.clear();
    editor->header()->actionButton()->click();
    ASSERT_TRUE(wait_until([&] { return status() == "The preview couldn’t load" && seen.size() >= 2; }))
        << status().toStdString();
    EXPECT_EQ(editor->panes().sources->missingSources().previewRetries, 2);
    EXPECT_EQ(seen, (std::vector<QString>{"Loading the preview again…", "The preview couldn’t load"}));
}

}  // namespace
}  // namespace tessary::app
