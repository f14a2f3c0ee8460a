/*
 * Runs the target word readers over tables of cases, where a row pairs a word with the value
 * wanted or with the refusal expected. In the tables with messages, a row that expects a refusal
 * compares the whole sentence, so rewording one in a reader means changing it here too. The
 * sentence cases go through both overloads of the reader, one given a list and one given clips,
 * which must agree. SCOPED_TRACE puts the row's word into a failure report, since the rows of a
 * table share the same assertions.
 */
#include "editcore/agent/targets/target_words.hpp"

#include <gtest/gtest.h>

namespace tessary::agent::targets {
namespace {

view::ViewSentence sentence(std::string alias, std::string id) {
    view::ViewSentence s;
    s.alias = std::move(alias);
    s.sentence_id = std::move(id);
    return s;
}

TEST(TargetWords, SentenceIds) {
    // The order matters: s3a and s3b stand before s3, so a reader that took the first prefix match
    // would answer 1 for "S3" instead of 3. An exact alias has to win over an earlier prefix
    // match.
    const std::vector<view::ViewSentence> list{sentence("s1", "sentence-aa"), sentence("s3a", "sentence-bb"),
                                               sentence("s3b", "sentence-cc"), sentence("s3", "sentence-dd")};
    std::vector<const view::ViewSentence*> sentences;
    // The pointers refer into `list`, which must therefore stay alive and unmoved while
    // `sentences` is used.
    for (const auto& s : list) sentences.push_back(&s);
    struct Case {
        const char* word;
        std::optional<std::size_t> index;
        const char* message;
    };
    // The "s1 to s4" in the refusals follows the number of sentences, four, and not the last
    // alias, which is s3.
    const Case cases[] = {
        {"S3", 3, ""},
        {"'s3'", 3, ""},
        {" 3 ", 3, ""},
        {"sentence-cc", 2, ""},
        {"s1", 0, ""},
        {"sentence-zz", std::nullopt, "No sentence sentence-zz in this view. Run tessary view again for current ids."},
        {"", std::nullopt, "No sentence . Sentences are s1 to s4."},
        {"s9", std::nullopt, "No sentence s9. Sentences are s1 to s4."},
    };
    // The same sentences in clips, read without a list: some clips hold none, s3 lies in the last, two clips apart
    // from the s3a it also matches.
    std::vector<view::ViewClip> clips(6);
    clips[1].sentences = {list[0], list[1]};
    clips[3].sentences = {list[2]};
    clips[5].sentences = {list[3]};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        auto found = parse_sentence_id(sentences, c.word);
        auto in_clips = parse_sentence_id(clips, c.word);
        // Tests whether an index is present, not its value: "s1" expects index 0 and still belongs
        // in this branch.
        if (c.index) {
            ASSERT_TRUE(found.has_value()) << found.error();
            EXPECT_EQ(*found, *c.index);
            ASSERT_TRUE(in_clips.has_value()) << in_clips.error();
            // The clips hold copies of the sentences, so the one found is compared by id; its
            // address differs from that in `list`.
            EXPECT_EQ((*in_clips)->sentence_id, list[*c.index].sentence_id);
        } else {
            ASSERT_FALSE(found.has_value());
            EXPECT_EQ(found.error(), c.message);
            ASSERT_FALSE(in_clips.has_value());
            EXPECT_EQ(in_clips.error(), c.message);
        }
    }
    // The answer is an index into the list passed in: s3a is 0 here, though it is 1 in `list`.
    const std::vector<const view::ViewSentence*> divided{&list[1], &list[2]};
    EXPECT_EQ(parse_sentence_id(divided, "3"), 0u) << "3 finds s3a when there is no s3";
    clips[5].sentences.clear();
    ASSERT_TRUE(parse_sentence_id(clips, "3").has_value());
    EXPECT_EQ((*parse_sentence_id(clips, "3"))->sentence_id, "sentence-bb") << "3 finds s3a when there is no s3";
    // The vector type is spelled out because a bare {} would fit both overloads.
    EXPECT_FALSE(parse_sentence_id(std::vector<view::ViewClip>{}, "s1").has_value());
}

TEST(TargetWords, FirstAndLast) {
    struct Case {
        const char* word;
        // An empty `want` with an empty message means "not this form": the read succeeds but holds
        // no value, as for "firs". "lastly" begins with the whole keyword, so it is refused with a
        // message instead.
        std::optional<FirstLast> want;
        const char* message;
    };
    const Case cases[] = {
        {"last", FirstLast{true, 1}, ""},
        {" First ", FirstLast{false, 1}, ""},
        {"first 3", FirstLast{false, 3}, ""},
        {"first-3", FirstLast{false, 3}, ""},
        {"last_2", FirstLast{true, 2}, ""},
        {"firs", std::nullopt, ""},
        {"lasx", std::nullopt, ""},
        {"s3", std::nullopt, ""},
        {"last0", std::nullopt, "last0 names no sentences; use last1 or more"},
        {"last-", std::nullopt, "Write lastN with a count, such as \"last2\""},
        {"lastly", std::nullopt, "lastly is not a target; write lastN with a count, such as \"last2\""},
        {"first99999999999999999999", std::nullopt, "first99999999999999999999 is too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        auto read = parse_first_last(c.word);
        if (*c.message) {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), c.message);
        } else {
            ASSERT_TRUE(read.has_value()) << read.error();
            EXPECT_EQ(*read, c.want);
        }
    }
    const std::vector<view::SentenceKey> live{{"o", 0}, {"o", 1}, {"o", 2}};
    // The last two come back in video order, 1 then 2, not counted backwards from the end.
    EXPECT_EQ(first_last_ids(live, true, 2), (std::vector<view::SentenceKey>{{"o", 1}, {"o", 2}}));
    // Asking for more than there are is refused, not cut down to the three available.
    EXPECT_EQ(first_last_ids(live, false, 4).error(), "first4 needs 4 sentences in the video, but it has 3");
}

