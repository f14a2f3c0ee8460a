/*
 * Checks how a chat reply reaches the user: the text visible while it streams, its times,
 * operations and ids put into words, and the small texts around a turn. Tables of literal strings
 * fix what each rewrite says; the two streaming tests take plainReply as the expected value
 * instead and check that PlainReplyStream agrees with it at each length. So a change of wording
 * shows up in the tables, and a reply cut in the wrong place shows up in the streaming tests. The
 * tests that name ids share kOutline, whose exact words the expected quotes depend on.
 */
#include "TessaryApp/core/chat/chat_reply_words.hpp"

#include "TessaryApp/core/chat/chat_live_text.hpp"
#include "TessaryApp/core/chat/chat_outline_names.hpp"
#include "TessaryApp/core/chat/chat_pattern.hpp"

#include <gtest/gtest.h>

namespace tessary::chat {
namespace {

using platform::JsonValue;

// One text and its expected rewrite, for the tables whose function takes the text alone.
struct Rewrite {
    const char* given;
    const char* want;
};

// The second argument of visibleText tells a finished text from one still growing. While it grows,
// a half-written tag, an inline call and the last word are held back; in the finished text the
// same characters stay.
TEST(ChatLiveText, VisibleTextWhileStreamingAndFinal) {
    struct Case {
        const char* name;
        const char* text;
        const char* live;
        const char* final;
    };
    // The live column keeps white space at the end, since more words may follow it, while the
    // final column trims both ends. A think block is hidden in both columns, even when it is never
    // closed.
    const Case cases[] = {
        {"unclosed think block", "<think>planning the cut", "", ""},
        {"closed think block", "<think>x</think>\n\nDone.", "Done.", "Done."},
        {"channel block still open", "<|channel|>analysis all of it", "", ""},
        {"half-written tag", "Cutting now <|cha", "Cutting now ", "Cutting now <|cha"},
        {"word still being written", "I cut the intro", "I cut the ", "I cut the intro"},
        {"leading and trailing white space", "\n\n Done. \n", "Done. \n", "Done."},
        {"tokens in any case", "Done.<EOS><end_of_turn>", "Done.", "Done."},
        {"inline call never closed", "Sure. `cut(target=\"s1\"", "Sure. ", "Sure. `cut(target=\"s1\""},
        {"call notation", "Ok call:cut{target:s1} done.", "Ok  done.", "Ok call:cut{target:s1} done."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(visibleText(c.text, false), c.live);
        EXPECT_EQ(visibleText(c.text, true), c.final);
    }
    // The word still being written goes as the pattern over the whole text takes it, before a last line
    // terminator too.
    const ChatPattern word(R"([A-Za-z0-9\-]+$)");
    // The inputs differ mostly in what follows the last word: line ends of several kinds, one or
    // two of them, a space, a full stop or nothing.
    for (const char* text : {"I cut the intro", "I cut the intro\n", "intro\r\n", "intro\r", "intro\n\n", "intro\u2028",
                             "intro\u2029", "intro\u0085", "intro\v", "intro\f", "intro \n", "a-b-c9", "\u00e9t\u00e9",
                             "Done.", "x", "-", "\n", "two\nlines", "ends in space "}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(visibleText(text, false), trimmed_white_space(word.replaceFirst(text, ""), true, false));
    }
    // Names without a phrase of their own, "Cut" with its capital as well as "dance", get the
    // general text, so an unknown operation still shows progress.
    EXPECT_EQ(progressText("set_pause"), "Adjusting pauses\u2026");
    EXPECT_EQ(progressText("cut_fillers"), "Cutting filler words\u2026");
    EXPECT_EQ(progressText("Cut"), "Working on the edit\u2026");
    EXPECT_EQ(progressText("dance"), "Working on the edit\u2026");
}

TEST(ChatReplyWords, TimesAndOperations) {
    struct Case {
        double seconds;
        bool tenths;
        const char* want;
    };
    // From 60 on the text is minutes and seconds, the seconds padded to two digits: 65.5 is one
    // minute and 5.5 seconds, so "1:05.5". There is no field for hours, so 3600 reads "60:00", and
    // a single second keeps the plural.
    const Case times[] = {{1, false, "1 seconds"}, {59.5, false, "59.5 seconds"}, {60, false, "1:00"},
                          {65.5, false, "1:05.5"}, {125, true, "2:05.0"},         {12, true, "12.0 seconds"},
                          {3600, false, "60:00"}};
    for (const Case& c : times) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(timeText(c.seconds, c.tenths), c.want);
    }
    // The words around a bracket decide its form: "[40]" after "and" becomes a bare time, while
    // "[12.5]" after "cut" needs "(at ...)" to read well. "90s" could be a decade and stays, but
    // "95 s" is 60 + 35 seconds and becomes "1:35". A bracket followed by a parenthesis is a
    // Markdown link and is left alone.
    const Rewrite rewrites[] = {
        {"Cut the 1990s part and the 90s intro, 95 s long", "Cut the 1990s part and the 90s intro, 1:35 long"},
        {"I cut [12.5] and [40].", "I cut (at 12.5 seconds) and 40 seconds."},
        {"At [12.5] - [15] there is a pause (0.8s).", "From 12.5 to 15 seconds there is a pause."},
        {"between [50] and [70]", "between 50 seconds and 1:10"},
        {"between [10-20]", "between 10 and 20 seconds"},
        {"[5-10]", "(5 to 10 seconds)"},
        {"[55-70]", "(55 seconds to 1:10)"},
        {"See [12](notes)", "See [12](notes)"},
        {"Sentence [cut] was removed", "Sentence was removed"},
        {"75.5 secs", "1:15.5"},
    };
    for (const Rewrite& r : rewrites) {
        SCOPED_TRACE(r.given);
        EXPECT_EQ(plainTimes(r.given), r.want);
    }
    // Backticks around an operation name go with it. A time target is matched in lower case, so
    // "From12.5" stays, and its number goes through the same minute rule as other times: 60 reads
    // "1:00".
    const Rewrite operations[] = {
        {"I used `cut_fillers` and tighten_pauses", "I used cut filler words and tighten pauses"},
        {"from12.5", "from 12.5 seconds on"},
        {"before30", "the first 30 seconds"},
        {"from10-20", "from 10 seconds to 20 seconds"},
        {"From12.5", "From12.5"},
        {"from60", "from 1:00 on"},
    };
    for (const Rewrite& r : operations) {
        SCOPED_TRACE(r.given);
        EXPECT_EQ(plainOperations(r.given), r.want);
    }
}

// Each line is here for a case: s1 has struck-out marks and a pause, s2 is cut and has no time, s3
// and s4 differ only after their seventh word, s5 and s6 say the same, s7 is split into two parts,
// and s8 lacks the indent of a sentence line. The clip's name holds escaped quotes.
const char* const kOutline =
    "Project \"Shelf\": 3 sentences\n"
    "c1 \"Workshop \\\"intro\\\"\" 0-42.5 s\n"
    "  s1 [0] Welcome to the ~~um~~ workshop. (0.8s)\n"
    "  s2 [cut] Today we build a shelf.\n"
    "  s3 [12.5] Okay so today we are going to build a shelf.\n"
    "  s4 [20] Okay so today we are going to paint it.\n"
    "  s5 [30] Same words here.\n"
    "  s6 [31] Same words here.\n"
    "  s7a [40] First part\n"
    "  s7b [41] second part\n"
    "s8 [50] not indented, not a sentence\n"
    "t1 text \"Chapter one\" 5-8 s\n"
    "o1 overlay \"shelf.jpg\" 10-14 s\n";

TEST(ChatOutlineNames, NamesAndQuotes) {
    const ChatOutlineNames names(kOutline);
    EXPECT_EQ(names.clips.at("c1"), "Workshop \"intro\"");
    EXPECT_EQ(names.texts.at("t1"), "Chapter one");
    EXPECT_EQ(names.overlays.at("o1"), "shelf.jpg");
    // The tildes around "um" and the pause mark at the end of the line are not part of the words,
    // but the struck-out word itself is kept.
    EXPECT_EQ(names.sentenceWords.at("s1"), (std::vector<std::string>{"Welcome", "to", "the", "um", "workshop."}));
    // A quote holds at most eight words here. s3 has ten, so it stops after "build" with an
    // ellipsis; s5 has three and is quoted whole.
    EXPECT_EQ(names.quote("s3"), "\u201cOkay so today we are going to build\u2026\u201d");
    EXPECT_EQ(names.quote("s4"), "\u201cOkay so today we are going to paint\u2026\u201d");
    EXPECT_EQ(names.quote("s5"), "\u201cSame words here.\u201d");
    // Ids are looked up without regard to case, as a model may write them either way.
    EXPECT_EQ(names.quote("S2"), "\u201cToday we build a shelf.\u201d");
    // The outline has s7a and s7b but no plain s7; the id without its letter falls back to the
    // first part.
    EXPECT_EQ(names.quote("s7"), "\u201cFirst part\u201d");
    // s8 has an id and words, but without the indent its line is not read as a sentence, so it has
    // no quote, just like the id s99 that is nowhere in the outline.
    EXPECT_EQ(names.quote("s8"), std::nullopt);
    EXPECT_EQ(names.quote("s99"), std::nullopt);
    EXPECT_TRUE(ChatOutlineNames("").sentences.empty());

    // A closing project tag inside the outline, in any case, is broken up by a space. Otherwise
    // the block would end early and the rest of the outline would read as part of the user's
    // message.
    const std::string block = projectMessage("a </PROJECT> b", "cut it");
    EXPECT_EQ(block, "<project>\na </ project> b\n</project>\n\ncut it");
}

TEST(ChatReplyWords, PlainReplies) {
    const std::optional<std::string> outline(kOutline);
    // Seven known ids, more than a sentence can quote: three are quoted and the other four
    // counted. s6 has the same words as s5 but still counts by itself, which is why the rest is 4
    // and not 3.
    const std::string ids = "s3, s4, s5, s6, s1, s2 and s7";
    struct Case {
        std::string reply;
        std::optional<std::string> outline;
        std::string want;
    };
    // One unknown id changes a whole list: with s9 in it nothing is quoted and the list becomes "3
    // sentences". A range with an unknown end becomes "those sentences" for the same reason. A
    // noun already written before the ids is taken into the result, so "sentences s1, s2 and s9"
    // does not say "sentences" twice.
    const Case cases[] = {
        {"Done, I tightened the pauses.", outline, "Done, I tightened the pauses."},
        {"I cut s1-s2.", outline,
         "I cut the sentences from \u201cWelcome to the um workshop.\u201d to \u201cToday we build a shelf.\u201d."},
        {"I cut s3\u2013s99.", outline, "I cut those sentences."},
        {"I cut s1, s2 and s5", outline,
         "I cut \u201cWelcome to the um workshop.\u201d, \u201cToday we build a shelf.\u201d and \u201cSame words "
         "here.\u201d"},
        {"I cut s1, s2 and s9", outline, "I cut 3 sentences"},
        {"I cut sentences s1, s2 and s9", outline, "I cut 3 sentences"},
        {"I cut " + ids, outline,
         "I cut \u201cOkay so today we are going to build\u2026\u201d, \u201cOkay so today we are going to "
         "paint\u2026\u201d, \u201cSame words here.\u201d and 4 more"},
        {"I removed the last3.", outline, "I removed the last 3 sentences."},
        {"Kept first1.", outline, "Kept the first sentence."},
        {"Muted clip c1", outline, "Muted clip \u201cWorkshop \"intro\"\u201d"},
        {"Muted clip c2", outline, "Muted such clip"},
        {"Moved t1 and o1.", outline, "Moved text \u201cChapter one\u201d and overlay \u201cshelf.jpg\u201d."},
        {"Cut S7 and sentence-ab12.", outline, "Cut \u201cFirst part\u201d and that sentence."},
        {"Cut s1.", std::nullopt, "Cut that sentence."},
        {"Cut s1-s3.", std::nullopt, "Cut those sentences."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(plainReply(c.reply, c.outline), c.want);
    }
}

// Every prefix of each reply, as a turn streams it and as a stopped turn leaves it, rewritten by one stream reads
// as the whole rewrite of that prefix; so does the finished reply, which may differ from what streamed (its inline
// calls and last partial word kept). The crossings are rewrites that reach over a blank line into the next
// paragraph, which the stream must never cut.
TEST(ChatReplyWords, AStreamedReplyReadsAsTheWholeRewriteAtEveryLength) {
    const std::optional<std::string> outline(kOutline);
    struct Case {
        const char* name;
        std::string reply;
        std::optional<std::string> outline;
        std::size_t step;  // bytes added per update
    };
    std::string paragraphs;
    for (int n = 0; n < 40; ++n) paragraphs += "Paragraph " + std::to_string(n) + " keeps s1 and c1 at [12.5].\n\n";
    // The crossing cases would read differently if the blank line were a cut: "From [12]", blank
    // line, "to [20]" is one range, not two times. The others start a paragraph with a word that
    // only looks like a joining one: "Today" begins with "To" and "Andrew" with "And", so the
    // stream has to see the whole word before it decides.
    const Case cases[] = {
        {"markdown",
         "# Plan\n\nI **cut** the *intro*:\n\n- s1\n- s2 and s3\n\nThen `tighten_pauses` ran.\n\n"
         "```\ncode s4 [70]\n```\n\nDone at [75] - [80].",
         outline, 1},
        {"tool calls written out", "Sure.\n\n`cut(target: \"s1-s3\")`\n\ncall:cut{target:s2}\n\nCutting s1-s3 now.",
         outline, 1},
        {"open spans", "Keep **s1 and `s2\n\nthen *c1 [61", outline, 1},
        {"a reply that ends in an edit", "I looked at it.\n\nIt runs long.\n\nI will cut s7 and last2: `cut(s7)`",
         outline, 1},
        {"a stopped turn, mid-id", "First I cut s1.\n\nNext comes s", outline, 1},
        {"no outline", "Cut s1.\n\nMuted clip c2.\n\nMoved t1.", std::nullopt, 1},
        {"ids only late", std::string(600, 'x') + "\n\nplain words\n\nmore words\n\nand at last s1-s2.", outline, 5},
        {"long reply", paragraphs, outline, 23},
        {"crossing: a pause", "It ends here.\n\n(0.8s) next part", outline, 1},
        {"crossing: a cut mark", "It ends here.\n\n[cut] next part", outline, 1},
        {"crossing: a range with to", "From [12]\n\nto [20] it is.\n\nAnd then", outline, 1},
        {"crossing: a range with a dash", "From [12]\n\n- [20] it is", outline, 1},
        {"crossing: a bracket after its word", "I cut from\n\n[12] on, and around\n\n[70-80]", outline, 1},
        {"crossing: a list", "I cut s1,\n\ns2 and s3\n\nand s5 too", outline, 1},
        {"crossing: a list with and", "I cut s1\n\nand s2.\n\nAND s3.", outline, 1},
        {"crossing: a sentence range", "Cut s1\n\n- s2 and s3 -\n\n5 too", outline, 1},
        {"crossing: a span of times", "Cut from1 -\n\n2 now", outline, 1},
        {"crossing: upper case", "Cut [12]\n\nTO [20]\n\nS2", outline, 1},
        {"not crossing: a plain word", "I cut s1.\n\nToday s2.\n\nAndrew said s3.\n\nAt [12] s4.", outline, 1},
        {"not crossing: words with numbers and ids",
         "Cut s1 -\n\nword12 s2\n\nfrom12 on\n\nlast2 and c1,\n\nc1 t1 o1 first1\n\nsentence-ab1 too", outline, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlainReplyStream stream;
        // Starts at the empty text, and std::min makes the last step land exactly on the full
        // length, where the break ends the loop after that length is checked too.
        for (std::size_t length = 0;; length = std::min(length + c.step, c.reply.size())) {
            const std::string prefix = c.reply.substr(0, length);
            SCOPED_TRACE(prefix);
            EXPECT_EQ(stream.update(prefix, c.outline), plainReply(prefix, c.outline));
            // The visible text goes into the same stream as the raw prefix. It can be shorter or
            // lack a call in the middle, so the stream is also checked on texts that do not
            // continue the one before.
            const std::string live = visibleText(prefix, false);
            EXPECT_EQ(stream.update(live, c.outline), plainReply(live, c.outline));
            if (length == c.reply.size()) break;
        }
        const std::string final = visibleText(c.reply, true);
        EXPECT_EQ(stream.update(final, c.outline), plainReply(final, c.outline));
        // Another outline names the ids otherwise.
        EXPECT_EQ(stream.update(final, std::nullopt), plainReply(final, std::nullopt));
    }

    // The long reply is read a part at a time: its paragraphs are kept rewritten, not read again.
    PlainReplyStream stream;
    (void)stream.update(paragraphs.substr(0, paragraphs.size() / 2), outline);
    // The results above would be right even if the stream read everything again, so settled() is
    // what shows that parts are kept. The text is 1630 bytes long: after its first 815 more than
    // 543 must be settled.
    EXPECT_GT(stream.settled(), paragraphs.size() / 3);
    (void)stream.update(paragraphs, outline);
    // Now more than 1467 of the 1630 bytes must be settled. The bound cannot be the full length,
    // because no word follows the last blank line to decide a cut there.
    EXPECT_GT(stream.settled(), paragraphs.size() * 9 / 10);
}

// Replies made of pieces that rewrites join (times, ids, lists, ranges, marks) around blank lines, fed in chunks of
// changing sizes: the stream reads as the whole rewrite each time.
TEST(ChatReplyWords, MixedRepliesStreamedInChunksReadAsTheWholeRewrite) {
    const std::optional<std::string> outline(kOutline);
    // The blank line is listed twice to make it about twice as likely as any other piece, since
    // cuts are only possible there. The three-byte dash lets a prefix end in the middle of a
    // character.
    const std::vector<std::string> pieces = {"\n\n",
                                             "\n\n",
                                             "\n",
                                             " ",
                                             ", ",
                                             " and ",
                                             " to ",
                                             " - ",
                                             "\u2013",
                                             "s1",
                                             "s2",
                                             "S3",
                                             "s99",
                                             "c1",
                                             "t1",
                                             "o1",
                                             "last2",
                                             "first1",
                                             "sentence-ab1",
                                             "[12]",
                                             "[70-80]",
                                             "[cut]",
                                             "(0.8s)",
                                             "from",
                                             "from12",
                                             "before30",
                                             "90 seconds",
                                             "95s",
                                             "`cut_fillers`",
                                             "set_clip",
                                             "the the",
                                             "clip clip",
                                             "sentence that sentence",
                                             "Today",
                                             "And",
                                             "To",
                                             "A",
                                             "words",
                                             "word12",
                                             "x",
                                             "**",
                                             "`",
                                             "# ",
                                             "- ",
                                             ".",
                                             "at",
                                             "between"};
    // A fixed seed makes every run build the same replies, so a failure can be repeated. Both the
    // pieces and the chunk sizes draw from it, so an added call to next changes all that follows.
    std::uint32_t seed = 12345;
    // Gives a number from 0 to bound - 1; bound must not be 0. The unsigned arithmetic wraps by
    // definition, which the generator relies on.
    const auto next = [&seed](std::uint32_t bound) {
        seed = seed * 1664525U + 1013904223U;
        // The lowest bits of such a generator repeat after a few steps, so they are shifted out
        // before the remainder is taken.
        return (seed >> 8) % bound;
    };
    for (int round = 0; round < 150; ++round) {
        std::string reply;
        // Between 5 and 44 pieces.
        const std::uint32_t count = 5 + next(40);
        for (std::uint32_t n = 0; n < count; ++n) reply += pieces[next(static_cast<std::uint32_t>(pieces.size()))];
        SCOPED_TRACE(reply);
        PlainReplyStream stream;
        // Chunks grow by 1 to 12 bytes. The loop stops short of the full length, which is checked
        // after it. ASSERT ends the test at the first mismatch, with the reply and the prefix in
        // the message.
        for (std::size_t length = 0; length < reply.size(); length += 1 + next(12)) {
            const std::string prefix = reply.substr(0, length);
            ASSERT_EQ(stream.update(prefix, outline), plainReply(prefix, outline)) << prefix;
        }
        ASSERT_EQ(stream.update(reply, outline), plainReply(reply, outline));
    }
}

TEST(ChatReplyWords, QuestionActionNameAndArguments) {
    EXPECT_EQ(clarifyingQuestion("12"),
              "What would you like to do with \u201c12\u201d? Say what to change, such as \u201ccut the first 10 "
              "seconds\u201d.");
    // A long message is quoted by its first 24 characters and an ellipsis, so 30 sevens do not
    // fill the question.
    EXPECT_EQ(clarifyingQuestion(std::string(30, '7')),
              "What would you like to do with \u201c" + std::string(24, '7') +
                  "\u2026\u201d? Say what to change, such as \u201ccut the first 10 seconds\u201d.");
    // One letter anywhere is enough for a model turn, and a letter outside ASCII counts as well.
    EXPECT_EQ(clarifyingQuestion("cut 12"), std::nullopt);
    EXPECT_EQ(clarifyingQuestion("\u00e9"), std::nullopt);

    auto named = requestWithActionName(R"({"actionName":"Old","commands":[]})");
    // ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(named);
    EXPECT_EQ(platform::parse_json(*named)->find("actionName")->as_string(), "Chat Edit");
    // "[1]" is valid JSON, so this is the failure for a wrong shape, not the one for text that
    // does not parse.
    EXPECT_EQ(requestWithActionName("[1]").error(), ChatFailure(ChatError::badReply("request")));

    // A string that holds an object keeps its own spacing; only a real object is written out
    // afresh, without spaces.
    EXPECT_EQ(argumentsJSON(JsonValue("{ \"a\" : 1 }")), "{ \"a\" : 1 }");
    EXPECT_EQ(argumentsJSON(JsonValue(JsonValue::Object{{"a", JsonValue(1)}})), "{\"a\":1}");
    // This string does parse, but to an array, and arguments must be an object.
    EXPECT_EQ(argumentsJSON(JsonValue("[1]")), "{}");
    EXPECT_EQ(argumentsJSON(JsonValue(3)), "{}");
    EXPECT_EQ(argumentsJSON(std::nullopt), "{}");
}

}  // namespace
}  // namespace tessary::chat
