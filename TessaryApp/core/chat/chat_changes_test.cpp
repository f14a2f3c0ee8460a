/*
 * Tests the counting and the wording separately. The first test loads a fixture project, runs real
 * edit commands through `ChatChanges::preview` and checks the counts that come back, so it covers
 * the edit core as well as `between`. The remaining tests need no project: they call `formatLabel`
 * and `clockText` directly, or fill in a `ChatChanges` by hand and compare the sentence it yields.
 * The cases sit in tables, and adding one means adding a row.
 */
#include "TessaryApp/core/chat/chat_changes.hpp"

#include "project-model/core_session.hpp"
#include "project-model/model_json.hpp"
#include "test-support/files.hpp"

#include <gtest/gtest.h>

namespace tessary::chat {
namespace {

// Starts from the defaults and lets the callback set fields, so a table row names only those that
// matter to it.
template <class Set> ChatChanges make(Set set) {
    ChatChanges changes;
    set(changes);
    return changes;
}

// One clip, transcript "Hello big (pause 3-5 s) wide world. Good bye." with the second sentence at 40 s.
const char* const kTour = "../../../project-model/testdata/edit-tour-project.json";

// `commands` is one JSON object or several joined by commas, without the brackets. Id and revision
// come from `project`, so the request addresses exactly the state passed in.
std::string request_of(const model::Project& project, const std::string& commands) {
    return R"({"projectId":")" + project.id + R"(","expectedRevision":)" + std::to_string(project.revision) +
           R"(,"operationId":"changes-test","commands":[)" + commands + "]}";
}

TEST(ChatChanges, CountsWhatAnEditChanges) {
    auto session = model::CoreSession::create(test_support::read_file(kTour));
    ASSERT_TRUE(session) << session.error().message;
    const model::Snapshot before = session->snapshot().value();
    // A snapshot compared with itself must give no counts, flags or atoms. Only the two equal
    // lengths and the captions state differ from a default `ChatChanges`.
    const ChatChanges same = ChatChanges::between(before, before);
    ChatChanges nothing;
    nothing.lengthBefore = nothing.lengthAfter = same.lengthBefore;
    nothing.captionsOn = true;  // the state after the edit, read only with `captions`
    EXPECT_EQ(same, nothing);

    struct Case {
        const char* name;
        std::string commands;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*check)(const ChatChanges&);
    };
    const Case cases[] = {
        {"a whole sentence at the end", R"({"type":"cut_words","occurrenceId":"o1","atomIds":["w5","w6"]})",
         [](const ChatChanges& c) {
             // "Good bye." is the whole second sentence, atoms w5 and w6, so no cut word is left
             // over for other sentences.
             EXPECT_EQ(c.cutWords, 2);
             EXPECT_EQ(c.cutSentences, 1);
             EXPECT_EQ(c.cutWordsInOtherSentences, 0);
             EXPECT_EQ(c.cutPassages, 1);
             EXPECT_FALSE(c.cutFromStart);
             EXPECT_TRUE(c.cutToEnd);
             // The exact set also proves that no pause atom was recorded along with the words.
             EXPECT_EQ(c.atoms, (std::set<std::string>{"w5", "w6"}));
             EXPECT_LT(c.lengthAfter, c.lengthBefore);
         }},
        {"first and last word",
         R"({"type":"cut_words","occurrenceId":"o1","atomIds":["w1"]},{"type":"cut_words","occurrenceId":"o1","atomIds":["w6"]})",
         [](const ChatChanges& c) {
             // Kept words lie between w1 and w6, which makes two passages, while both outer flags
             // are still set. Neither sentence is cut entirely, so both words belong to other
             // sentences.
             EXPECT_EQ(c.cutPassages, 2);
             EXPECT_TRUE(c.cutFromStart);
             EXPECT_TRUE(c.cutToEnd);
             EXPECT_EQ(c.cutSentences, 0);
             EXPECT_EQ(c.cutWordsInOtherSentences, 2);
         }},
        {"a corrected word", R"({"type":"correct_words","occurrenceId":"o1","atomIds":["w1"],"text":"Hi"})",
         [](const ChatChanges& c) {
             // The atom is a word before and after and only its text differs, so it counts as a
             // correction and not as a cut.
             EXPECT_EQ(c.fixedCaptions, 1);
             EXPECT_EQ(c.atoms, std::set<std::string>{"w1"});
             EXPECT_EQ(c.cutWords, 0);
         }},
        {"a shorter pause between kept words",
         R"({"type":"set_pause_edge","segmentId":"c1","transcriptId":"t1","atomId":"p1","edge":"left","at":{"value":7,"timescale":2}})",
         [](const ChatChanges& c) {
             // The new edge, 7/2, is 3.5 s, inside the pause from 3 to 5 s. The words on both
             // sides stay, so the change counts as a pause change instead of being absorbed by a
             // cut.
             EXPECT_EQ(c.pauses, 1);
             EXPECT_EQ(c.atoms, std::set<std::string>{"p1"});
         }},
        {"a muted clip", R"({"type":"set_volume","id":"c1","volume":0.35})",
         [](const ChatChanges& c) { EXPECT_TRUE(c.clips); }},
        {"a new text",
         R"({"type":"add_text","id":"title","timeline":{"start":{"value":0,"timescale":1},"end":{"value":4,"timescale":1}},"content":{"kind":"text","text":"Welcome","fontSize":64.0,"maxWidth":0.8,"elapsed":{"value":0,"timescale":1}},"transform":{"x":0.5,"y":0.2,"scale":1.0,"fit":"fit"}})",
         [](const ChatChanges& c) {
             // Texts and other overlays are compared in separate passes, so a new text must not
             // show up in both counts.
             EXPECT_EQ(c.addedTexts, 1);
             EXPECT_EQ(c.addedOverlays, 0);
         }},
        {"captions off",
         R"({"type":"set_captions","settings":{"enabled":false,"fontSize":64,"x":0.5,"y":0.82,"maxWidth":0.84}})",
         [](const ChatChanges& c) {
             EXPECT_TRUE(c.captions);
             EXPECT_FALSE(c.captionsOn);
         }},
    };
    // Each case starts from the same `before.project`, so the edits do not build on one another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto changes = ChatChanges::preview(request_of(before.project, c.commands), before.project);
        // Ends the test on an error, before the line below dereferences a result that holds no
        // value.
        ASSERT_TRUE(changes) << changes.error().description();
        c.check(*changes);
    }
    // The preview never touched the session it was planned from.
    EXPECT_EQ(session->snapshot().value().project, before.project);
    // A refused command must come back as an error, not as a `ChatChanges` without changes.
    EXPECT_FALSE(ChatChanges::preview(request_of(before.project, R"({"type":"no_such_command"})"), before.project));
}

