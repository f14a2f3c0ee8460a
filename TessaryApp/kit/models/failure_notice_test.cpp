/*
 * Pins the sentence, the follow-up and the transient flag that failures lead to. Some tests build
 * errors with a chain of platform errors and go through make, which exercises the order of the
 * general checks. Others call one mapping directly with a code and a message, so the chain plays
 * no part. Comparing whole notices also checks the fields a row leaves out, which must then hold
 * their defaults.
 */
#include "TessaryApp/kit/models/failure_notice.hpp"

#include "TessaryProject/speech/speech_engine_failure.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

using Recovery = FailureNotice::Recovery;
using Context = FailureNotice::Context;

// The message is the same for each error built here, so what differs between results comes from
// the chain and the code. The code comes last because most callers leave it out or care chiefly
// about the chain.
editor::OperationError chain_error(std::vector<editor::PlatformError> chain,
                                   std::optional<std::string> code = std::nullopt) {
    return editor::OperationError{std::move(code), "The operation couldn’t be completed.", std::move(chain)};
}

TEST(FailureNotice, RecognisesConditionsInTheFirstEightErrorsOfTheChain) {
    const editor::PlatformError outer{editor::kPosixErrorDomain, EIO};
    // The full-disk error is third, behind two EIO errors that match neither general check, so the
    // search has to go past the first entry.
    const editor::OperationError third_level = chain_error({outer, outer, {editor::kPosixErrorDomain, ENOSPC}});
    EXPECT_EQ(FailureNotice::make(third_level, Context::export_),
              (FailureNotice{"Not enough disk space to save the video. Free some space or save elsewhere.",
                             Recovery::chooseExportDestination, false}));

    // Eight EIO errors push ENOSPC to ninth place, one past the range that is searched. The disk
    // error goes unnoticed, and the code export_exists decides the sentence.
    std::vector<editor::PlatformError> deep(8, outer);
    deep.push_back({editor::kPosixErrorDomain, ENOSPC});
    EXPECT_EQ(FailureNotice::make(chain_error(deep, "export_exists"), Context::export_).message,
              "A file with that name is already there. Save with another name.");

    // EACCES comes first in the chain, yet the disk sentence is expected: the whole range is
    // searched for a full disk before permissions are considered. EDQUOT, a used-up quota, counts
    // as a full disk.
    const editor::OperationError both =
        chain_error({{editor::kPosixErrorDomain, EACCES}, {editor::kPosixErrorDomain, EDQUOT}});
    EXPECT_EQ(FailureNotice::make(both, Context::importMedia).message,
              "This disk is full. Free some space, then add the file again.");
    // EPERM counts as a refused permission, just as EACCES does.
    EXPECT_EQ(FailureNotice::make(chain_error({{editor::kPosixErrorDomain, EPERM}}), Context::openProject),
              (FailureNotice{"Tessary isn’t allowed to open that project", Recovery::openProject, false}));
}

// Calls the edit mapping directly, so the rows show what the code and message do without the
// folder, disk and permission checks of worded.
TEST(FailureNotice, EditMapping) {
    struct Case {
        const char* name;
        std::optional<std::string> code;
        std::string message;
        FailureNotice want;
    };
    // The rows without a code test the plain-text filter. The two "too short" rows must end alike,
    // with or without a stop in the input. The 141 letters are one over the limit and fall back to
    // the general sentence. The rows on project_exists and relink_failed check that an edit takes
    // over another mapping's follow-up.
    const Case cases[] = {
        {"text collision",
         "overlay_collision",
         "Text overlaps",
         {"That would overlap other text. Shorten it or move it to an empty part of the text track.",
          Recovery::dismiss}},
        {"overlay collision",
         "overlay_collision",
         "Overlay overlaps",
         {"That would overlap another overlay. Shorten it or move it to an empty part of the overlay track.",
          Recovery::dismiss}},
        {"plain own sentence", std::nullopt, "The clip is too short.", {"The clip is too short", Recovery::dismiss}},
        {"sentence without stop", std::nullopt, "The clip is too short", {"The clip is too short", Recovery::dismiss}},
        {"snake_case word",
         std::nullopt,
         "bad main_segment here",
         {"Something went wrong. Try that again.", Recovery::dismiss}},
        {"key=value", std::nullopt, "failed id=4", {"Something went wrong. Try that again.", Recovery::dismiss}},
        {"technical word", std::nullopt, "Unknown asset", {"Something went wrong. Try that again.", Recovery::dismiss}},
        {"error domain",
         std::nullopt,
         "Error Domain=Foo",
         {"Something went wrong. Try that again.", Recovery::dismiss}},
        {"too long", std::nullopt, std::string(141, 'a'), {"Something went wrong. Try that again.", Recovery::dismiss}},
        {"save uncertain is transient",
         "write_uncertain",
         "",
         {"That change wasn’t saved. Try it again.", Recovery::dismiss, true}},
        {"project_exists offers new project",
         "project_exists",
         "",
         {"A project with that name is already there. Choose another name.", Recovery::newProject}},
        {"relink goes to locate",
         "relink_failed",
         "",
         {"That file couldn’t be reconnected. Try Locate again.", Recovery::locate}},
        {"unlisted code, technical text",
         "weird",
         "span 4",
         {"Tessary couldn’t make that change. Try again.", Recovery::dismiss}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FailureNotice::edit(c.code, c.message), c.want);
    }
}

