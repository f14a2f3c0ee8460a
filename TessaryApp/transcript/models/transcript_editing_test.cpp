/*
 * Drives the transcript editing model with selections, typing, pastes, keys and caption commands,
 * and checks the text it shows and the edits it sends out. A test sets the fixture's corrections,
 * breaks, cues or clips, and install builds a snapshot from them and hands it to the model; fields
 * set after that wait for the next install. The callbacks and the host write into one log, so the
 * order of what left the model can be checked, while beeps are counted apart. Table tests run
 * their cases on one model, so those that may leave a draft open discard it before the next
 * install.
 */
#include "TessaryApp/transcript/models/transcript_editing.hpp"

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

model::MediaTime at_seconds(double seconds) { return model::MediaTime::fromSeconds(seconds, 600000).value(); }

// Source and timeline get the same times, so a word plays exactly where it was spoken. The
// occurrence id follows from the segment ("c1" gives "o-c1"), and every element belongs to
// transcript "t1", which is the id that breaks and corrections must name to reach it.
model::TranscriptElement edit_element(std::string id, std::string kind, std::string text,
                                      std::vector<std::string> atoms, double start, double end,
                                      std::string segment = "c1") {
    model::TranscriptElement e;
    e.id = std::move(id);
    e.occurrenceId = "o-" + segment;
    e.segmentId = std::move(segment);
    e.transcriptId = "t1";
    e.atomIds = std::move(atoms);
    e.text = std::move(text);
    e.kind = std::move(kind);
    e.source = {at_seconds(start), at_seconds(end)};
    e.timeline = {at_seconds(start), at_seconds(end)};
    return e;
}

model::TranscriptElement edit_word(std::string id, std::string text, double start, std::string segment = "c1") {
    // The id is copied, not moved, because the atom id in the same call is built from it and the
    // order in which arguments are evaluated is not fixed. Word "w1" gets the one atom "a-w1" and
    // lasts one second.
    return edit_element(id, "word", std::move(text), {"a-" + id}, start, start + 1, std::move(segment));
}

model::CaptionCue cue(double start, double end) {
    model::CaptionCue c;
    // The id comes from the start time, so cues in one test need different starts to have
    // different ids.
    c.id = "cue" + std::to_string(start);
    c.timeline = {at_seconds(start), at_seconds(end)};
    return c;
}

// What left the view, in order, as readable lines.
struct Recorder : TranscriptEditingHost {
    // Filled both by the host's notices and by the fixture's callbacks; tests clear it just before
    // the step they check.
    std::vector<std::string> log;
    int beeps = 0;
    // Counted rather than logged, so a test can expect an empty log and a beep at the same time.
    void beep() override { ++beeps; }
    void showCaptionNotice(const std::string& message, int item) override {
        log.push_back("notice " + std::to_string(item) + ": " + message);
    }
};

std::string join(const std::vector<std::string>& ids) {
    std::string out;
    for (const std::string& id : ids) out += (out.empty() ? "" : ",") + id;
    return out;
}

class TranscriptEditingTest : public ::testing::Test {
protected:
    // The model is already built when this body runs, and it was given the callbacks object
    // itself. It therefore sees the functions set here, and also those a test swaps in later.
    TranscriptEditingTest() {
        callbacks.onCorrect = [this](const model::TranscriptElement& e, const std::string& text) {
            host.log.push_back("correct " + join(e.atomIds) + " \"" + text + "\"");
        };
        callbacks.onCorrectMany = [this](const std::vector<CaptionCorrection>& list, std::optional<std::string> name) {
            // A batch without a name is logged as "-", which keeps it apart from the named ones
            // such as "Replace".
            std::string line = "correctMany " + name.value_or("-");
            for (const CaptionCorrection& c : list) line += " [" + join(c.first.atomIds) + " \"" + c.second + "\"]";
            host.log.push_back(line);
        };
        callbacks.onRevertCaption = [this](const std::vector<editor::RevertTarget>& targets) {
            std::string line = "revert";
            for (const editor::RevertTarget& t : targets) line += " " + t.transcriptId + ":" + join(t.atomIds);
            host.log.push_back(line);
        };
        callbacks.onCut = [this](const std::vector<std::string>& ids) { host.log.push_back("cut " + join(ids)); };
        callbacks.onCaptionBreak = [this](const std::string& t, const std::string& a, bool enabled) {
            host.log.push_back("break " + t + ":" + a + (enabled ? " on" : " off"));
        };
        callbacks.onRestoreMany = [this](const std::vector<model::TranscriptElement>& list) {
            std::vector<std::string> ids;
            for (const auto& e : list) ids.push_back(e.id);
            host.log.push_back("restore " + join(ids));
        };
        callbacks.onTypingBegan = [this] { host.log.push_back("typing"); };
    }