TEST(TargetWords, Seconds) {
    struct Case {
        const char* text;
        std::optional<double> want;
    };
    // Minutes count 60 seconds each, so "2:05.5" is 2 * 60 + 5.5 = 125.5. The part after the colon
    // must stay below 60, and "1e400" is refused because it exceeds the range of a double.
    const Case cases[] = {{"12", 12},
                          {"12s", 12},
                          {"12 sec", 12},
                          {"12 seconds", 12},
                          {"12 second", std::nullopt},
                          {"5 secs", std::nullopt},
                          {"1:30", 90},
                          {"2:05.5", 125.5},
                          {"+1:00", 60},
                          {"1:60", std::nullopt},
                          {"-5", std::nullopt},
                          {"5e1", 50},
                          {":30", std::nullopt},
                          {"1:-3", std::nullopt},
                          {"", std::nullopt},
                          {".5", std::nullopt},
                          {"1e400", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_seconds(c.text), c.want);
    }
}

TEST(TargetWords, TimeTargets) {
    struct Case {
        std::string word;
        std::optional<TimeTarget> want;
        std::string message;
    };
    const Case cases[] = {
        {"12-18", Range{12, 18}, ""},
        {"12\u201318", Range{12, 18}, ""},
        {"after 30", From{30}, ""},
        {"from:30", From{30}, ""},
        {"From 30 to 60", Range{30, 60}, ""},
        {"from 1:00-1:30", Range{60, 90}, ""},
        {"before30", Before{30}, ""},
        {"30", std::nullopt, ""},
        {"12-x", std::nullopt, ""},
        {"s3", std::nullopt, ""},
        {"18-12", std::nullopt, "from18-12 ends before it starts; write the earlier time first"},
        {"from 7.25-7.25", std::nullopt, "from7.3-7.3 ends before it starts; write the earlier time first"},
        {"before0", std::nullopt, "before0 names no sentences; use a time after the start"},
        {"before 0s", std::nullopt, "before0 names no sentences; use a time after the start"},
        {"before", std::nullopt,
         "before is not a target; write before and a time in seconds of the edited video, such as \"before30\""},
        {"from soon", std::nullopt,
         "from soon is not a target; write from and a time in seconds of the edited video, such as \"from60\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        auto read = parse_time_target(c.word);
        if (!c.message.empty()) {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), c.message);
        } else {
            ASSERT_TRUE(read.has_value()) << read.error();
            EXPECT_EQ(*read, c.want);
        }
    }
    // "before0" is dropped just like "junk": the message parse_time_target gives for it does not
    // reach the caller.
    EXPECT_EQ(time_pieces("from10-20, junk, before5, before0"), (std::vector<TimeTarget>{Range{10, 20}, Before{5}}));
}

TEST(TargetWords, ClipsAndPositions) {
    std::vector<view::ViewClip> clips(2);
    clips[0].alias = "c1";
    clips[1].alias = "c2";
    EXPECT_EQ(*find_clip(clips, "c2"), &clips[1]);
    // Clip aliases are matched with their case, unlike sentence aliases, where S3 finds s3.
    EXPECT_EQ(find_clip(clips, "C2").error(), "No clip C2; clips are c1, c2");
    EXPECT_EQ(find_clip({}, "c1").error(), "No clip c1; clips are ");
    EXPECT_EQ(text::parse_position("Top "), 0.2);
    EXPECT_EQ(text::parse_position("centre"), 0.5);
    EXPECT_EQ(text::parse_position("BOTTOM"), 0.7);
    EXPECT_EQ(text::parse_position("upper").error(), "position must be top, center or bottom, not upper");
}

}  // namespace
}  // namespace tessary::agent::targets
