/*
 * Pins what the user reads and where files land when an export ends: the saved sentence, the
 * tidied destination, and the retry or notice after a failure. The path tests work in a real
 * temporary folder because the result depends on what exists on disk, not only on the name. The
 * failure test passes each code and message through diagnosed_operation_error into
 * export_failure_step, so it covers the two together; the last test looks at the errno extraction
 * alone.
 */
#include "TessaryApp/window/models/editor_export.hpp"

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "test-support/temporary_folder.hpp"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;

// The saved status tells what the file's sound reached; an export without a loudness record says only that it
// was saved.
TEST(EditorExport, TheSavedStatusSaysWhatTheSoundReached) {
    // A default receipt has no loudness, which gives the short sentence; the same receipt is then
    // filled in to get the long one.
    media::MediaExportReceipt receipt;
    EXPECT_EQ(export_saved_status(receipt), "Export saved");
    // The measured −16.14 and −1.21 appear rounded to one decimal, as −16.1 and −1.2. The expected
    // text uses the minus sign U+2212, so an ASCII hyphen in the output would fail.
    receipt.loudness = media::MediaExportLoudness{media::LoudnessTarget::reel,
                                                  {-30.0, -12.0},
                                                  15.0,
                                                  std::nullopt,
                                                  media::LoudnessMeasurement{-16.14, -1.21},
                                                  "maximumLimiting"};
    EXPECT_EQ(export_saved_status(receipt),
              "Export saved at \u221216.1 LUFS, true peak \u22121.2 dBTP (its peaks hold it below \u221214.0 LUFS)");
}

TEST(EditorExport, DoubledExtensionIsDroppedWhenTheShorterNameIsFree) {
    test_support::TemporaryFolder temp;
    // Nothing is created in this folder, so every shorter name is free and only the name's form
    // decides.
    const fs::path folder = temp.path();
    struct Case {
        const char* chosen;
        const char* want;
    };
    // The inner extension goes only when it is itself a movie extension, compared without regard
    // to case; "final" is not one and stays. An outer "MP4" comes out in lower case. ".mov.mp4" is
    // kept because a leading dot starts a name, so ".mov" there is the stem and not an extension.
    const Case cases[] = {
        {"Talk.mov.mp4", "Talk.mp4"}, {"Talk.MOV.mp4", "Talk.mp4"},
        {"Talk.mp4.mp4", "Talk.mp4"}, {"Talk.qt.mp4", "Talk.mp4"},
        {"Talk.m4v.MP4", "Talk.mp4"}, {"Talk.final.mp4", "Talk.final.mp4"},
        {"Talk.mp4", "Talk.mp4"},     {"Talk.mov", "Talk.mov"},
        {".mov.mp4", ".mov.mp4"},     {"Talk.mov.mp4.mp4", "Talk.mov.mp4"},  // one doubled extension at a time
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        EXPECT_EQ(normalizedExportDestination(folder / c.chosen), folder / c.want);
    }
}

TEST(EditorExport, DoubledExtensionStaysBesideAnythingUnderTheShorterName) {
    test_support::TemporaryFolder temp;
    const fs::path folder = temp.path();
    // Three kinds of occupant: a file, a directory and a link to nothing. The link matters because
    // fs::exists follows links and would call Loop.mp4 free; the name must count as taken all the
    // same.
    std::ofstream(folder / "Talk.mp4") << "earlier export";
    fs::create_directory(folder / "Clip.mp4");
    fs::create_symlink(folder / "nowhere", folder / "Loop.mp4");
    for (const char* chosen : {"Talk.mov.mp4", "Clip.mov.mp4", "Loop.qt.mp4"}) {
        SCOPED_TRACE(chosen);
        EXPECT_EQ(normalizedExportDestination(folder / chosen), folder / chosen);
    }
}

TEST(EditorExport, FailureStepsRetryOnlyTransientFailuresTwice) {
    // `retries` is the number of retries already made. `delayMilliseconds` is compared only in
    // rows that retry, so the 0 elsewhere is a filler.
    struct Case {
        const char* name;
        std::string code;
        std::string message;
        int retries;
        bool retry;
        int delayMilliseconds;
        FailureNotice::Recovery recovery;
        const char* text;
    };
    const std::string stalled = "The export stalled.";
    // The wait doubles from 500 to 1000 ms, and with two retries behind it the step gives up. The
    // unclosed "(errno 28" must not be read as a full disk, so that row gets the general notice
    // while the well-formed one above offers another destination.
    const Case cases[] = {
        {"transient, first failure", "export_stalled", stalled, 0, true, 500, FailureNotice::Recovery::retryExport,
         "The export stopped before it finished"},
        {"transient, second failure", "export_stalled", stalled, 1, true, 1000, FailureNotice::Recovery::retryExport,
         "The export stopped before it finished"},
        {"transient, third failure", "export_stalled", stalled, 2, false, 0, FailureNotice::Recovery::retryExport,
         "The export stopped before it finished"},
        {"disk full in a file error", "file_error",
         "write /out/.tessary-export-1.mp4: No space left on device (errno 28)", 0, false, 0,
         FailureNotice::Recovery::chooseExportDestination,
         "Not enough disk space to save the video. Free some space or save elsewhere."},
        {"permission refused", "file_error", "create /out/x.mp4: Permission denied (errno 13)", 0, false, 0,
         FailureNotice::Recovery::chooseExportDestination, "Tessary can’t save in that folder. Choose another place."},
        {"a source is the destination", "export_is_source", "The destination is a source.", 0, false, 0,
         FailureNotice::Recovery::chooseExportDestination, "That file is one of your clips. Save with another name."},
        {"malformed errno text is no chain", "file_error", "read x (errno 28", 0, false, 0,
         FailureNotice::Recovery::retryExport, "The export stopped before it finished"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExportFailureStep step =
            export_failure_step(editor::diagnosed_operation_error(c.code, c.message), c.retries);
        EXPECT_EQ(step.retry, c.retry);
        if (c.retry) {
            EXPECT_EQ(step.delay.count(), c.delayMilliseconds);
        }
        // The notice is checked in retrying rows too: a step carries its recovery and text even
        // when another attempt follows.
        EXPECT_EQ(step.notice.recovery, c.recovery);
        EXPECT_EQ(step.notice.message, c.text);
    }
}

TEST(EditorExport, OperationErrorNamesTheLastErrnoOfTheDiagnostic) {
    // Two errnos are in the text and only the last, 28, ends up in the chain, which therefore has
    // one entry and no trace of the 2.
    EXPECT_EQ(editor::diagnosed_operation_error("file_error", "rename a (errno 2): b (errno 28)").chain,
              (std::vector<editor::PlatformError>{{editor::kPosixErrorDomain, ENOSPC}}));
    // Text without an errno gives an empty chain, not an entry with code 0.
    EXPECT_TRUE(editor::diagnosed_operation_error("export_stalled", "The export stalled.").chain.empty());
    // A store error keeps its diagnostic apart from its sentence.
    EXPECT_EQ(
        editor::diagnosed_operation_error("file_error", "The project could not be saved.", "write x (errno 13)").chain,
        (std::vector<editor::PlatformError>{{editor::kPosixErrorDomain, EACCES}}));
}

}  // namespace
}  // namespace tessary::app