    // Installs a project of the given elements over clips c1 and c2, with a transcript holding one word atom per
    // word element (its recognised text in `recognized`, or the element's text).
    void install(std::vector<model::TranscriptElement> elements, std::uint64_t revision = 1,
                 std::map<std::string, std::string> recognized = {}) {
        auto snapshot = std::make_shared<model::Snapshot>();
        snapshot->project.id = "p";
        snapshot->project.revision = revision;
        model::Transcript transcript;
        transcript.id = "t1";
        // Atoms are added for each atom id, not for each element: a word with two ids adds two, a
        // pause with none adds nothing, and an id shared by two elements is added once for each of
        // them.
        for (const model::TranscriptElement& e : elements)
            for (const std::string& atom : e.atomIds) {
                const auto known = recognized.find(atom);
                transcript.atoms.push_back(
                    {atom, known != recognized.end() ? known->second : e.text, e.source, "word"});
            }
        snapshot->project.transcripts = {transcript};
        snapshot->project.corrections = corrections;
        // With no breaks, the project's field is left as a new project has it instead of being set
        // to an empty list.
        if (!breaks.empty()) snapshot->project.captionBreaks = breaks;
        for (const std::string& clip : clips) {
            model::RenderClip c;
            c.id = clip;
            snapshot->editPlan().clips.push_back(c);
        }
        // The elements are moved out here, so this has to come after the loop that reads them to
        // build the atoms.
        snapshot->editPlan().elements = std::move(elements);
        snapshot->editPlan().captions = cues;
        model.setSnapshot(std::move(snapshot));
    }
    // Anchor and caret are the same, so nothing is selected. With a draft open, moving the caret
    // out of the drafted word also commits it, which may add a line to the log.
    void caretAt(int index) { model.select(index, index, false, true, false); }
    [[nodiscard]] std::u16string text() const { return model.editing.document.string(); }

    // The host and the callbacks are declared before the model because members are built in that
    // order and the model is built from both.
    Recorder host;
    TranscriptCallbacks callbacks;
    TranscriptEditing model{callbacks, host};
    std::vector<model::Correction> corrections;
    std::vector<model::CaptionBreak> breaks;
    std::vector<model::CaptionCue> cues;
    std::vector<std::string> clips = {"c1", "c2"};
};

std::vector<std::string> item_ids(const TranscriptItems& items) {
    std::vector<std::string> ids;
    for (const model::TranscriptElement& e : items) ids.push_back(e.id);
    return ids;
}

// The items are the snapshot's own elements, in clip order, not copies; a draft shown in place is the items'
// own element; and items kept aside keep the snapshot (and draft) they show alive past a new install.
TEST_F(TranscriptEditingTest, ItemsShareTheSnapshotsElementsAndKeepThemAlive) {
    install({edit_word("w3", "three", 2, "c2"), edit_word("w1", "one", 0), edit_word("w2", "two", 1)});
    const model::RenderPlan& plan = model.snapshot()->plan();
    // The checks below index the items, so a wrong size has to stop the test here.
    ASSERT_EQ(model.items.size(), 3u);
    // Addresses are compared, not values, since a copy would have equal text. The plan lists w3
    // first, but its clip c2 comes after c1, so the first item is the plan's second element.
    EXPECT_EQ(&model.items[0], &plan.elements[1]);
    EXPECT_EQ(&model.items[1], &plan.elements[2]);
    EXPECT_EQ(&model.items[2], &plan.elements[0]);
    // Offset 3 is the end of "one", so the typed letters extend that word and not "two".
    caretAt(3);
    model.input().insertText(u"X");
    model.input().insertText(u"Y");  // the first draft element gives way to the second
    ASSERT_TRUE(model.hasOpenDraft());
    EXPECT_EQ(model.items[0].text, "oneXY");
    EXPECT_EQ(model.items[1].id, "w2");
    // This copy is taken while the draft shows, so it must keep both the first snapshot and the
    // draft's own element alive.
    const TranscriptItems kept = model.items;
    install({edit_word("w1", "one", 0), edit_word("w2", "two", 1)}, 2);
    // The second install drops w3 and brings "one" back without the draft, yet the kept items must
    // still read "oneXY" and "three".
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].text, "oneXY");
    EXPECT_EQ(kept[2].text, "three");
    EXPECT_FALSE(kept == model.items);
}

// Clips show in reel order, each with its elements in plan order, however the plan lists them; elements of a clip
// the reel does not list do not show.
TEST_F(TranscriptEditingTest, ItemsShowClipByClipInReelOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> clips;
        std::vector<model::TranscriptElement> elements;
        std::vector<std::string> want;
    };
    // Listing c1 a second time must neither repeat its words nor split them around those of c2.
    // That is tried both with c1's elements apart in the plan and with them together. With no
    // clips at all, nothing shows, even though the plan has a word.
    const Case cases[] = {
        {"listed in reel order",
         {"c1", "c2"},
         {edit_word("w1", "a", 0), edit_word("w2", "b", 1), edit_word("w3", "c", 2, "c2")},
         {"w1", "w2", "w3"}},
        {"a later clip listed first",
         {"c1", "c2"},
         {edit_word("w3", "c", 2, "c2"), edit_word("w1", "a", 0), edit_word("w2", "b", 1)},
         {"w1", "w2", "w3"}},
        {"a clip's elements apart",
         {"c1", "c2"},
         {edit_word("w1", "a", 0), edit_word("w3", "c", 2, "c2"), edit_word("w2", "b", 1)},
         {"w1", "w2", "w3"}},
        {"an element of no listed clip",
         {"c1", "c2"},
         {edit_word("w1", "a", 0), edit_word("wx", "x", 1, "c9"), edit_word("w3", "c", 2, "c2")},
         {"w1", "w3"}},
        {"a clip listed twice",
         {"c1", "c2", "c1"},
         {edit_word("w1", "a", 0), edit_word("w3", "c", 2, "c2"), edit_word("w2", "b", 1)},
         {"w1", "w2", "w3"}},
        {"a clip listed twice, its elements together",
         {"c1", "c2", "c1"},
         {edit_word("w1", "a", 0), edit_word("w2", "b", 1), edit_word("w3", "c", 2, "c2")},
         {"w1", "w2", "w3"}},
        {"no clips", {}, {edit_word("w1", "a", 0)}, {}},
    };
    std::uint64_t revision = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clips = c.clips;
        // Each case goes in as a newer revision, starting from 1, so it replaces the one before.
        install(c.elements, ++revision);
        EXPECT_EQ(item_ids(model.items), c.want);
    }
}

