/*
 * Checks the read-only queries over a project: asset and transcript lookup, pause atoms, kept
 * ranges, durations and clip colours. Each test builds a small project or transcript list from the
 * shared builders, then bends it step by step, so later expectations depend on the earlier
 * changes. Where a query exists both as a walk over the list and through TranscriptIndex, both
 * forms are held to the same answers.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "editcore/core/model/durations.hpp"
#include "editcore/core/model/project.hpp"
#include "editcore/core/model/test_project.hpp"
#include "editcore/core/model/transcript_index.hpp"

namespace tessary::timeline {
namespace {

using namespace testing;

TEST(TimelineQueries, AssetLookup) {
    Project project = empty_project();
    project.assets = {video_asset("a"), video_asset("b")};
    // Compares addresses: the result points into the project's own asset list, so it is good only
    // while that list is not reallocated.
    EXPECT_EQ(project.asset("b").value(), &project.assets[1]);
    // Ids match exactly, so "B" does not find "b", and the message repeats the id as it was asked
    // for.
    EXPECT_EQ(project.asset("B").error(), (CoreError{"unknown_asset", "Unknown asset: B"}));
}

TEST(TimelineQueries, CurrentTranscriptHasTheGreatestGeneration) {
    // The greatest generation for "a" stands between lower ones, so neither the first nor the last
    // entry would do. Generation 9 belongs to "b" and must not win for "a".
    std::vector<Transcript> transcripts{transcript("g1", "a", 1, {}), transcript("g3", "a", 3, {}),
                                        transcript("other", "b", 9, {}), transcript("g2", "a", 2, {})};
    const CoreError stale{"stale_transcript", "Edit refers to a missing or superseded transcript"};
    TranscriptIndex index(transcripts);
    EXPECT_EQ(current_transcript_of(transcripts, "a")->id, "g3");
    EXPECT_EQ(index.current("a")->id, "g3");
    EXPECT_EQ(current_transcript_of(transcripts, "none"), nullptr);
    EXPECT_EQ(require_current_transcript(transcripts, "a", "g3").value()->id, "g3");
    // A superseded transcript and an asset with no transcript at all give the same error.
    EXPECT_EQ(require_current_transcript(transcripts, "a", "g2").error(), stale);
    EXPECT_EQ(index.require_current("a", "g2").error(), stale);
    EXPECT_EQ(require_current_transcript(transcripts, "none", "g2").error(), stale);

    // A tie (invalid, but defined): the later one wins.
    transcripts.push_back(transcript("g3-again", "a", 3, {}));
    EXPECT_EQ(current_transcript_of(transcripts, "a")->id, "g3-again");
    // The push_back above may have moved the transcripts, so a new index is built and the earlier
    // one is not asked again.
    EXPECT_EQ(TranscriptIndex(transcripts).current("a")->id, "g3-again");

    // An index of some assets answers for them as the whole index does, and knows no other.
    const std::string_view only_a[] = {"a"};
    const TranscriptIndex of_a(transcripts, only_a);
    EXPECT_EQ(of_a.current("a")->id, "g3-again");
    EXPECT_EQ(of_a.current("b"), nullptr);
    // The full index does find a transcript for "b", so the null above comes from the restriction
    // to "a".
    EXPECT_EQ(TranscriptIndex(transcripts).current("b")->id, "other");
}

TEST(TimelineQueries, FindPauseAtom) {
    // "dup" names a word first and a pause second: the pause is still found.
    std::vector<Transcript> transcripts{
        transcript("t", "a", 1,
                   {word("w", span(0, 1)), pause("p", span(1, 2)), word("dup", span(2, 3)), pause("dup", span(3, 4))})};
    const CoreError unknown{"unknown_pause", "Pause atom does not exist in this clip's current transcript"};
    TranscriptIndex index(transcripts);
    // Runs the same expectations first on the plain list, then on the index.
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "index" : "list");
        auto find = [&](std::string_view transcript_id, std::string_view atom_id) {
            return indexed ? index.find_pause_atom("a", transcript_id, atom_id)
                           : find_pause_atom(transcripts, "a", transcript_id, atom_id);
        };
        EXPECT_EQ(find("t", "p").value(), &transcripts[0].atoms[1]);
        EXPECT_EQ(find("t", "dup").value(), &transcripts[0].atoms[3]);
        // The id exists but names a word, which is reported just like an id that is not there.
        EXPECT_EQ(find("t", "w").error(), unknown);
        EXPECT_EQ(find("t", "missing").error(), unknown);
        // "p" is a real pause, so the transcript id alone causes this error.
        EXPECT_EQ(find("old", "p").error().code, "stale_transcript");
    }
}

// The index finds an atom id's first position in each transcript as a walk of its atoms does: ids held by several
// atoms, ids of no atom, and the same id in two transcripts, whose tables stay apart.
TEST(TimelineQueries, AtomPositionIsTheFirstAtomOfTheId) {
    std::vector<Atom> repeating;
    std::vector<Atom> distinct;
    for (int i = 0; i < 300; ++i) {
        // Ids repeat every 97 atoms: w0 stands at positions 0, 97, 194 and 291, and only 0 is the
        // right answer. Every fifth atom is a pause, so one id can be held by both kinds.
        const std::string id = "w" + std::to_string(i % 97);
        repeating.push_back(i % 5 == 0 ? pause(id, span(i, i + 1)) : word(id, span(i, i + 1)));
        // The ids run backwards here, so the same id has different positions in the two
        // transcripts: w5 is at 5 in the first and at 294 in this one.
        distinct.push_back(word("w" + std::to_string(299 - i), span(i, i + 1)));
    }
    const std::vector<Transcript> transcripts{transcript("t1", "a", 1, repeating), transcript("t2", "b", 1, distinct)};
    const TranscriptIndex index(transcripts);
    for (const Transcript& transcript : transcripts) {
        SCOPED_TRACE(std::string(transcript.id));
        // Goes past the ids of both lists: w97 and up are missing from the first, w300 and up from
        // the second.
        for (int n = 0; n < 320; ++n) {
            const std::string id = "w" + std::to_string(n);
            std::optional<std::size_t> first;
            // The reference answer is a plain walk that stops at the first match and stays empty
            // when there is none.
            for (std::size_t i = 0; i < transcript.atoms.size() && !first; ++i) {
                if (transcript.atoms[i].id == id) first = i;
            }
            EXPECT_EQ(index.atom_position(transcript, id), first) << id;
        }
    }
}

TEST(TimelineQueries, KeptRanges) {
    Project project = empty_project();
    project.assets = {video_asset("a")};
    project.transcripts = {
        transcript("t", "a", 1,
                   {word("w1", span(0, 4)), word("w2", span(4, 6)), pause("p", span(6, 8)), word("w3", span(8, 10))})};
    MainSegment segment = clip("c", "a", span(0, 10));
    EXPECT_EQ(segment.kept_ranges(project.transcripts).value(), std::vector<time::TimeRange>{span(0, 10)});

    // The omission removes 0 to 4. The pause spans 6 to 8 and its edit keeps 6 to 7, so 7 to 8
    // goes too. What is left is 4 to 7 and 8 to 10, 3 + 2 = 5 seconds.
    segment.omissions = {Omission{"o", span(0, 4), "t", {"w1"}}};
    segment.pauses = {PauseEdit{"t", "p", span(6, 7)}};
    const std::vector<time::TimeRange> want{span(4, 7), span(8, 10)};
    EXPECT_EQ(segment.kept_ranges(project.transcripts).value(), want);
    EXPECT_EQ(segment.kept_ranges(TranscriptIndex(project.transcripts)).value(), want);
    EXPECT_EQ(time::kept_duration(segment, project).value(), at(5));

    // A removed stretch reaching outside the clip's source is cut at its bounds; overlapping ones merge.
    segment.source = span(2, 9);
    segment.original_source = span(0, 10);
    segment.omissions.push_back(Omission{"o2", span(5, 6), "t", {"w2"}});
    // In halves, this is 2.5 to 5.5. With 0 to 4 cut to 2 to 4, and 5 to 6 from o2, the removals
    // join into 2 to 6; the pause still loses 7 to 8, leaving 6 to 7 and 8 to 9.
    segment.omissions.push_back(Omission{"o3", span(5, 11, 2), "t", {"w2"}});
    EXPECT_EQ(segment.kept_ranges(project.transcripts).value(), (std::vector<time::TimeRange>{span(6, 7), span(8, 9)}));

    // w3 is a word, so an edit that treats it as a pause makes the whole query fail instead of
    // being skipped.
    segment.pauses = {PauseEdit{"t", "w3", span(8, 9)}};
    EXPECT_EQ(segment.kept_ranges(project.transcripts).error().code, "unknown_pause");

    // Wholly removed: nothing kept, length zero.
    MainSegment gone = clip("g", "a", span(0, 4));
    gone.omissions = {Omission{"o", span(0, 4), "t", {"w1"}}};
    EXPECT_TRUE(gone.kept_ranges(project.transcripts).value().empty());
    EXPECT_EQ(time::kept_duration(gone, project).value(), at(0));
}

TEST(TimelineQueries, TimelineDuration) {
    Project project = empty_project();
    EXPECT_EQ(time::timeline_duration(project).value(), at(0));
    project.assets = {video_asset("a", time::kMaxSafeInteger)};
    // Lengths of 3/2 and 1/3 seconds add up exactly to 11/6, with no rounding to a common
    // timescale.
    project.main = {clip("c1", "a", span(0, 3, 2)), clip("c2", "a", span(1, 2, 3))};
    EXPECT_EQ(time::timeline_duration(project).value(), at(11, 6));
    // Each clip is representable, the sum of their lengths is not.
    project.main = {clip("c1", "a", {at(0), at(time::kMaxSafeInteger)}), clip("c2", "a", span(0, 1))};
    EXPECT_EQ(time::timeline_duration(project).error().code, "time_overflow");
}

TEST(TimelineQueries, ClipColors) {
    Project project = empty_project();
    for (const char* id : {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"}) project.assets.push_back(video_asset(id));
    project.main = {clip("1", "A", span(0, 1)), clip("2", "B", span(0, 1)), clip("3", "A", span(1, 2)),
                    clip("4", "C", span(0, 1))};
    // B's stored 0 is counted before any automatic choice, so A, met first, takes 1 and C takes 2.
    project.asset_colors = {{"B", 0}, {"J", 5}};  // J has no clip: ignored
    EXPECT_EQ(project.clip_colors(), (AssetColors{{"A", 1}, {"B", 0}, {"C", 2}}));

    project.asset_colors.clear();
    project.main.clear();
    for (const char* id : {"A", "B", "C", "D", "E", "F", "G", "H", "I"})
        project.main.push_back(clip(std::string("clip-") + id, id, span(0, 1)));
    auto colors = project.clip_colors();
    EXPECT_EQ(colors.at("A"), 0);
    EXPECT_EQ(colors.at("H"), 7);
    EXPECT_EQ(colors.at("I"), 0);

    project.asset_colors = {{"A", 3}};
    project.pin_clip_colors();
    EXPECT_EQ(project.asset_colors.at("A"), 3);  // existing entries stay
    EXPECT_EQ(project.asset_colors.size(), 9u);
    auto pinned = project.asset_colors;
    // Every clip asset now has an entry, so a second pin has nothing to add.
    project.pin_clip_colors();
    EXPECT_EQ(project.asset_colors, pinned);

    // Automatic colours go out in the order assets are first met in the clips, whatever the order of their ids.
    struct Case {
        const char* name;
        std::vector<std::string> clip_assets;
        AssetColors stored;
        AssetColors want;
    };
    const Case cases[] = {
        {"ids against clip order", {"C", "A", "B"}, {}, {{"A", 1}, {"B", 2}, {"C", 0}}},
        {"met again later", {"B", "A", "B", "C", "A"}, {}, {{"A", 1}, {"B", 0}, {"C", 2}}},
        {"stored colour first", {"C", "B", "A"}, {{"A", 0}}, {{"A", 0}, {"B", 2}, {"C", 1}}},
        {"no clips", {}, {{"A", 4}}, {}},
    };
    // In the stored-colour case A holds 0 although its clip comes last, so C and B take 1 and 2.
    // With no clips the result is empty even though a colour is stored, since only assets used by
    // clips are reported.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        project.main.clear();
        for (std::size_t i = 0; i < c.clip_assets.size(); ++i)
            project.main.push_back(clip("clip-" + std::to_string(i), c.clip_assets[i], span(0, 1)));
        project.asset_colors = c.stored;
        EXPECT_EQ(project.clip_colors(), c.want);
    }
}

}  // namespace
}  // namespace tessary::timeline
