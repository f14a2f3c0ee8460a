// Export from the real window: the save panel answered by the test, the real store, edit core, composer and
// exporter writing a real MP4 made from a clip that ffmpeg generates.
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "QuorvelUI/hover_button.hpp"
#include "TessaryApp/editor/subject_track_loader.hpp"
#include "TessaryApp/kit/export_destination_picker.hpp"
#include "TessaryApp/kit/title_header.hpp"
#include "TessaryApp/preview/preview_playback.hpp"
#include "TessaryApp/shell/tessary_delegate.hpp"
#include "TessaryApp/shell/test_support.hpp"
#include "TessaryApp/window/editor_window.hpp"
#include "TessaryMedia/export/media_exporter.hpp"
#include "TessaryMedia/media_probe.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "platform/json/json_value.hpp"
#include "project-model/edit_command.hpp"
#include "test-support/files.hpp"
#include "test-support/qt/screenshots.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;
using platform::JsonValue;

// The hidden files an export writes before it publishes, left in `folder`.
int temporary_exports(const fs::path& folder) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".tessary-export-")) ++count;
    return count;
}

// Answers the panel's question whether to replace a file with Yes, trying again a few times until it is up.
void confirm_replacing(int tries) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* question = qobject_cast<QMessageBox*>(widget);
        if (!question || !question->isVisible()) continue;
        if (QAbstractButton* yes = question->button(QMessageBox::Yes)) return yes->click();
        return question->reject();
    }
    if (tries > 0) QTimer::singleShot(50, [tries] { confirm_replacing(tries - 1); });
}

class EditorExportTest : public LaunchedWindowTest {
protected:
    void SetUp() override {
        LaunchedWindowTest::SetUp();
        collect_statuses(*editor, statuses);
        out = temp.path() / "out";
        fs::create_directory(out);
    }

    // A new project titled "Talk" holding one second of a generated clip.
    void openTalkWithAClip() {
        ASSERT_EQ(create_project(*editor, temp.path() / "Talk.tessary"), "");
        CommandState state;
        EXPECT_FALSE(editor->validate(Command{Action::exportProject}, state));  // nothing to export yet
        editor->panes().exports->exportProject();
        QApplication::processEvents();
        EXPECT_FALSE(editor->hasExportTask());

        const fs::path movie = temp.path() / "clip.mp4";
        ASSERT_TRUE(make_test_clip(movie, {.rate = 30, .seconds = 1, .tone = true}));
        const std::optional<model::Asset> asset = imported_asset(movie, "m1");
        ASSERT_TRUE(asset.has_value());
        editor->submitEdit(
            {model::to_command(model::commands::Append{*asset, "clip-1", "occurrence-1", std::nullopt, std::nullopt})});
        ASSERT_TRUE(wait_until([&] { return editor->panes().exports->hasDuration(); }));
        // Shown once durable; the edit ends (and the clip's transcription starts) once its files are written.
        ASSERT_TRUE(wait_until([&] { return editor->session().edits().tail()->isDone(); }));
        EXPECT_TRUE(editor->validate(Command{Action::exportProject}, state));
    }

    // Waits for the export's save panel, checks how it is set up and answers it with `path` (none: Cancel).
    void answerPanel(const std::optional<fs::path>& path) {
        ASSERT_TRUE(wait_until([&] {
            auto* picker = editor->panes().exports->destinationPicker();
            return picker && picker->dialog() && picker->dialog()->isVisible();
        }));
        QFileDialog* panel = editor->panes().exports->destinationPicker()->dialog();
        EXPECT_EQ(panel->windowTitle(), "Export Video");
        EXPECT_EQ(panel->labelText(QFileDialog::Accept), "Export");
        EXPECT_EQ(panel->nameFilters(), QStringList{"MPEG-4 movie (*.mp4)"});
        EXPECT_EQ(fs::path(panel->selectedFiles().value(0).toStdString()).filename(), "Talk.mp4");
        if (!path) return panel->reject();
        // As a person does it: the folder, then the name typed into the name field.
        panel->setDirectory(QString::fromStdString(path->parent_path().string()));
        auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText(QString::fromStdString(path->filename().string()));
        // The panel asks before it replaces a file: the question is answered Yes once it is up.
        QTimer::singleShot(0, [] { confirm_replacing(40); });
        QMetaObject::invokeMethod(panel, "accept");
    }

