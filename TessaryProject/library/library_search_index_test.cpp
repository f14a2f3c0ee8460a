/*
 * Checks the transcript search index from the bottom up: splitting text into tokens, reading
 * dates, cutting transcripts into sentences, choosing sources, then ranking hits and placing them
 * in their source. The helpers build assets and evenly timed transcripts, a test puts them into a
 * project of its own, and the index built from that project is read through its sentences or a
 * search. Results are reduced to short comparable values, in which order counts. The last test
 * sends its project through the real edit core first and is skipped when no path to that library
 * is set.
 */
#include "TessaryProject/library/library_search_index.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/json/json_value.hpp"
#include "project-model/core_session.hpp"
#include "project-model/edit_command.hpp"
#include "project-model/edit_request.hpp"

namespace tessary::project {
namespace {

using model::MediaTime;
using model::TimeRange;

// The result of create is dereferenced unchecked, so pass only values it accepts. Times are exact
// fractions over 1000; a time that is no whole number of milliseconds has to be created directly.
MediaTime index_ms(std::int64_t value) { return *MediaTime::create(value, 1000); }
// Both arguments are positions on the source's timeline, not a start and a length: span(1000,
// 1800) lasts 800 ms.
TimeRange span(std::int64_t start, std::int64_t end) { return {index_ms(start), index_ms(end)}; }

// The default of 60 s outlasts every transcript built here (the longest has 21 words and ends at
// 20.8 s), so trimming to the duration happens only where a test passes a shorter one.
model::Asset video(std::string id, std::int64_t durationMs = 60'000) {
    model::Asset asset;
    asset.id = id;
    asset.name = id + ".mp4";
    asset.kind = "video";
    asset.duration = index_ms(durationMs);
    return asset;
}

// Words one second apart, each 800 ms long, ids "<prefix>1", "<prefix>2", …
model::Transcript spoken(std::string id, std::string assetId, std::vector<std::string> words,
                         std::uint64_t generation = 1, std::string prefix = "w") {
    model::Transcript transcript;
    transcript.id = std::move(id);
    transcript.assetId = std::move(assetId);
    transcript.generation = generation;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Ids count from 1 but times from 0: the third word is "w3" and covers 2000 to 2800 ms.
        // The expected ranges in the tables below follow from this.
        const auto start = static_cast<std::int64_t>(i) * 1000;
        transcript.atoms.push_back({prefix + std::to_string(i + 1), words[i], span(start, start + 800), "word"});
    }
    return transcript;
}

// A sentence without its asset id and tokens, so that the tables stay short. The index stays in,
// because gaps in the numbering are part of what is checked.
struct SentenceView {
    std::int64_t index;
    std::string text;
    TimeRange range;
    friend bool operator==(const SentenceView&, const SentenceView&) = default;
};

// Keeps the index's own order, so comparing the result with a list checks the sequence of
// sentences too.
std::vector<SentenceView> sentencesOf(const LibrarySearchIndex& index) {
    std::vector<SentenceView> views;
    for (const auto& sentence : index.sentences()) views.push_back({sentence.index, sentence.text, sentence.range});
    return views;
}

TEST(LibrarySearchIndex, Tokens) {
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    };
    // Apostrophes vanish before the text is split, so "Don’t" gives one token, while the dash in
    // "stop—now" separates two. The thumbs-up and its skin tone form a single character whose
    // first scalar is neither letter nor digit, so it separates as well.
    const Case cases[] = {
        {"Don’t stop—now!", {"dont", "stop", "now"}},
        {"Café 2024", {"cafe", "2024"}},
        {"...", {}},
        {"", {}},
        {"ＡＢＣ ｄｅｆ１２", {"abc", "def12"}},
        {"it's O'Brien", {"its", "obrien"}},
        {"Straße NAÏVE", {"strasse", "naive"}},
        {"Ⅻ ²", {"ⅻ", "²"}},  // a letter-number and a superscript digit are kept as they are
        {"日本語、テスト", {"日本語", "テスト"}},
        {"ｶﾞｷﾞ", {"カキ"}},  // half-width katakana widen; the voicing mark folds away like any accent
        {"e\u0301tude👍🏽ok", {"etude", "ok"}},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message; the expectation below does not stop the loop, so one
        // run reports every failing row.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LibrarySearchIndex::tokens(c.text), c.tokens);
    }
}

