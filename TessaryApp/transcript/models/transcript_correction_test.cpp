/*
 * Checks the correction editor's rules on a small made-up transcript: the opening width, the hint,
 * trimming, what a commit turns into and which atoms go back to the original. project_with
 * supplies the transcript with corrections laid over it, and group builds the caption being
 * edited. The commit cases share one table and compare whole results, so a wrong kind, message,
 * text or target fails alike.
 */
#include "TessaryApp/transcript/models/transcript_correction.hpp"

#include <gtest/gtest.h>

#include "TessaryApp/kit/models/transcript_text.hpp"

namespace tessary::app {
namespace {

model::Project project_with(std::vector<model::Correction> corrections) {
    model::Project project;
    model::Transcript transcript;
    transcript.id = "t1";
    // The kind comes from the id's first letter, so p1 is a pause without text and the others are
    // words. The recognised text of {a1, a2} is therefore "Hello there".
    for (const auto& [id, text] : {std::pair{"a1", "Hello"}, {"a2", "there"}, {"a3", "my"}, {"p1", ""}})
        transcript.atoms.push_back({id, text, {}, id[0] == 'p' ? "pause" : "word"});
    project.transcripts = {transcript};
    project.corrections = std::move(corrections);
    return project;
}

// The transcript id has to stay the one project_with uses, or no correction would touch the group.
// `text` is what the caption shows now and may differ from the recognised words.
model::TranscriptElement group(std::vector<std::string> atoms, std::string text) {
    model::TranscriptElement e;
    e.id = "e1";
    e.kind = "word";
    e.transcriptId = "t1";
    e.atomIds = std::move(atoms);
    e.text = std::move(text);
    return e;
}

// `count` is in composed characters, not code units: 160 times e with U+0301 makes 320 units and
// still fits the limit of 160.
std::u16string composed(std::u16string_view character, int count) {
    std::u16string text;
    for (int i = 0; i < count; ++i) text += character;
    return text;
}

TEST(TranscriptCorrection, EditorWidthFollowsItsAnchor) {
    // Whole numbers keep the sums exact, so the doubles can be compared with EXPECT_EQ.
    for (const auto& [anchor, width] : {std::pair{100.0, 280.0}, {250.0, 345.0}, {400.0, 390.0}, {0.0, 280.0}}) {
        SCOPED_TRACE(anchor);
        EXPECT_EQ(correction_editor_width(anchor), width);
    }
}

TEST(TranscriptCorrection, HintAndTrimming) {
    EXPECT_EQ(correctionHint(u""), kCorrectionHidingHint);
    EXPECT_EQ(correctionHint(u" \n\t"), kCorrectionHidingHint);
    EXPECT_EQ(correctionHint(u"x"), kCorrectionHint);
    EXPECT_EQ(trimmed_caption(u"\u3000 Hello  there\r\n"), u"Hello  there") << "inner spaces stay as typed";
}

TEST(TranscriptCorrection, WhatACommitSends) {
    const model::Correction one{"c1", "t1", {"a1", "a2"}, "Hi there"};
    // Lies over a2, which `one` covers as well, so with both present the group {a1, a2} is touched
    // by two corrections and typing the recognised words no longer reverts.
    const model::Correction other{"c2", "t1", {"a2"}, "THERE"};
    struct Case {
        const char* name;
        std::vector<model::Correction> corrections;
        model::TranscriptElement group;
        std::u16string typed;
        bool canRevert;
        CorrectionCommit want;
    };
    const std::string tooLong = "A caption can be up to 160 characters.";
    // The case of 160 x, a tab and one more x is 162 characters long and breaks both rules, so its
    // message shows which is tested first.
    const Case cases[] = {
        {"unchanged text sends nothing", {}, group({"a1"}, "Hello"), u"Hello", true, CorrectionCommit::unchanged()},
        {"ends are trimmed before comparing",
         {},
         group({"a1"}, "Hello"),
         u"  Hello\n",
         true,
         CorrectionCommit::unchanged()},
        {"a new text corrects", {}, group({"a1"}, "Hello"), u"Hi", true, CorrectionCommit::corrected("Hi")},
        {"an empty text hides the words", {}, group({"a1"}, "Hello"), u"", true, CorrectionCommit::corrected("")},
        {"the recognised words over the one correction revert it",
         {one},
         group({"a1", "a2"}, "Hi there"),
         u"Hello there",
         true,
         CorrectionCommit::reverted({"t1", {"a1", "a2"}})},
        {"without a way to revert the same text corrects",
         {one},
         group({"a1", "a2"}, "Hi there"),
         u"Hello there",
         false,
         CorrectionCommit::corrected("Hello there")},
        {"two corrections under the words: a correction",
         {one, other},
         group({"a1", "a2"}, "Hi there"),
         u"Hello there",
         true,
         CorrectionCommit::corrected("Hello there")},
        {"a correction over other atoms: a correction",
         {one},
         group({"a2", "a1"}, "Hi there"),
         u"Hello there",
         true,
         CorrectionCommit::corrected("Hello there")},
        {"161 characters are refused",
         {},
         group({"a1"}, "Hello"),
         std::u16string(161, u'x'),
         true,
         CorrectionCommit::refused(tooLong)},
        {"length is checked before controls",
         {},
         group({"a1"}, "Hello"),
         std::u16string(160, u'x') + u"\tx",
         true,
         CorrectionCommit::refused(tooLong)},
        {"a tab inside is refused",
         {},
         group({"a1"}, "Hello"),
         u"Hel\tlo",
         true,
         CorrectionCommit::refused("A caption can’t contain tabs or line breaks.")},
        {"160 composed characters are allowed",
         {},
         group({"a1"}, "Hello"),
         composed(u"e\u0301", 160),
         true,
         CorrectionCommit::corrected(to_utf8(composed(u"e\u0301", 160)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const model::Project project = project_with(c.corrections);
        EXPECT_EQ(correction_commit(&project, c.group, c.typed, c.canRevert), c.want);
    }
}

TEST(TranscriptCorrection, UseOriginalTakesWholeCorrectionsInProjectOrder) {
    // c2 is stored before c1 and reaches a3, outside the group, so the expected list shows both
    // the stored order and the whole correction: a2, a3, then a1.
    const model::Project project = project_with({{"c2", "t1", {"a2", "a3"}, "x"}, {"c1", "t1", {"a1"}, "y"}});
    EXPECT_EQ(original_caption_atoms(&project, group({"a1", "a2"}, "y x")),
              (std::vector<std::string>{"a2", "a3", "a1"}));
    EXPECT_TRUE(original_caption_atoms(&project, group({"p1"}, "")).empty());
    EXPECT_TRUE(original_caption_atoms(nullptr, group({"a1"}, "")).empty());
}

}  // namespace
}  // namespace tessary::app