    // Exports through the save panel answered with `path` and waits until the export has ended.
    void exportTo(const fs::path& path) {
        editor->panes().exports->exportProject();
        answerPanel(path);
        ASSERT_TRUE(wait_until([&] { return !editor->hasExportTask(); }, std::chrono::seconds(60)));
    }

    // The status line's button as a person sees it: its title when it is drawn in the window.
    QString actionTitle() const {
        ui::HoverButton* button = editor->header()->actionButton();
        const bool drawn = button->isVisible() && test_support::drawn_pixels(*delegate->window(), *button) > 20;
        return drawn ? button->text() : QString();
    }
    std::string status() const { return editor->header()->statusLabel()->text().toStdString(); }

    fs::path out;
    std::vector<std::string> statuses;
};

TEST_F(EditorExportTest, DoubledExtensionIsWrittenUnderTheShortNameWithStatusesInOrder) {
    openTalkWithAClip();

    // Cancel in the panel: nothing shown, Export offered again at once.
    statuses.clear();
    editor->panes().exports->exportProject();
    EXPECT_TRUE(editor->hasExportTask());
    answerPanel(std::nullopt);
    ASSERT_TRUE(wait_until([&] { return !editor->hasExportTask(); }));
    EXPECT_TRUE(statuses.empty());
    EXPECT_FALSE(editor->panes().exports->destinationPicker());
    CommandState state;
    EXPECT_TRUE(editor->validate(Command{Action::exportProject}, state));

    delegate->router().perform(CommandTarget::editor, Command{Action::exportProject});
    EXPECT_FALSE(editor->validate(Command{Action::exportProject}, state));  // one export at a time
    EXPECT_FALSE(editor->validate(Command{Action::newProject}, state));
    answerPanel(out / "Talk.mov.mp4");
    ASSERT_TRUE(wait_until([&] { return editor->isWritingExport(); }));
    EXPECT_EQ(actionTitle(), "Cancel");
    ASSERT_TRUE(wait_until([&] { return !editor->hasExportTask(); }, std::chrono::seconds(60)));

    EXPECT_TRUE(fs::is_regular_file(out / "Talk.mp4"));
    EXPECT_FALSE(fs::exists(out / "Talk.mov.mp4"));
    EXPECT_EQ(temporary_exports(out), 0);
    EXPECT_EQ(editor->panes().exports->lastDestination(), out / "Talk.mp4");
    auto written = media::MediaProbe().probe((out / "Talk.mp4").string(), "e1", false, std::nullopt);
    ASSERT_TRUE(written.has_value());
    EXPECT_TRUE(written->asset.hasAudio);

    // Preparing, then measuring, then writing, then saved with what the sound reached; nothing out of order.
    const std::vector<std::string> order{"Preparing export…", "Measuring loudness…", "Exporting…", status()};
    std::vector<std::string> seen;
    for (const std::string& text : statuses)
        if (seen.empty() || seen.back() != text) seen.push_back(text);
    EXPECT_EQ(seen, order);
    // "Export saved at −14.0 LUFS, true peak −1.3 dBTP": the loudness FFmpeg's own meter reads in the file.
    ASSERT_TRUE(status().starts_with("Export saved at \u2212")) << status();
    EXPECT_NE(status().find(" LUFS, true peak "), std::string::npos) << status();
    EXPECT_TRUE(status().ends_with(" dBTP")) << status();
    const double stated = -std::strtod(status().c_str() + std::string("Export saved at \u2212").size(), nullptr);
    const std::string summary = media::testing::command_output(
        "ffmpeg -nostats -hide_banner -i '" + (out / "Talk.mp4").string() + "' -af ebur128 -f null - 2>&1");
    const auto integrated = summary.rfind("I:");
    ASSERT_NE(integrated, std::string::npos) << summary;
    EXPECT_NEAR(stated, std::strtod(summary.c_str() + integrated + 2, nullptr), 0.11);
    EXPECT_EQ(actionTitle(), "Show in File Manager");
    test_support::keep_screenshot(*delegate->window(), "editor-export-saved");

    // An edit makes the file an older version: the offer and the status go.
    editor->submitEdit({{{"type", JsonValue("rename")}, {"title", JsonValue("Talk two")}}});
    ASSERT_TRUE(wait_until([&] { return editor->snapshot()->project.title == "Talk two"; }));
    EXPECT_FALSE(editor->panes().exports->finishedExport());
    EXPECT_EQ(status(), "");
    EXPECT_EQ(actionTitle(), "");
}