TEST(LibrarySearchIndex, ReadsTheTwoInternetDateFormsStrictly) {
    using namespace std::chrono;
    // The moment that all accepted rows share, apart from their fraction. Offsets are taken off to
    // reach UTC: 12:20:30+02:00 and 05:50:30-04:30 both come to 10:20:30.
    const CaptureDate base = sys_days(2024y / May / 1) + 10h + 20min + 30s;
    struct Case {
        const char* text;
        bool fraction;
        std::optional<CaptureDate> want;
    };
    // Digits beyond the millisecond are cut off, not rounded: .2509 gives 250 ms, not 251. A
    // fraction needs at least one digit, an offset needs its colon, and nothing may follow the
    // zone.
    const Case cases[] = {
        {"2024-05-01T10:20:30Z", false, base},
        {"2024-05-01T10:20:30Z", true, std::nullopt},
        {"2024-05-01T10:20:30.250Z", true, base + 250ms},
        {"2024-05-01T10:20:30.250Z", false, std::nullopt},
        {"2024-05-01T10:20:30.2509Z", true, base + 250ms},
        {"2024-05-01T12:20:30+02:00", false, base},
        {"2024-05-01T05:50:30-04:30", false, base},
        {"2024-05-01T10:20:30", false, std::nullopt},
        {"2024-05-01 10:20:30Z", false, std::nullopt},
        {"2024-02-30T10:20:30Z", false, std::nullopt},
        {"2024-05-01T24:00:00Z", false, std::nullopt},
        {"2024-05-01T10:20:30.Z", true, std::nullopt},
        {"2024-05-01T10:20:30+0200", false, std::nullopt},
        {"2024-05-01T10:20:30Zjunk", false, std::nullopt},
        {"2024-5-01T10:20:30Z", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(readInternetDate(c.text, c.fraction), c.want);
    }
}

TEST(LibrarySearchIndex, CaptureDatesComeFromTheAnalysisCreationDate) {
    const auto item = [](std::string id, std::optional<std::string> iso) {
        LibraryItem row;
        row.asset = video(id);
        row.state = "ready";
        row.analysis.emplace();
        row.analysis->metadata.creationDate.emplace();
        // Deliberately no date, so the dates expected below can only have come from the ISO field.
        row.analysis->metadata.creationDate->value.rawValue = "raw";
        row.analysis->metadata.creationDate->value.iso8601UTC = std::move(iso);
        return row;
    };
    // Has no analysis at all, which must be passed over like a missing or unreadable date.
    LibraryItem noAnalysis;
    noAnalysis.asset = video("none");
    // Six items leave two entries: "c" has no date, "d" an unreadable one, "none" no analysis, and
    // the second "a" overwrites the first. "b" shows that the form with a fraction is tried as
    // well.
    const auto dates = LibrarySearchIndex::captureDates(
        {item("a", "2024-05-01T10:20:30Z"), item("b", "2024-05-01T10:20:30.250Z"), item("c", std::nullopt),
         item("d", "yesterday"), noAnalysis, item("a", "2025-01-01T00:00:00Z")});
    using namespace std::chrono;
    EXPECT_EQ(dates.size(), 2u);
    EXPECT_EQ(dates.at("a"), CaptureDate(sys_days(2025y / January / 1)));
    EXPECT_EQ(dates.at("b"), CaptureDate(sys_days(2024y / May / 1) + 10h + 20min + 30s + 250ms));
}

TEST(LibrarySearchIndex, CutsTranscriptsIntoSentencesWithCorrections) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::vector<model::Correction> corrections;
        std::int64_t durationMs;
        std::vector<SentenceView> want;
    };
    // Boundaries come from the words as transcribed, before corrections. In "One two. Three four."
    // the correction of w2 and w3 joins the sentence of w2, which then runs to the end of w3 at
    // 2800 ms, and "four." keeps number 1. An abbreviation such as "Mr." ends a sentence like any
    // other word with a full stop, whereas a closing quote without such a mark before it, as in
    // "said”", does not.
    const Case cases[] = {
        {"boundaries",
         {"Hello", "there.", "Bye"},
         {},
         60'000,
         {{0, "Hello there.", span(0, 1800)}, {1, "Bye", span(2000, 2800)}}},
        {"a correction keeps the boundary of the word it replaces",
         {"Hello", "there.", "Bye"},
         {{"c1", "t1", {"w2"}, "everyone"}},
         60'000,
         {{0, "Hello everyone", span(0, 1800)}, {1, "Bye", span(2000, 2800)}}},
        {"a correction across a boundary belongs to its first word's sentence",
         {"One", "two.", "Three", "four."},
         {{"c1", "t1", {"w2", "w3"}, " 2 3 "}},
         60'000,
         {{0, "One 2 3", span(0, 2800)}, {1, "four.", span(3000, 3800)}}},
        {"a sentence emptied by corrections is dropped and its number skipped",
         {"Gone.", "Here", "now."},
         {{"c1", "t1", {"w1"}, ""}},
         60'000,
         {{1, "Here now.", span(1000, 2800)}}},
        {"the first correction of a head and of an atom wins; a later head keeps its text",
         {"a", "b", "c"},
         {{"c1", "t1", {"w1", "w2"}, "first"}, {"c2", "t1", {"w1"}, "second"}, {"c3", "t1", {"w2", "w3"}, "x"}},
         60'000,
         {{0, "first x", span(0, 2800)}}},
        {"corrections of other transcripts and empty ones are ignored",
         {"a", "b"},
         {{"c1", "t9", {"w1"}, "other"}, {"c2", "t1", {}, "none"}},
         60'000,
         {{0, "a b", span(0, 1800)}}},
        {"closing quotes and brackets are looked through",
         {"Mr.", "said”", "done.”", "ok)", "(yes!)", "end…"},
         {},
         60'000,
         {{0, "Mr.", span(0, 800)},
          {1, "said” done.”", span(1000, 2800)},
          {2, "ok) (yes!)", span(3000, 4800)},
          {3, "end…", span(5000, 5800)}}},
        {"cut back to the duration, dropped at or after it",
         {"one.", "two.", "three."},
         {},
         1500,
         {{0, "one.", span(0, 800)}, {1, "two.", span(1000, 1500)}}},
        {"punctuation alone has no tokens", {"—", "...", "ok"}, {}, 60'000, {{1, "ok", span(2000, 2800)}}},
        {"no tokens, no sentence", {"—", "…"}, {}, 60'000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model::Project project;
        project.assets = {video("A1", c.durationMs)};
        // The id "t1" ties the transcript to the corrections in the table; the one made for "t9"
        // must therefore have no effect.
        project.transcripts = {spoken("t1", "A1", c.words)};
        project.corrections = c.corrections;
        EXPECT_EQ(sentencesOf(LibrarySearchIndex(project)), c.want);
    }
}

TEST(LibrarySearchIndex, PausesAreIgnoredAndWordsAreTrimmed) {
    model::Project project;
    project.assets = {video("A1")};
    model::Transcript transcript = spoken("t1", "A1", {"  Hello\n", "world.", "\tNext "});
    // Fills the gap between the first two words with an atom that has no text. If it were joined
    // in like a word, "Hello world." would get a second space.
    transcript.atoms.insert(transcript.atoms.begin() + 1, {"p1", "", span(800, 1000), "pause"});
    project.transcripts = {transcript};
    EXPECT_EQ(sentencesOf(LibrarySearchIndex(project)),
              (std::vector<SentenceView>{{0, "Hello world.", span(0, 1800)}, {1, "Next", span(2000, 2800)}}));
}

TEST(LibrarySearchIndex, ChoosesSourcesAndTranscripts) {
    model::Project project;
    model::Asset audio = video("audio");
    audio.kind = "audio";
    model::Asset still = video("still");
    still.kind = "image";
    model::Asset fisheye = video("fisheye");
    // This projection is refused although the asset's kind is "video"; the equirectangular one
    // below is accepted, so the projection's value decides, not its mere presence.
    fisheye.projection = "insta360_dual_fisheye";
    model::Asset sphere = video("sphere");
    sphere.projection = "equirectangular";
    project.assets = {audio, still, fisheye, sphere, video("A1"), video("A2"), video("untranscribed")};
    project.assetTitles = std::map<std::string, std::string>{{"A1", " Interview "}};
    // The excluded assets get transcripts too, so their absence from the index can only be due to
    // their kind or projection.
    for (const char* id : {"audio", "still", "fisheye", "sphere"})
        project.transcripts.push_back(spoken(std::string("t-") + id, id, {"words"}));
    // Generations arrive as 2, 3, 1, so taking either the first or the last transcript of the
    // asset would give the wrong text.
    project.transcripts.push_back(spoken("old", "A1", {"old"}, 2));
    project.transcripts.push_back(spoken("new", "A1", {"new"}, 3));
    project.transcripts.push_back(spoken("older", "A1", {"older"}, 1));
    // Two transcripts of equal generation: the one listed first is kept.
    project.transcripts.push_back(spoken("first", "A2", {"first"}, 5));
    project.transcripts.push_back(spoken("same", "A2", {"same"}, 5));

    const LibrarySearchIndex index(project);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& sentence : index.sentences()) got.emplace_back(sentence.assetId, sentence.text);
    EXPECT_EQ(got,
              (std::vector<std::pair<std::string, std::string>>{{"sphere", "words"}, {"A1", "new"}, {"A2", "first"}}));
    EXPECT_EQ(index.names().size(), 3u);
    // The title is used with its surrounding spaces trimmed. An asset without a title, like A2
    // below, shows no file extension.
    EXPECT_EQ(index.names().at("A1"), "Interview");
    EXPECT_EQ(index.names().at("A2"), "A2");
    // Positions count the whole asset list, left-out assets included: audio, still and fisheye
    // take 0 to 2, sphere 3, A1 4 and A2 5.
    EXPECT_EQ(index.recency().at("A2").order, 5);
    EXPECT_FALSE(index.recency().contains("fisheye"));
    EXPECT_FALSE(index.durations().contains("audio"));
    // A video without a transcript gets no entry either, which is why only three names are
    // expected above.
    EXPECT_FALSE(index.recency().contains("untranscribed"));
}