// The words that start a caption after an earlier caption of their clip are marked, by whether a caption break
// put the start there; a clip's first caption, words inside a caption, words that do not play and words outside
// every caption are not. The marks follow the snapshot.
TEST_F(TranscriptEditingTest, CueStartsMarkWhereCaptionsStartAndWhy) {
    // This word starts and ends at 5, so it takes no time. It would otherwise qualify for a mark:
    // 5 falls in the caption from 5 to 8, and its clip c1 has earlier captions.
    model::TranscriptElement untimed = edit_word("w10", "gone", 5);
    untimed.timeline = {at_seconds(5), at_seconds(5)};
    const std::vector<model::TranscriptElement> elements = {
        edit_word("w1", "a", 0),
        edit_word("w2", "b", 1),
        edit_word("w3", "c", 2),  // a new caption, after w1's in its clip
        edit_element("p1", "pause", "", {}, 3, 3.5),
        edit_word("w4", "d", 4),        // a new caption opened by a break
        edit_word("w5", "e", 5, "c2"),  // a new caption, but its clip's first
        untimed,
        edit_word("w6", "f", 6, "c2"),   // same caption as w5
        edit_word("w7", "g", 8, "c2"),   // a new caption by a break
        edit_word("w8", "h", 20, "c2"),  // past every caption
    };
    cues = {cue(8, 10), cue(0, 2), cue(2, 4), cue(4, 5), cue(5, 8)};  // listed out of time order
    // The last two breaks must have no effect. The word w6 lies inside the caption from 5 to 8, so
    // it starts nothing, and the break at a-w3 names transcript t2 while the word belongs to t1,
    // so w3 stays a plain start.
    breaks = {{"t1", "a-w4"}, {"t1", "a-w7"}, {"t1", "a-w6"}, {"t2", "a-w3"}};
    install(elements);
    const CueStarts& starts = model.editing.cueStarts;
    EXPECT_EQ(starts.snapshot(), model.snapshot());
    EXPECT_EQ(starts.size(), 3u);
    // No value means the word has no mark, false means a caption starts there by itself, and true
    // means a break put the start there. The last three ids belong to no word; "w" is there
    // because it is the beginning of real ids and must not match them.
    const std::map<std::string, std::optional<bool>> want = {
        {"w1", std::nullopt}, {"w2", std::nullopt}, {"w3", false},         {"p1", std::nullopt}, {"w4", true},
        {"w5", std::nullopt}, {"w6", std::nullopt}, {"w7", true},          {"w8", std::nullopt}, {"w10", std::nullopt},
        {"", std::nullopt},   {"w", std::nullopt},  {"w99", std::nullopt},
    };
    for (const auto& [id, mark] : want) EXPECT_EQ(starts.find(id), mark) << id;

    // The same marks from another snapshot are equal; a snapshot without the break marks its word as a plain start.
    const CueStarts kept = starts;
    install(elements, 2);
    EXPECT_EQ(model.editing.cueStarts, kept);
    EXPECT_NE(model.editing.cueStarts.snapshot(), kept.snapshot());
    // The cue from 4 to 5 is still there, so w4 keeps its mark and just turns from true to false.
    breaks = {{"t1", "a-w7"}};
    install(elements, 3);
    EXPECT_EQ(model.editing.cueStarts.find("w4"), false);
    EXPECT_FALSE(model.editing.cueStarts == kept);
    // The break at w7 is still set, but without cues no caption starts anywhere, so a break alone
    // gives no mark.
    cues.clear();
    install(elements, 4);
    EXPECT_TRUE(model.editing.cueStarts.empty());
}