TEST(FailureNotice, AProjectThatCannotBeOpenedSaysWhy) {
    struct Case {
        std::optional<std::string> code;
        std::string want;
    };
    // The last two rows, one without a code and one with an unknown code, must share the general
    // sentence, so a code that isn't recognised doesn't show up in the notice.
    const Case cases[] = {
        {"invalid_json", "This project’s file is damaged, so it can’t be opened. Choose another."},
        {"invalid_project", "This project’s file is damaged, so it can’t be opened. Choose another."},
        {"invalid_file", "This project’s file is too large to open. Choose another."},
        {"unsafe_path", "This project has a link where a file belongs, so it isn’t opened. Choose another."},
        {"project_busy", "Another Tessary is saving this project. Open it again in a moment."},
        {"read_failed", "Tessary couldn’t read this project’s folder. Check its drive, then open it again."},
        {"disk_gone", "Tessary couldn’t read this project’s folder. Check its drive, then open it again."},
        {"missing_project", "That isn’t a Tessary project. Choose another."},
        {std::nullopt, "Tessary can’t open this project. Choose another."},
        {"weird", "Tessary can’t open this project. Choose another."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code.value_or("no code"));
        // Each row expects openProject as its follow-up, whatever the reason given.
        EXPECT_EQ(FailureNotice::project(c.code, Context::openProject), (FailureNotice{c.want, Recovery::openProject}));
    }
    // Creating keeps its one sentence: the place was the trouble, not a file.
    EXPECT_EQ(FailureNotice::project("invalid_json", Context::newProject).message,
              "Tessary couldn’t create the project there. Choose another place.");
}

// The project folder's own refusals (read-only, full, gone) keep the store's sentence, which says why and what to
// do, on opening and on saving; the other contexts word the same causes for what they concern.
TEST(FailureNotice, TheFolderRefusalsKeepTheStoresSentence) {
    for (const char* code : {"read_only_folder", "disk_full", "missing_folder"}) {
        SCOPED_TRACE(code);
        // The message has two sentences and should come back with its final stop in place. The
        // chain is empty, so the code alone has to trigger the refusal.
        const editor::OperationError error{code, "The store’s sentence. Do this.", {}};
        // Editing and opening share the sentence but not the follow-up: an edit can just be
        // dismissed, while opening offers to choose a project again.
        EXPECT_EQ(FailureNotice::make(error, Context::edit),
                  (FailureNotice{"The store’s sentence. Do this.", Recovery::dismiss}));
        EXPECT_EQ(FailureNotice::make(error, Context::openProject),
                  (FailureNotice{"The store’s sentence. Do this.", Recovery::openProject}));
        // The mapping called directly must agree with make, since it has its own check for these
        // codes.
        EXPECT_EQ(FailureNotice::edit(code, "The store’s sentence. Do this.").message,
                  "The store’s sentence. Do this.");
    }
}