// An id is the asset id, "#" and the sentence number, such as "A1#0". The order of the hits is
// kept, so comparisons check the ranking as well as the matches.
std::vector<std::string> hitIds(const std::vector<LibrarySearchHit>& hits) {
    std::vector<std::string> ids;
    for (const auto& hit : hits) ids.push_back(hit.id());
    return ids;
}

TEST(LibrarySearchIndex, FindsAndRanksByPrefixWords) {
    model::Project project;
    project.assets = {video("A1")};
    project.transcripts = {spoken("t1", "A1", {"We",    "flew", "to",      "New",   "York.",  // 0: phrase
                                               "York,", "New",  "Jersey.",                    // 1: reversed, score 1
                                               "new",   "and",  "york.",                      // 2: score 2
                                               "Stop",  "it.",  "Stopped", "here.", "the",   "theory.",  // 3 4 5
                                               "the",   "end.", "nonstop", "tops."})};                   // 6 7
    const LibrarySearchIndex index(project);
    struct Case {
        const char* query;
        std::int64_t limit;
        std::vector<std::string> ids;
    };
    // Word order matters for rank, not for matching: "York NEW" is a phrase in sentence 1 and so
    // puts it ahead of sentence 0, and the sentence with a word in between comes last both times.
    // Matching works from the start of a word, so "top" finds "tops" but neither "Stop" nor
    // "nonstop". "the the" also finds "the end.", where one word answers both query words.
    const Case cases[] = {
        {"new york", 10, {"A1#0", "A1#1", "A1#2"}},
        {"York NEW", 10, {"A1#1", "A1#0", "A1#2"}},
        {"sto", 10, {"A1#3", "A1#4"}},
        {"top", 10, {"A1#7"}},
        {"the the", 10, {"A1#5", "A1#6"}},
        {"n y", 10, {"A1#0", "A1#1", "A1#2"}},
        {"ab abc", 10, {}},
        {"new york", 2, {"A1#0", "A1#1"}},
        {"new york", 0, {}},
        {"new york", -1, {}},
        {"", 10, {}},
        {"?!…", 10, {}},
        {"Ｎｅｗ Yórk", 1, {"A1#0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(hitIds(index.search(c.query, c.limit)), c.ids);
    }
}

TEST(LibrarySearchIndex, OneTokenCanServeSeveralQueryTokens) {
    model::Project project;
    project.assets = {video("A1")};
    project.transcripts = {spoken("t1", "A1", {"abcd", "x."})};
    // Both query words begin "abcd". A matcher that used up a spoken word for each query word
    // would find nothing here.
    const auto hits = LibrarySearchIndex(project).search("ab abc", 5);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].text, "abcd x.");
}