TEST_F(TranscriptEditingTest, TypingOverAWordCorrectsItsCaption) {
    install({edit_word("w1", "hello", 0), edit_word("w2", "world", 1)});
    ASSERT_EQ(text(), u"hello world");
    // Offset 2 lies between "he" and "llo", so the X lands inside the word and the caret moves on
    // to 3.
    caretAt(2);
    model.input().insertText(u"X");
    ASSERT_TRUE(model.hasOpenDraft());
    // The draft keeps the text the word had before typing, and takes in that word alone, not
    // "world".
    EXPECT_EQ(model.editing.draft->original, u"hello");
    EXPECT_EQ(text(), u"heXllo world");
    EXPECT_EQ(model.editing.caret, 3);
    // With the X typed, "world" starts at 7, so offset 9 is inside the other word and the draft of
    // "heXllo" is sent.
    caretAt(9);  // moving away commits
    EXPECT_EQ(host.log, (std::vector<std::string>{"typing", "correct a-w1 \"heXllo\""}));
    EXPECT_EQ(text(), u"heXllo world") << "a committed draft shows until its revision arrives";
    // The newer revision now carries the corrected text itself, so the draft has nothing left to
    // cover and is dropped.
    install({edit_word("w1", "heXllo", 0), edit_word("w2", "world", 1)}, 2);
    EXPECT_FALSE(model.editing.draft);
}

TEST_F(TranscriptEditingTest, TypingTheRecognisedWordsBackRevertsTheCorrection) {
    // The word was recognised as "hello" and corrected to "Hi". Typing "hello" over it gives the
    // recognised text again, so the commit must take the correction away rather than send a second
    // one with the same words.
    corrections = {{"k1", "t1", {"a-w1"}, "Hi"}};
    install({edit_word("w1", "Hi", 0), edit_word("w2", "there", 1)}, 1, {{"a-w1", "hello"}});
    model.select(0, 2, false, true, false);
    model.input().insertText(u"hello");
    ASSERT_TRUE(model.typing().commitDraft());
    EXPECT_EQ(host.log.back(), "revert t1:a-w1");
}