TEST(ChatChanges, FormatLabels) {
    EXPECT_EQ(ChatChanges::formatLabel(1920, 1080), "Landscape 16:9");
    EXPECT_EQ(ChatChanges::formatLabel(1080, 1350), "Vertical 4:5");
    // A square size outside the named list falls back to its numbers.
    EXPECT_EQ(ChatChanges::formatLabel(720, 720), "720 \u00d7 720");
}

TEST(ChatChanges, SummariesAndCutRanges) {
    struct Case {
        const char* name;
        ChatChanges changes;
        std::string fallback;
        std::string summary;
    };
    const Case cases[] = {
        {"nothing", make([](ChatChanges& c) {
             // Equal lengths and no changes leave just the fallback, with no capital or period
             // added.
             c.lengthBefore = 10;
             c.lengthAfter = 10;
         }),
         "done by the model", "done by the model"},
        {"only the length", make([](ChatChanges& c) {
             // 80 s is 1:20 and 65 s is 1:05. With no phrase to show, the length sentence follows
             // the fallback after a space.
             c.lengthBefore = 80;
             c.lengthAfter = 65;
         }),
         "Done.", "Done. Now 1:05, was 1:20."},
        {"length alone, no fallback", make([](ChatChanges& c) {
             // An empty fallback must not leave a leading space. The half second in one length
             // gives the other its ".0".
             c.lengthBefore = 50;
             c.lengthAfter = 42.5;
         }),
         "", "Now 42.5 seconds, was 50.0 seconds."},
        {"a small length change", make([](ChatChanges& c) {
             // A difference of 0.04 s is below the 0.05 s limit, so the length is not mentioned.
             c.lengthBefore = 10;
             c.lengthAfter = 10.04;
         }),
         "Ok.", "Ok."},
        {"one restored word", make([](ChatChanges& c) { c.restoredWords = 1; }), "", "Restored 1 word."},
        {"cut words and a text", make([](ChatChanges& c) {
             c.cutWords = 2;
             c.addedTexts = 1;
         }),
         "", "Cut 2 words, added 1 text."},
        {"captions on", make([](ChatChanges& c) {
             c.captions = true;
             c.captionsOn = true;
         }),
         "", "Turned captions on."},
        {"captions flag alone", make([](ChatChanges& c) { c.captionsOn = true; }), "x", "x"},
        {"format", make([](ChatChanges& c) { c.format = "Square 1:1"; }), "", "Changed the format to Square 1:1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.changes.summary(c.fallback), c.summary);
    }
    struct Range {
        ChatChanges changes;
        std::optional<std::string> want;
    };
    const Range ranges[] = {
        {{}, std::nullopt},
        {make([](ChatChanges& c) {
             // Both ends round to 65 s, so the range collapses to a single time.
             c.cutPassages = 1;
             c.cutStart = 65.2;
             c.cutEnd = 65.4;
         }),
         "at 1:05"},
        {make([](ChatChanges& c) {
             c.cutPassages = 1;
             c.cutStart = 5;
             c.cutEnd = 12;
         }),
         "from 0:05 to 0:12"},
        {make([](ChatChanges& c) {
             c.cutPassages = 1;
             c.cutStart = 0;
             c.cutEnd = 12;
             c.cutFromStart = true;
         }),
         "from the start to 0:12"},
        {make([](ChatChanges& c) {
             c.cutPassages = 1;
             c.cutStart = 5;
             c.cutEnd = 12;
             c.cutToEnd = true;
         }),
         "from 0:05 to the end"},
        {make([](ChatChanges& c) {
             // With both flags set the times are not used, so they can stay 0.
             c.cutPassages = 1;
             c.cutFromStart = true;
             c.cutToEnd = true;
         }),
         "from the start to the end"},
        {make([](ChatChanges& c) {
             // 70 s shows as 1:10, and the number of places replaces the "from ... to" wording.
             c.cutPassages = 3;
             c.cutStart = 5;
             c.cutEnd = 70;
         }),
         "in 3 places between 0:05 and 1:10"},
    };
    for (const Range& r : ranges) EXPECT_EQ(r.changes.cutRangeText(), r.want);
    EXPECT_EQ(clockText(-3), "0:00");
    // Minutes are not carried over into hours.
    EXPECT_EQ(clockText(3600), "60:00");
}

}  // namespace
}  // namespace tessary::chat