TEST_F(EditorExportTest, BesideAnExistingFileTheNameStaysAndCancelKeepsItsBytes) {
    openTalkWithAClip();
    std::ofstream(out / "Talk.mp4") << "earlier export";

    ASSERT_NO_FATAL_FAILURE(exportTo(out / "Talk.mov.mp4"));
    EXPECT_TRUE(status().starts_with("Export saved at ")) << status();
    EXPECT_TRUE(fs::is_regular_file(out / "Talk.mov.mp4"));
    EXPECT_EQ(test_support::read_file(out / "Talk.mp4"), "earlier export");

    // Cancel while the file is being written: the writer holds still at its first report until the cancel
    // has been asked for, so the exporter meets it mid-write.
    editor->panes().exports->exportWriter = [this](const media::MediaComposition& composition,
                                                   const fs::path& destination, const media::MediaExportOptions& given,
                                                   std::stop_token stop) {
        media::MediaExportOptions options = given;
        auto reported = std::make_shared<std::once_flag>();
        options.progress = [this, reported, stop, progress = given.progress](double fraction) {
            std::call_once(*reported, [&] {
                QMetaObject::invokeMethod(
                    editor, [this] { editor->panes().exports->cancelExport(); }, Qt::QueuedConnection);
                for (int i = 0; i < 2000 && !stop.stop_requested(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            });
            if (progress) progress(fraction);
        };
        return media::MediaExporter().exportComposition(composition, destination, options, stop);
    };
    statuses.clear();
    ASSERT_NO_FATAL_FAILURE(exportTo(out / "Talk.mp4"));
    EXPECT_EQ(status(), "Export cancelled");
    EXPECT_EQ(test_support::read_file(out / "Talk.mp4"), "earlier export");
    EXPECT_EQ(temporary_exports(out), 0);
    EXPECT_FALSE(editor->panes().exports->finishedExport());
    // The cancelled notice goes by itself.
    EXPECT_TRUE(wait_until([&] { return status().empty(); }, std::chrono::seconds(8)));
}

TEST_F(EditorExportTest, FailedAttemptsRetryOrBecomeNotices) {
    openTalkWithAClip();
    struct Case {
        const char* name;
        std::vector<media::MediaRenderError> failures;  // the first attempts' errors, then the real exporter
        int snags;                                      // "Export hit a snag" statuses
        std::string finalStatus;
        QString action;
    };
    const media::MediaRenderError stalled{"export_stalled", "The export stalled."};
    const Case cases[] = {
        {"two transient failures, then saved", {stalled, stalled}, 2, "Export saved", "Show in File Manager"},
        {"three transient failures",
         {stalled, stalled, stalled},
         2,
         "The export stopped before it finished",
         "Try Again"},
        {"disk full: no retry",
         {{"file_error", "write " + out.string() + "/x: No space left on device (errno 28)"}},
         0,
         "Not enough disk space to save the video. Free some space or save elsewhere.",
         "Save Elsewhere…"},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto attempts = std::make_shared<std::atomic<int>>(0);
        editor->panes().exports->exportWriter =
            [failures = c.failures, attempts](
                const media::MediaComposition& composition, const fs::path& destination,
                const media::MediaExportOptions& options,
                std::stop_token stop) -> std::expected<media::MediaExportReceipt, media::MediaRenderError> {
            const int attempt = (*attempts)++;
            if (attempt < static_cast<int>(failures.size())) return std::unexpected(failures[attempt]);
            return media::MediaExporter().exportComposition(composition, destination, options, stop);
        };
        statuses.clear();
        // The first export asks for the file; later ones go through Try Again to the same file.
        editor->panes().exports->retryExport();
        if (first) answerPanel(out / "Talk.mp4");
        first = false;
        ASSERT_TRUE(wait_until([&] { return !editor->hasExportTask(); }, std::chrono::seconds(60)));
        EXPECT_FALSE(editor->panes().exports->destinationPicker());
        EXPECT_EQ(std::ranges::count(statuses, "Export hit a snag. Trying again…"), c.snags);
        EXPECT_EQ(*attempts, std::min<int>(c.snags + 1, static_cast<int>(c.failures.size()) + 1));
        EXPECT_TRUE(status().starts_with(c.finalStatus)) << status();
        EXPECT_EQ(actionTitle(), c.action);
        EXPECT_EQ(temporary_exports(out), 0);
    }
    test_support::keep_screenshot(*delegate->window(), "editor-export-disk-full");
}

TEST_F(EditorExportTest, ExportWaitsForTheSubjectSearchAndFollowsTheSubject) {
    openTalkWithAClip();
    const model::MainSegment clip = editor->snapshot()->project.main.front();
    editor->submitEdit({editor::SubjectTrackLoader::followCommand(clip, true)});
    // The preview's search for the subject has begun: the export either waits for it or finds its track held,
    // and never searches again itself.
    ASSERT_TRUE(wait_until([&] { return editor->views().playback->subjects().requested().contains("m1"); },
                           std::chrono::seconds(60)));
    auto following = std::make_shared<std::optional<bool>>();
    editor->panes().exports->exportWriter = [following, id = clip.id](
                                                const media::MediaComposition& composition, const fs::path& destination,
                                                const media::MediaExportOptions& options, std::stop_token stop) {
        *following = composition.followingSubject().contains(id);
        return media::MediaExporter().exportComposition(composition, destination, options, stop);
    };
    statuses.clear();
    ASSERT_NO_FATAL_FAILURE(exportTo(out / "Talk.mp4"));
    EXPECT_TRUE(status().starts_with("Export saved at ")) << status();
    EXPECT_EQ(*following, std::optional(true));
    EXPECT_TRUE(editor->views().playback->subjectTracks().contains("m1"));
    // Preparing, and again once the tracks are in hand, before the loudness is measured.
    EXPECT_EQ(std::ranges::count(statuses, "Preparing export…"), 2);
    EXPECT_EQ(std::ranges::count(statuses, "Finding the subject…"), 0);
    EXPECT_LT(std::ranges::find(statuses, "Preparing export…") - statuses.begin(),
              std::ranges::find(statuses, "Measuring loudness…") - statuses.begin());
}

TEST_F(EditorExportTest, ClosingWithThePanelOpenEndsTheExportQuietly) {
    openTalkWithAClip();
    int ended = 0;
    editor->onExportEnded = [&] { ++ended; };
    statuses.clear();
    editor->panes().exports->exportProject();
    ASSERT_TRUE(wait_until([&] { return editor->panes().exports->destinationPicker() != nullptr; }));
    QPointer<QFileDialog> panel = editor->panes().exports->destinationPicker()->dialog();
    bool closed = false;
    editor->close([&] { closed = true; });
    ASSERT_TRUE(wait_until([&] { return closed; }));
    EXPECT_FALSE(editor->hasExportTask());
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(!panel || !panel->isVisible());
    EXPECT_TRUE(statuses.empty());
    EXPECT_TRUE(fs::is_empty(out));
}

}  // namespace
}  // namespace tessary::app