TEST_F(TranscriptEditingTest, CommitFollowsTheTextRules) {
    struct Case {
        const char* name;
        std::u16string typed;
        // Compared as the beginning of the line, so the case with 160 accented letters need not
        // spell out its text.
        std::string want;  // the last log line; empty when nothing is sent
        bool stays_open;
    };
    const Case cases[] = {
        {"spaces collapse", u"  big   red ", "correct a-w1 \"big red\"", false},
        {"unchanged after normalising", u" hello ", "", false},
        {"emptied hides the word", u"", "correct a-w1 \"\"", false},
        {"161 characters", std::u16string(161, u'x'), "notice 0: A caption can be up to 160 characters.", true},
        {"160 composed characters of two units each",
         [] {
             // Each letter is an e followed by a combining accent, so the string has 320 UTF-16
             // units but 160 characters as a reader counts them. It has to pass, which shows that
             // the limit counts composed characters and not units.
             std::u16string s;
             for (int i = 0; i < 160; ++i) s += u"e\u0301";
             return s;
         }(),
         "correct a-w1", false},
        {"a tab", u"a\tb", "notice 0: A caption can’t contain tabs or line breaks.", true},
        {"too long and a tab: length wins", std::u16string(170, u'\t'),
         "notice 0: A caption can be up to 160 characters.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.log.clear();
        host.beeps = 0;
        // The refused cases leave their draft open, and it must not reach into the next case.
        model.typing().discardDraft();
        install({edit_word("w1", "hello", 0), edit_word("w2", "world", 1)});
        model.select(0, 5, false, true, false);
        model.input().insertText(c.typed);
        // Starting a draft logs "typing"; clearing that line leaves just what the commit itself
        // sends.
        host.log.clear();
        const bool committed = model.typing().commitDraft();
        // A commit that sends nothing still succeeds: " hello " normalises to the text the word
        // already had, so the draft closes without a correction. False is returned for refused
        // text, whose draft stays open.
        EXPECT_EQ(committed, !c.stays_open);
        EXPECT_EQ(model.hasOpenDraft(), c.stays_open);
        EXPECT_EQ(host.beeps, c.stays_open ? 1 : 0);
        if (c.want.empty()) {
            EXPECT_TRUE(host.log.empty());
        } else {
            ASSERT_FALSE(host.log.empty());
            EXPECT_EQ(host.log.back().substr(0, c.want.size()), c.want);
        }
    }
}

// Pasted text is typed over the selection as one line and sent at once; blanks around it go, and a paste of
// blanks alone beeps. Text the caption rules refuse stays open in its draft with the rule's notice.
TEST_F(TranscriptEditingTest, PasteBecomesOneCorrectionSentAtOnce) {
    const struct Case {
        const char* name;
        TextRange selection;  // over "hello world"
        std::u16string pasted;
        // Whether pasteText accepts the paste, which is not the same as sending it: the tab case
        // is accepted, but its draft is then refused by the caption rules and stays open.
        bool taken;
        std::string want;  // the last log line; empty when nothing left
    } cases[] = {
        {"over a word", {0, 5}, u"big", true, "correct a-w1 \"big\""},
        {"line breaks of every kind become spaces",
         {0, 5},
         u"a\r\nb\u2028c\u2029d\ne",
         true,
         "correct a-w1 \"a b c d e\""},
        {"blanks around it go", {0, 5}, u" \t big \t", true, "correct a-w1 \"big\""},
        {"at a caret inside a word", {2, 0}, u"XY", true, "correct a-w1 \"heXYllo\""},
        {"blanks alone", {0, 5}, u" \t\n ", false, ""},
        {"nothing", {0, 5}, u"", false, ""},
        {"a tab inside", {0, 5}, u"a\tb", true, "notice 0: A caption can’t contain tabs or line breaks."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.typing().discardDraft();
        install({edit_word("w1", "hello", 0), edit_word("w2", "world", 1)});
        model.select(c.selection.location, c.selection.end(), false, true, false);
        host.log.clear();
        host.beeps = 0;
        // No commit follows in this test, so a correction in the log was sent by the paste itself.
        EXPECT_EQ(model.typing().pasteText(c.pasted), c.taken);
        EXPECT_EQ(host.log.empty() ? "" : host.log.back(), c.want);
        EXPECT_EQ(model.hasOpenDraft(), c.want.starts_with("notice"));
        // One beep is expected when the paste is blank and not taken, or when it is taken but
        // refused by a caption rule; a paste that was sent must be silent.
        EXPECT_EQ(host.beeps, c.taken ? (model.hasOpenDraft() ? 1 : 0) : 1);
    }
}

TEST_F(TranscriptEditingTest, WhatTypingMayCover) {
    struct Case {
        const char* name;
        int atoms;        // atoms of the first word
        TextRange range;  // over "alpha beta \uFFFC gamma"
        std::u16string typed;
        std::string want;  // the notice, or the draft's text
    };
    const Case cases[] = {
        {"punctuation at a word's start ends the word before", 1, {6, 0}, u",", "alpha,"},
        {"a letter at a word's start edits that word", 1, {6, 0}, u"x", "xbeta"},
        {"a word and the pause after it",
         1,
         {6, 6},
         u"x",
         "notice 2: A pause separates these words. Edit the caption on each side separately."},
        {"24 atoms", 23, {0, 10}, u"x", "x"},
        {"25 atoms", 24, {0, 10}, u"x", "notice 0: Edit the caption of up to 24 words at a time."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.typing().discardDraft();
        host.log.clear();
        auto first = edit_word("w1", "alpha", 0);
        // The word already has one atom, so counting starts at 1 to reach the wanted number.
        for (int i = 1; i < c.atoms; ++i) first.atomIds.push_back("x" + std::to_string(i));
        install({first, edit_word("w2", "beta", 1), edit_element("p1", "pause", "", {}, 2, 3),
                 edit_word("w3", "gamma", 3)});
        ASSERT_EQ(text(), u"alpha beta \uFFFC gamma");
        model.select(c.range.location, c.range.end(), false, true, false);
        model.input().insertText(c.typed);
        if (c.want.starts_with("notice")) {
            // Typing over a range that may not be edited never opens a draft, unlike text refused
            // at commit, which stays in its draft.
            EXPECT_FALSE(model.editing.draft);
            EXPECT_EQ(host.log.empty() ? "" : host.log.back(), c.want);
        } else {
            ASSERT_TRUE(model.editing.draft);
            EXPECT_EQ(to_utf8(model.editing.draft->text), c.want);
        }
    }
}

// A keystroke in a draft changes the items and the document in place; laying everything out again from the
// snapshot must give the same result, positions of later clips included.
TEST_F(TranscriptEditingTest, ADraftChangesItemsInPlaceAsARebuildWould) {
    struct Case {
        const char* name;
        TextRange selection;  // over "one two three \uFFFC four\nfive six"
        std::vector<std::u16string> typed;
        bool backspace;  // then one Backspace
        std::u16string want;
    };
    // The range {4, 5} covers "two t", so X leaves "Xhree" as one text for both words. The emoji
    // is two UTF-16 units, and Backspace has to remove both, which gives the first text again with
    // the draft still open. Offset 29 is the end of the text, in clip c2, so that edit happens
    // after a clip boundary.
    const Case cases[] = {
        {"typing into one word", {2, 0}, {u"x", u"yz"}, false, u"onxyze two three \uFFFC four\nfive six"},
        {"over two words of a group", {4, 5}, {u"X"}, false, u"one Xhree \uFFFC four\nfive six"},
        {"Backspace at a word's start joins it to the word before",
         {4, 0},
         {},
         true,
         u"onetwo three \uFFFC four\nfive six"},
        {"Backspace takes a whole surrogate pair, in the last clip",
         {29, 0},
         {u"\U0001F600"},
         true,
         u"one two three \uFFFC four\nfive six"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.typing().discardDraft();
        auto two = edit_word("w2", "two", 1);
        auto three = edit_word("w3", "three", 2);
        two.atomIds.push_back("shared");
        three.atomIds.push_back("shared");  // one recognised word split over two elements: one caption group
        install({edit_word("w1", "one", 0), two, three, edit_element("p1", "pause", "", {}, 3, 4),
                 edit_word("w4", "four", 4), edit_word("w5", "five", 5, "c2"), edit_word("w6", "six", 6, "c2")});
        model.select(c.selection.location, c.selection.end(), false, true, false);
        for (const std::u16string& typed : c.typed) model.input().insertText(typed);
        if (c.backspace) model.keys().deleteKey(false);
        ASSERT_TRUE(model.hasOpenDraft());
        EXPECT_EQ(text(), c.want);
        // The document, items and caret are copied before the relayout, because it rebuilds the
        // state they are compared with.
        const TranscriptDocument inPlace = model.editing.document;
        const std::vector<model::TranscriptElement> items(model.items.begin(), model.items.end());
        const int caret = model.editing.caret;
        // Rebuilds from the snapshot and the open draft; a difference afterwards means the edit in
        // place shifted a position or an item wrongly.
        model.relayout();
        EXPECT_EQ(model.editing.document, inPlace);
        EXPECT_TRUE(std::ranges::equal(model.items, items));
        EXPECT_EQ(model.editing.caret, caret);
    }
}

TEST_F(TranscriptEditingTest, PreeditComposesIntoTheDraft) {
    install({edit_word("w1", "cat", 0)});
    caretAt(3);
    model.input().setMarkedText(u"k", {1, 0});
    // Each marked text replaces the one before it: "k" gives way to "ka", so the text is "catka"
    // and not "catkka", and the marked range grows to two characters from offset 3.
    model.input().setMarkedText(u"ka", {2, 0});
    EXPECT_TRUE(model.input().isComposing());
    EXPECT_EQ(model.input().markedRange(), (TextRange{3, 2}));
    EXPECT_EQ(text(), u"catka");
    // The inserted character takes the place of the marked "ka" and ends the composition. One
    // character replaces two, so the caret goes from 5 back to 4.
    model.input().insertText(u"\u304B");
    EXPECT_FALSE(model.input().isComposing());
    EXPECT_EQ(model.input().markedRange(), std::nullopt);
    EXPECT_EQ(text(), u"cat\u304B");
    EXPECT_EQ(model.editing.caret, 4);
}

TEST_F(TranscriptEditingTest, DeleteCutsWholeWordsAndEditsPartsOfWords) {
    struct Case {
        const char* name;
        TextRange selection;
        bool forward;
        std::string want;  // last log line or "beep" or the draft's text
    };
    // "one two \uFFFC \uFFFC\nsix": words w1 w2, a pause, a cut passage, a word of clip c2.
    const Case cases[] = {
        {"two whole words", {0, 7}, false, "cut w1,w2"},
        {"a word and a half", {0, 5}, false, "draft wo"},
        {"half a word", {1, 2}, false, "draft o"},
        {"a pause with a length", {8, 1}, false, "cut p1"},
        {"only a cut passage", {10, 1}, false, "beep"},
        {"backspace inside a word", {2, 0}, false, "draft oe"},
        {"backspace at a word start joins it to the word before", {4, 0}, false, "draft onetwo"},
        {"backspace across clips", {12, 0}, false, "beep"},
        {"backspace touching a pause selects it", {9, 0}, false, "selection 8 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.typing().discardDraft();
        host.log.clear();
        host.beeps = 0;
        // The passage d1 starts and ends at 3 because it is cut and takes no time, while the pause
        // lasts from 2 to 3 and so can be cut.
        install({edit_word("w1", "one", 0), edit_word("w2", "two", 1), edit_element("p1", "pause", "", {}, 2, 3),
                 edit_element("d1", "deleted", "four", {"a-d1"}, 3, 3), edit_word("w6", "six", 3, "c2")});
        ASSERT_EQ(text(), u"one two \uFFFC \uFFFC\nsix");
        model.select(c.selection.location, c.selection.end(), false, true, false);
        host.log.clear();
        model.keys().deleteKey(c.forward);
        std::string got = host.beeps ? "beep" : host.log.empty() ? "" : host.log.back();
        // Opening a draft also logs "typing", so the draft's text has to replace the log line as
        // the result.
        if (model.editing.draft) got = "draft " + to_utf8(model.editing.draft->text);
        if (c.want.starts_with("selection"))
            got = "selection " + std::to_string(model.editing.anchor) + " " + std::to_string(model.editing.caret);
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(TranscriptEditingTest, ReturnAndBackspaceToggleCaptionBreaks) {
    struct Case {
        const char* name;
        int caret;
        bool breakBeforeW2;
        std::string want;
    };
    // "one two\nsix"
    const Case cases[] = {
        {"inside a word: before the next word", 1, false, "break t1:a-w2 on"},
        {"at a word's start", 4, false, "break t1:a-w2 on"},
        {"at a held break", 4, true, "break t1:a-w2 off"},
        {"first word of a clip", 0, false, "beep"},
        {"after the last word of a clip", 6, false, "beep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        breaks.clear();
        if (c.breakBeforeW2) breaks.push_back({"t1", "a-w2"});
        install({edit_word("w1", "one", 0), edit_word("w2", "two", 1), edit_word("w6", "six", 3, "c2")});
        caretAt(c.caret);
        host.log.clear();
        host.beeps = 0;
        model.keys().returnKey();
        EXPECT_EQ(host.beeps ? "beep" : host.log.empty() ? "" : host.log.back(), c.want);
    }
    // Without a break, Backspace at 4 joins the two words into "onetwo"; with one held there, it
    // must take the break away and leave the words alone.
    breaks = {{"t1", "a-w2"}};
    install({edit_word("w1", "one", 0), edit_word("w2", "two", 1)}, 2);
    caretAt(4);
    host.log.clear();
    model.keys().deleteKey(false);
    EXPECT_EQ(host.log, (std::vector<std::string>{"break t1:a-w2 off"})) << "Backspace at a break removes it";
}

TEST_F(TranscriptEditingTest, ReturnRestoresSelectedCutWords) {
    install(
        {edit_word("w1", "one", 0), edit_element("d1", "deleted", "gone", {"a-d1"}, 1, 1), edit_word("w2", "two", 1)});
    // The selection runs from "one" over the cut passage into "two". The cut word is the one that
    // Return acts on; the live words around it neither get a caption break nor go into the
    // restore.
    model.select(0, 7, false, true, false);
    EXPECT_EQ(model.selectedDeletedIDs, (std::set<std::string>{"d1"}));
    host.log.clear();
    model.keys().returnKey();
    EXPECT_EQ(host.log, (std::vector<std::string>{"restore d1"}));
}

// Escape throws an open draft away and keeps the caret in its word; else it collapses a selection where the
// caret is. Only throwing a draft away counts as handled.
TEST_F(TranscriptEditingTest, EscapeDropsTheDraftElseTheSelection) {
    const struct Case {
        const char* name;
        TextRange selection;  // over "hello world"
        std::u16string typed;
        bool handled;
        TextRange after;
    } cases[] = {
        {"a draft", {2, 0}, u"XY", true, {4, 0}},    {"a draft over a selection", {0, 5}, u"hi", true, {2, 0}},
        {"a selection", {0, 5}, u"", false, {5, 0}}, {"a backward selection", {8, -2}, u"", false, {6, 0}},
        {"a caret", {3, 0}, u"", false, {3, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.typing().discardDraft();
        install({edit_word("w1", "hello", 0), edit_word("w2", "world", 1)});
        model.select(c.selection.location, c.selection.location + c.selection.length, false, true, false);
        if (!c.typed.empty()) model.input().insertText(c.typed);
        // Drops the "typing" line of the drafted cases, so that the log shows whether Escape
        // itself sent something.
        host.log.clear();
        EXPECT_EQ(model.keys().cancelEditing(), c.handled);
        EXPECT_FALSE(model.hasOpenDraft());
        EXPECT_EQ(text(), u"hello world") << "the words as they were";
        EXPECT_EQ(model.editing.selection(), c.after);
        EXPECT_EQ(model.editing.caret, c.after.location);
        EXPECT_TRUE(host.log.empty()) << "Escape sends nothing";
    }
}

// Use Original and Restore send their edit through the callbacks there are, or beep or refuse when nothing is theirs
// to act on: a word without a correction, no cut word selected or at the caret, no callback to take the edit.
TEST_F(TranscriptEditingTest, CaptionCommandsSendTheirEditOrRefuse) {
    enum class Command : std::uint8_t { revert, restore };
    struct Case {
        const char* name;
        Command command;
        const char* item;  // the item the caret is in ("" selects all)
        bool restoreMany = true;
        bool revertCallback = true;
        std::vector<std::string> log;
        int beeps = 0;
        bool restored = false;
    };
    // The two commands refuse differently: a revert with nothing to act on beeps and sends
    // nothing, while a restore without a cut word is silent and reports false to its caller.
    const std::vector<Case> cases = {
        {"a corrected word goes back to its recognised text", Command::revert, "w1", true, true, {"revert t1:a-w1"}},
        {"a word without a correction beeps", Command::revert, "w2", true, true, {}, 1},
        {"nothing takes the revert", Command::revert, "w1", true, false, {}, 1},
        {"the selected cut word is restored", Command::restore, "", true, true, {"restore d1"}, 0, true},
        {"without a list callback each cut word goes alone",
         Command::restore,
         "",
         false,
         true,
         {"restoreOne d1"},
         0,
         true},
        {"the cut word at the caret is restored unselected",
         Command::restore,
         "d1",
         true,
         true,
         {"restore d1"},
         0,
         true},
        {"no cut word selected or at the caret", Command::restore, "w2", true, true, {}, 0, false},
    };
    // Some cases take a callback away, so the full set is kept here and put back at the start of
    // each case.
    const TranscriptCallbacks every = callbacks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        callbacks = every;
        corrections = {{"k1", "t1", {"a-w1"}, "one"}};
        // The word w1 was recognised as "won" and corrected to "one", so there is a correction to
        // go back from; w2 has none.
        install({edit_word("w1", "one", 0), edit_element("d1", "deleted", "gone", {"a-d1"}, 1, 1),
                 edit_word("w2", "two", 1)},
                1, {{"a-w1", "won"}});
        if (!c.restoreMany) {
            callbacks.onRestoreMany = nullptr;
            callbacks.onRestore = [this](const model::TranscriptElement& e) {
                host.log.push_back("restoreOne " + e.id);
            };
        }
        if (!c.revertCallback) callbacks.onRevertCaption = nullptr;
        if (std::string_view(c.item).empty()) {
            model.selectAll();
        } else {
            const auto& items = model.items;
            const auto at = std::ranges::find_if(items, [&](const auto& e) { return e.id == c.item; }) - items.begin();
            // Runs and items share their indexes, so the item's position finds its run. One past
            // the run's start is inside a live word; for the cut word it is just after its
            // placeholder character.
            caretAt(model.editing.document.runs()[static_cast<std::size_t>(at)].range.location + 1);
        }
        host.log.clear();
        host.beeps = 0;
        if (c.command == Command::revert) {
            model.captions().revertSelectedCaptions();
        } else {
            EXPECT_EQ(model.captions().restoreSelectedDeleted(), c.restored);
        }
        EXPECT_EQ(host.log, c.log);
        EXPECT_EQ(host.beeps, c.beeps);
    }
}

TEST_F(TranscriptEditingTest, HideAndShowInCaptions) {
    // Three words shown from one caption group (shared atoms) give one hiding pair.
    auto w1 = edit_element("w1", "word", "big", {"a1", "a2"}, 0, 1);
    auto w2 = edit_element("w2", "word", "big", {"a1", "a2"}, 1, 2);
    auto w3 = edit_element("w3", "word", "big", {"a1", "a2"}, 2, 3);
    install({w1, w2, w3});
    model.selectAll();
    // Hiding a caption means correcting it to empty text. All three words name the same atoms, so
    // sending one pair for each word would repeat the same correction three times.
    model.captions().toggleHideInCaptions();
    EXPECT_EQ(host.log.back(), "correctMany - [a1,a2 \"\"]");

    // The hiding correction also covers a0, an atom that none of the shown words has. The revert
    // must name the correction's own atoms, a0 included, and not just those of the selected words.
    corrections = {{"k1", "t1", {"a0", "a1", "a2"}, ""}};
    w1.text = w2.text = w3.text = "";
    install({w1, w2, w3}, 2, {{"a1", "big"}});
    model.selectAll();
    EXPECT_TRUE(model.captions().hideTargetsAreHidden());
    // The same command now goes the other way: since the targets are already hidden, it sends a
    // revert and not another empty correction.
    model.captions().toggleHideInCaptions();
    EXPECT_EQ(host.log.back(), "revert t1:a0,a1,a2") << "the whole hiding correction is reverted";
}

TEST_F(TranscriptEditingTest, ReplaceTurnsMatchesIntoGroupCorrections) {
    struct Case {
        const char* name;
        std::vector<TextRange> ranges;
        std::u16string replacement;
        std::string want;  // last log line, or "beep"
    };
    // "cat dog \uFFFC emu": words cat and dog share one caption group; a pause; emu alone.
    const Case cases[] = {
        {"letters in the middle of a word", {{1, 1}}, u"u", "correctMany Replace [a1,a2 \"cut dog\"]"},
        {"three matches in one group, offsets carried",
         {{0, 1}, {4, 1}, {6, 1}},
         u"XY",
         "correctMany Replace All [a1,a2 \"XYat XYoXY\"]"},
        {"spaces around the replacement go", {{10, 3}}, u"  owl ", "correctMany Replace [a3 \"owl\"]"},
        {"a match touching a pause is skipped", {{7, 2}}, u"x", "beep"},
        {"a match starting on the separator before a group", {{9, 2}}, u"x", "beep"},
        {"a tab gives no correction", {{10, 3}}, u"a\tb", "beep"},
        {"unchanged text gives no correction", {{10, 3}}, u"emu", "beep"},
        {"over 160 characters", {{10, 3}}, std::u16string(161, u'z'), "beep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The words cat and dog both have atom a2, which makes them one group. A match in either
        // word therefore corrects the text of both, and the correction names a1 and a2 once each.
        install({edit_element("w1", "word", "cat", {"a1", "a2"}, 0, 1), edit_element("w2", "word", "dog", {"a2"}, 1, 2),
                 edit_element("p1", "pause", "", {}, 2, 3), edit_element("w3", "word", "emu", {"a3"}, 3, 4)});
        ASSERT_EQ(text(), u"cat dog \uFFFC emu");
        host.log.clear();
        host.beeps = 0;
        // One replacement is given even for three ranges, and it is used for each of them.
        model.replaceMatches(c.ranges, {c.replacement}, false);
        EXPECT_EQ(host.beeps ? "beep" : host.log.empty() ? "" : host.log.back(), c.want);
    }
}

TEST_F(TranscriptEditingTest, CaretFollowsThePlayheadOnlyWhenIdle) {
    install({edit_word("w1", "one", 0), edit_word("w2", "two", 1), edit_word("w3", "six", 2)});
    // The time 1.5 falls in "two", which plays from 1 to 2, so that item becomes active and the
    // idle caret goes to its start at 4.
    model.setPlayhead(1.5);
    EXPECT_EQ(model.editing.activeItem, 1);
    EXPECT_EQ(model.editing.caret, 4);
    model.select(0, 3, false, true, false);
    model.setPlayhead(2.5);
    // The active item still follows the playhead while text is selected; it is the caret and the
    // selection that stay.
    EXPECT_EQ(model.editing.activeItem, 2);
    EXPECT_EQ(model.editing.selection(), (TextRange{0, 3})) << "a selection keeps the caret";
}

}  // namespace
}  // namespace tessary::app
