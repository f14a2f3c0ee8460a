/*
 * Checks the caption texts, the set of working states and the choice among several working texts.
 * A small builder supplies the statuses, and the caption cases run as a table through
 * captionFailure.
 */
#include "TessaryApp/kit/models/import_status_text.hpp"

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

// Message and code default to none, so a call with only a state exercises the fixed texts.
project::ImportStatus status(std::string state, std::optional<std::string> message = std::nullopt,
                             std::optional<std::string> code = std::nullopt) {
    return {"A", std::move(state), std::move(message), std::move(code), std::nullopt};
}

TEST(ImportStatusText, CaptionFailure) {
    struct Case {
        const char* name;
        project::ImportStatus status;
        std::string want;
    };
    // The failure row takes its expected text from captionFailureNotice, so it checks the
    // delegation and not the wording. It also needs statusSentence to leave that message
    // unchanged.
    const Case cases[] = {
        {"fixed text of a working state", status("transcribing"), "Transcribing on this computer…"},
        {"hashing prepares", status("hashing"), "Preparing clip…"},
        {"finished", status("complete"), "Captions ready"},
        {"no audio", status("noAudio"), "No audio in this clip"},
        {"own message wins, tidied", status("transcribing", "  Loading the speech model.  "),
         "Loading the speech model"},
        {"unknown state as itself", status("needsPreparation"), "needsPreparation"},
        {"failure worded as its notice", status("failed", "helper crashed", "speech_failed"),
         captionFailureNotice(status("failed", "helper crashed", "speech_failed")).message},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since all rows share one expectation.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(captionFailure(c.status), c.want);
    }
    EXPECT_EQ(captionFailureNotice(status("failed", "x", "speech_failed")).recovery,
              FailureNotice::Recovery::retryTranscription);
}

TEST(ImportStatusText, WorkingStates) {
    for (const char* state : {"queued", "hashing", "identifying", "extracting", "transcribing"})
        EXPECT_TRUE(is_working_import_state(state)) << state;
    // Finished, failed and empty states must all count as not working.
    for (const char* state : {"failed", "complete", "cancelled", "noSpeech", ""})
        EXPECT_FALSE(is_working_import_state(state)) << state;
}

TEST(ImportStatusText, FirstWorkingTextInUnicodeOrder) {
    EXPECT_EQ(first_working_text({}), std::nullopt);
    // "B" wins although "A" comes first in the map: the texts are compared, and "R" sorts before
    // "T".
    EXPECT_EQ(first_working_text({{"A", "Transcribing on this computer…"}, {"B", "Reading audio…"}}), "Reading audio…");
    // "É" decomposed sorts as the composed "É" (after "Z"), not as the plain "E" it starts with.
    EXPECT_EQ(first_working_text({{"A", "E\u0301tude"}, {"B", "Zebra"}}), "Zebra");
    // Composed "É" is U+00C9, above plain "E" at U+0045, so "Etude" comes first.
    EXPECT_EQ(first_working_text({{"A", "\u00c9tude"}, {"B", "Etude"}}), "Etude");
}

}  // namespace
}  // namespace tessary::app