TEST(LibrarySearchIndex, TiesGoToTheLaterCapturedThenTheLaterListedSource) {
    using namespace std::chrono;
    model::Project project;
    // The list order settles ties that dates cannot: "old" is at 0 and "same" at 4 with an equal
    // date, while the undated sources stand at 1 and 3.
    project.assets = {video("old"), video("undated1"), video("new"), video("undated2"), video("same")};
    for (const auto& asset : project.assets)
        project.transcripts.push_back(spoken("t-" + asset.id, asset.id, {"alpha.", "alpha."}));
    const std::unordered_map<std::string, CaptureDate> dates = {{"old", sys_days(2020y / January / 1)},
                                                                {"new", sys_days(2024y / January / 1)},
                                                                {"same", sys_days(2020y / January / 1)}};
    // Every sentence scores 0, so only the tie rules order them: 2024 before 2020, then "same"
    // before "old" as the later listed, then the undated sources, again later listed first. Within
    // a source, sentence 0 precedes sentence 1.
    EXPECT_EQ(hitIds(LibrarySearchIndex(project, dates).search("alpha", 20)),
              (std::vector<std::string>{"new#0", "new#1", "same#0", "same#1", "old#0", "old#1", "undated2#0",
                                        "undated2#1", "undated1#0", "undated1#1"}));
    // Without dates only the list position is left, so the last asset leads; the limit of 3 then
    // cuts between the two sentences of "undated2".
    EXPECT_EQ(hitIds(LibrarySearchIndex(project).search("alpha", 3)),
              (std::vector<std::string>{"same#0", "same#1", "undated2#0"}));
}