// A failure about one file keeps the file beside its sentence, in every context.
TEST(FailureNotice, TheFileAFailureIsAboutGoesWithItsNotice) {
    // The message holds technical detail, but missing_source has a fixed sentence in the edit and
    // export mappings and the import mapping falls back to its own, so the text isn't shown.
    editor::OperationError error{"missing_source", "The linked recording is not an accessible regular file.", {}};
    error.file = "/home/me/Videos/take 2.mp4";
    for (const Context context : {Context::importMedia, Context::export_, Context::edit}) {
        const FailureNotice notice = FailureNotice::make(error, context);
        EXPECT_EQ(notice.file, "/home/me/Videos/take 2.mp4");
        // Comparing with worded shows that attaching the file leaves the sentence as it was. The
        // path isn't woven into it.
        EXPECT_EQ(notice.message, FailureNotice::worded(error, context).message);
    }
    // An error whose file isn't set must give an empty string, not a placeholder.
    EXPECT_EQ(FailureNotice::make({"export_stalled", "The export stalled.", {}}, Context::export_).file, "");
}

TEST(FailureNotice, OtherContexts) {
    // The context says opening, but the follow-up is still a new project, because that code is
    // handled before the context is looked at.
    EXPECT_EQ(FailureNotice::project("project_exists", Context::openProject).recovery, Recovery::newProject);
    EXPECT_EQ(FailureNotice::project(std::nullopt, Context::newProject).recovery, Recovery::newProject);
    // speech_timeout is among the codes retried automatically, which sets the flag.
    // speech_unavailable asks for a reinstall, so waiting would not mend it and the flag stays
    // off.
    EXPECT_TRUE(FailureNotice::transcription("speech_timeout", "").isTransient);
    EXPECT_FALSE(FailureNotice::transcription("speech_unavailable", "").isTransient);
}

TEST(FailureNotice, UnalignedWordsAreRecognisedByTheServiceSentence) {
    struct Case {
        const char* name;
        std::optional<std::string> code;
        std::string message;
        std::string want;
    };
    // The test takes the sentence from the constant the mapping compares with, so rewording it
    // there doesn't break the rows.
    const std::string service(speech::unalignedWordsMessage);
    // The two timing codes are not in the automatic retry list, so they reach the final choice,
    // where the message decides. The fourth row passes the notice's own text and expects the
    // fallback, because the match is on the service's exact sentence. In the last row
    // speech_failed is in the retry list and gets the fallback.
    const Case cases[] = {
        {"service sentence, no code", std::nullopt, service, kUnalignedWordsNotice},
        {"service sentence, normaliser code", "unsafe_word_timing", service, kUnalignedWordsNotice},
        {"service sentence, retried timing code", "invalidTiming", service, kUnalignedWordsNotice},
        {"the notice's own text is not the service's", "unsafe_word_timing", kUnalignedWordsNotice,
         "Couldn’t make captions for this clip"},
        {"another failure", "speech_failed", "Transcription failed.", "Couldn’t make captions for this clip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FailureNotice notice = FailureNotice::transcription(c.code, c.message);
        EXPECT_EQ(notice.message, c.want);
        EXPECT_EQ(notice.recovery, Recovery::retryTranscription);
    }

    // EIO in the chain is neither a full disk nor a refused permission, so the error reaches the
    // export mapping, where the code export_decode makes it transient.
    const editor::OperationError decoder =
        chain_error({{"media", 1}, {editor::kPosixErrorDomain, EIO}}, "export_decode");
    EXPECT_TRUE(FailureNotice::make(decoder, Context::export_).isTransient);
    // Without a code the same kind of failure isn't transient: an unfamiliar error in the chain
    // doesn't set the flag by itself.
    EXPECT_FALSE(FailureNotice::make(chain_error({{"media", 1}}), Context::export_).isTransient);
    EXPECT_TRUE(FailureNotice::make(chain_error({}, "export_stalled"), Context::export_).isTransient);

    // With neither a code nor a chain, the preview still offers a retry and is marked transient.
    EXPECT_EQ(FailureNotice::make(chain_error({}), Context::preview),
              (FailureNotice{"The preview couldn’t load", Recovery::retryPreview, true}));
    // The final stop stays, unlike in tidied messages, because the import mapping returns this
    // text untouched.
    EXPECT_EQ(FailureNotice::importMedia("unsupported_format", "That format isn’t supported.").message,
              "That format isn’t supported.");
}

}  // namespace
}  // namespace tessary::app
