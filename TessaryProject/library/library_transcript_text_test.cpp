/*
 * Checks corrected, uncorrected and empty transcripts against their exact text, spaces included.
 */
#include "TessaryProject/library/library_transcript_text.hpp"

#include <gtest/gtest.h>

namespace tessary::project {
namespace {

TEST(LibraryTranscriptText, CorrectionsReplaceTheirWordsAndTheEarlierWins) {
    model::Project project;
    model::Transcript transcript;
    transcript.id = "t1";
    for (const char* id : {"a", "b", "p", "c", "d"})
        transcript.atoms.push_back(
            model::Atom{id, std::string("w") + id, {}, std::string(id) == "p" ? "pause" : "word"});
    project.corrections = {{"c1", "t1", {"b", "c"}, "BEE"},
                           {"c2", "t1", {"b"}, "later"},
                           {"c3", "t9", {"a"}, "x"},
                           {"c4", "t1", {"d"}, ""}};
    // "b" yields BEE because c1 precedes c2, "p" is a pause, "c" is covered by c1, and "d" becomes
    // empty text after a space. c3 belongs to t9, so "a" keeps "wa".
    EXPECT_EQ(library_transcript_text(transcript, project), "wa BEE ");
    project.corrections.clear();
    EXPECT_EQ(library_transcript_text(transcript, project), "wa wb wc wd");
    EXPECT_EQ(library_transcript_text(model::Transcript{}, project), "");
}

}  // namespace
}  // namespace tessary::project