TEST(LibrarySearchIndex, PlacementsAddTheHandleInsideTheSource) {
    EXPECT_EQ(LibrarySearchIndex::handle, *MediaTime::create(3, 20));
    model::Project project;
    // Ends 50 ms after the last word, less than the 150 ms handle, so that the upper bound comes
    // into play.
    project.assets = {video("A1", 2850)};
    model::Transcript transcript;
    transcript.id = "t1";
    transcript.assetId = "A1";
    transcript.atoms = {{"w1", "early.", span(100, 900), "word"},
                        {"w2", "middle.", span(1000, 1500), "word"},
                        {"w3", "late.", span(2000, 2800), "word"}};
    project.transcripts = {transcript};
    project.assetTitles = std::map<std::string, std::string>{{"A1", "Talk"}};
    // Each word occurs, but in a different sentence; a hit needs all of them in one.
    const auto hits = LibrarySearchIndex(project).search("early middle late", 5);
    EXPECT_TRUE(hits.empty());
    const LibrarySearchIndex index(project);
    struct Case {
        const char* query;
        TimeRange placement;
    };
    // With 150 ms on each side, "early" would start at -50 ms and is held at 0, and "late" would
    // end at 2950 ms and is held at the duration, 2850. "middle" gets its full margins even though
    // they reach into the sentence before it, whose placement ends at 1050.
    const Case cases[] = {{"early", span(0, 1050)}, {"middle", span(850, 1650)}, {"late", span(1850, 2850)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const auto found = index.search(c.query, 1);
        // Must stop the test when nothing is found, since the first hit is read next.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].placement, c.placement);
        EXPECT_EQ(found[0].sourceName, "Talk");
    }
    // Exact thirds stay exact: a sentence from 1/3 s ends its placement at 1/3 + 3/20 s.
    transcript.atoms = {{"w1", "third", {*MediaTime::create(1, 3), *MediaTime::create(2, 3)}, "word"}};
    // The project holds its own copy of the transcript, so changed atoms have to be assigned again
    // and a new index built.
    project.transcripts = {transcript};
    const auto thirds = LibrarySearchIndex(project).search("third", 1);
    ASSERT_EQ(thirds.size(), 1u);
    // In sixtieths of a second: 20/60 - 9/60 = 11/60 and 40/60 + 9/60 = 49/60. Rounding to
    // milliseconds anywhere on the way would break this equality.
    EXPECT_EQ(thirds[0].placement, (TimeRange{*MediaTime::create(11, 60), *MediaTime::create(49, 60)}));
}

// The index reads what the edit core writes: a transcript attached and a word corrected through the real core,
// then its snapshot searched.
TEST(LibrarySearchIndex, SearchesTheEditCoresSnapshot) {
    const char* core = std::getenv("TESSARY_TEST_CORE_LIBRARY");
    if (core == nullptr) GTEST_SKIP() << "the edit core is not built";
    auto session = model::CoreSession::create(std::nullopt, std::filesystem::path(core));
    ASSERT_TRUE(session) << session.error().message;
    const std::string hash(64, 'a');
    model::Asset asset = video("A1", 10'000);
    asset.locator = {"external", "/media/A1.mp4"};
    asset.width = 640;
    asset.height = 360;
    asset.hasAudio = true;
    asset.contentHash = hash;
    model::Transcript transcript = spoken("t1", "A1", {"Hello", "there.", "Bye", "now."});
    transcript.contentHash = hash;
    transcript.engine = "test";
    transcript.model = "test";
    transcript.boundaryPolicy = "word";
    transcript.language = "en";
    model::Project project = session->snapshot().value().project;
    // Gives each request an id of its own, "search-1" to "search-3".
    int step = 0;
    // Metadata and authored edits go in requests of their own, as the editor sends them.
    for (const model::CommandDictionary& command :
         {model::to_command(model::commands::Append{asset, "c1", "o1", std::nullopt, std::nullopt}),
          model::to_command(model::commands::AttachTranscript{transcript}),
          model::to_command(model::commands::CorrectWords{"o1", {"w2"}, "everyone"})}) {
        // Carries the revision of the project as the previous step left it, so the snapshot has to
        // be taken over at the end of each round before the next request is built.
        const model::EditRequest request{project.id, project.revision, "search-" + std::to_string(++step),
                                         {command},  std::nullopt,     std::nullopt};
        auto after =
            session->apply(platform::write_json(model::to_json(request), platform::JsonStyle::compact).value());
        ASSERT_TRUE(after) << after.error().message;
        project = after->project;
    }
    // Confirms that the correction arrived in the snapshot, so that a failure further down points
    // to the index and not to the edit.
    ASSERT_EQ(project.corrections.size(), 1u);

    const LibrarySearchIndex index(project);
    EXPECT_EQ(sentencesOf(index),
              (std::vector<SentenceView>{{0, "Hello everyone", span(0, 1800)}, {1, "Bye now.", span(2000, 3800)}}));
    // The index holds the corrected wording only: "every" begins "everyone", while the replaced
    // "there." can no longer be found.
    EXPECT_EQ(hitIds(index.search("every", 5)), (std::vector<std::string>{"A1#0"}));
    EXPECT_TRUE(index.search("there", 5).empty());
}

}  // namespace
}  // namespace tessary::project
