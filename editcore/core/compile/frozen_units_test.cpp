/*
 * Checks that packing a clip's units loses nothing and goes unnoticed by whoever reads them. Units
 * are built by hand or by the compiler, frozen, and then compared with the originals along three
 * paths: thawed back into records, read in place through a PieceUnits, and printed or compared as
 * part of a RenderPlan. The shared helpers take the frozen form together with the records it came
 * from, so the records serve as the expected answer. Several checks depend on order, because a
 * PieceUnits stops being frozen once its records are read.
 */
#include "editcore/core/compile/frozen_units.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "editcore/core/compile/compile.hpp"
#include "editcore/core/compile/plan_json.hpp"
#include "editcore/core/model/test_project.hpp"

namespace tessary::compile {
namespace {

using time::MediaTime;
using time::TimeRange;

// Both ends share one timescale and are given as counts of it: range(127, 128, 16384) runs from
// 127/16384 to 128/16384.
TimeRange range(std::int64_t start, std::int64_t end, std::int64_t timescale) {
    return {MediaTime{start, timescale}, MediaTime{end, timescale}};
}

// The element made of `word`, as the compiler makes the elements of words that play.
TranscriptElement element_of(const ProjectedWord& word, ElementKind kind) {
    // The element's kind comes from the caller, not from the word's own kind, so one word can
    // yield an element of each kind. The optional fields start unset here; a test that needs them
    // sets them afterwards.
    return TranscriptElement{.id = word.id,
                             .occurrence_id = word.occurrence_id,
                             .segment_id = word.segment_id,
                             .transcript_id = word.transcript_id,
                             .atom_ids = word.atom_ids,
                             .text = word.text,
                             .kind = kind,
                             .source = word.source,
                             .timeline = word.timeline,
                             .partial = kind == ElementKind::pause,
                             .cut_id = std::nullopt,
                             .pause_bounds = std::nullopt,
                             .sentence_id = "sentence"};
}

// Compared part by part rather than as one value, so a failure shows whether spans, words,
// elements or origin differ.
void expect_same_units(const UnitRecords& thawed, const UnitRecords& units) {
    EXPECT_EQ(thawed.spans, units.spans);
    EXPECT_EQ(thawed.words, units.words);
    EXPECT_EQ(thawed.elements, units.elements);
    EXPECT_EQ(thawed.origin, units.origin);
}

// Read in place, the frozen form gives the units frozen one by one, and a clip's units over it are those units,
// made into records only once read.
void expect_read_in_place(const std::shared_ptr<const FrozenUnits>& frozen, const UnitRecords& units) {
    // The visitor must copy each record: each_word reuses a single record between calls, so
    // pointers or references kept here would all end up showing the last word read.
    std::vector<ProjectedWord> words;
    frozen->each_word([&](const ProjectedWord& word) { words.push_back(word); });
    EXPECT_EQ(words, units.words);
    std::vector<TranscriptElement> elements;
    frozen->each_element([&](const TranscriptElement& element) { elements.push_back(element); });
    EXPECT_EQ(elements, units.elements);

    // Everything asked for up to the second still_frozen() check must be answerable without making
    // records, so a call that reads words or elements cannot be moved above it.
    const PieceUnits lazy(frozen);
    EXPECT_EQ(lazy.still_frozen(), frozen.get());
    EXPECT_EQ(lazy.spans(), units.spans);
    EXPECT_EQ(lazy.word_count(), units.words.size());
    EXPECT_EQ(lazy.element_count(), units.elements.size());
    EXPECT_EQ(lazy.origin(), units.origin);
    EXPECT_EQ(lazy.still_frozen(), frozen.get()) << "counting and spans make no records";
    // This first read of the elements makes the records, after which still_frozen() gives null.
    // The words and records() compared below are therefore read from the records just made, not
    // from the packed form.
    EXPECT_EQ(lazy.elements(), units.elements);
    EXPECT_EQ(lazy.still_frozen(), nullptr);
    EXPECT_EQ(lazy.words(), units.words);
    expect_same_units(lazy.records(), units);
}

// Printed from its frozen form, a clip reads byte for byte as its records print, where it starts at its origin
// and where it lies later, and twice in one plan (each printing starts afresh).
void expect_printed_alike(const std::shared_ptr<const FrozenUnits>& frozen, const UnitRecords& units) {
    // The first start is the units' own origin, the other two place the clip elsewhere. Sevenths
    // and 1/16384 bring in timescales that most of the clip's times do not have, so the placed
    // times must be worked out rather than copied.
    for (const MediaTime start : {units.origin, MediaTime{5, 7}, MediaTime{1, 16384}}) {
        SCOPED_TRACE(start.fraction_text());
        RenderPlan packed;
        RenderPlan records;
        // Both pieces of the packed plan lie over the same frozen form, but each has its own
        // PieceUnits. They also share one start, so the second must print exactly as the first
        // does.
        for (int i = 0; i < 2; ++i) {
            packed.append_piece(std::make_shared<const PieceUnits>(frozen), start);
            records.append_piece(std::make_shared<const PieceUnits>(units), start);
        }
        std::string packed_text;
        append_render_plan_json(packed_text, packed);
        std::string records_text;
        append_render_plan_json(records_text, records);
        EXPECT_EQ(packed_text, records_text);
        EXPECT_NE(packed.pieces.front().units->still_frozen(), nullptr) << "printing makes no records";
    }
}

// Every field at the edges of what the packed form writes: texts empty, long, repeated, holding NUL and multibyte
// bytes; times at the safe-integer ends, negative and with large timescales; every kind, flag and optional field.
TEST(FrozenUnits, ThawsEveryFieldAsFrozen) {
    // 2^53 - 1, which is 9007199254740991.
    constexpr std::int64_t kSafe = (std::int64_t{1} << 53) - 1;
    const std::string long_text(5000, 'x');
    // The length is given because a string built from the literal alone would end at the NUL and
    // hold just "a".
    const std::string with_nul("a\0b", 3);
    UnitRecords units;
    // Negative and not zero, so an origin that was dropped or reset to its default would show up
    // in the comparison.
    units.origin = MediaTime{-7, 3};
    RenderSpan span;
    span.id = "span";
    span.segment_id = "clip";
    span.source = range(0, 5, 1);
    span.volume = 0.25;
    units.spans.push_back(span);
    // The first word has every field at its default, the second is ordinary, and the third holds
    // the extremes. The third also repeats "a1" within its own atoms and uses one text as both
    // occurrence id and atom id, so texts are shared within a field and across fields.
    const std::vector<ProjectedWord> words = {
        {},
        {.id = "word-1",
         .occurrence_id = "occurrence",
         .segment_id = "clip",
         .transcript_id = "t",
         .atom_ids = {"a1"},
         .text = "hello",
         .kind = timeline::AtomKind::word,
         .source = range(0, 1, 1),
         .timeline = range(0, 1, 1),
         .partial = false},
        {.id = long_text,
         .occurrence_id = with_nul,
         .segment_id = "clip",
         .transcript_id = "t",
         .atom_ids = {"a1", "a2", "", with_nul, "a1"},
         .text = "gr\xc3\xbc\xc3\x9f",
         .kind = timeline::AtomKind::pause,
         .source = {MediaTime{-kSafe, kSafe}, MediaTime{kSafe, 1}},
         .timeline = range(127, 128, 16384),
         .partial = true},
    };
    units.words = words;
    // Derived ids keep their digests packed; texts that only look like them keep their bytes.
    const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // A derived id is a word, a hyphen and 64 lowercase hex digits, so "word-" plus the digest is
    // 4 + 1 + 64 = 69 bytes. The near misses have 63 digits, 65 digits, an underscore for the
    // hyphen, or a last digit of "g" or "A". The "A" matters because digests are written out in
    // lowercase: packed as a digest, it would come back as "a".
    for (const std::string& id :
         {"word-" + digest, "sentence-" + digest, "w-" + digest, "-" + digest, "word-" + digest.substr(1),
          "word-" + digest + "0", "Word-" + digest, "word1-" + digest, "word-" + digest.substr(0, 63) + "A",
          "word_" + digest, "word-" + digest.substr(0, 63) + "g", "a-b-" + digest}) {
        // Only the ids change from the ordinary word. The plain derived id is an atom of all
        // twelve words, so it recurs beside each variant and must not be confused with it.
        ProjectedWord word = words[1];
        word.id = id;
        word.atom_ids = {id, "word-" + digest};
        units.words.push_back(std::move(word));
    }
    // The 3 words above and the 12 made from ids give 15 words, and three kinds for each make 45
    // elements.
    for (const ProjectedWord& word : units.words) {
        for (const ElementKind kind : {ElementKind::word, ElementKind::pause, ElementKind::deleted}) {
            units.elements.push_back(element_of(word, kind));
        }
        // The indexes count back over the three elements just added: the last is the deleted one,
        // the one before it the pause, and the third from the end the word. A cut id that is set
        // but empty must stay distinct from one that is unset, which the word element still has.
        units.elements.back().cut_id = "";
        units.elements[units.elements.size() - 2].cut_id = "omission-" + word.id;
        units.elements[units.elements.size() - 3].pause_bounds = range(-kSafe, kSafe, 1);
    }
    expect_same_units(FrozenUnits::freeze(units).thaw(), units);

    // Thawing twice gives the same units again: the frozen form is not used up.
    const FrozenUnits frozen = FrozenUnits::freeze(units);
    expect_same_units(frozen.thaw(), units);
    expect_same_units(frozen.thaw(), units);
    expect_same_units(FrozenUnits::freeze(UnitRecords{}).thaw(), UnitRecords{});
    expect_read_in_place(std::make_shared<const FrozenUnits>(frozen), units);
    expect_read_in_place(std::make_shared<const FrozenUnits>(FrozenUnits::freeze(UnitRecords{})), UnitRecords{});
    expect_printed_alike(std::make_shared<const FrozenUnits>(frozen), units);
    expect_printed_alike(std::make_shared<const FrozenUnits>(FrozenUnits::freeze(UnitRecords{})), UnitRecords{});
}

// A compiled clip with cut words, a deleted passage and sentences thaws into the very units the compiler made, and
// packs each of its repeated texts once.
TEST(FrozenUnits, ThawsACompiledClip) {
    using namespace timeline::testing;
    timeline::Project project = empty_project();
    project.schema_version = 6;
    project.assets = {video_asset("a", 60)};
    std::vector<timeline::Atom> atoms;
    // Forty words with ids of their own but only two texts between them: "end." falls at 6, 13,
    // 20, 27 and 34, and the rest are "word".
    for (int i = 0; i < 40; ++i)
        atoms.push_back(word("w" + std::to_string(i), span(i, i + 1), i % 7 == 6 ? "end." : "word"));
    project.transcripts = {transcript("t1", "a", 1, atoms)};
    project.main = {clip("c1", "a", span(0, 40))};
    // The cut's range ends where w9 begins, so the atoms listed must be w3 to w8. One of them, w6,
    // is an "end.", so the cut also takes out a sentence's last word.
    timeline::Omission cut{"cut", span(3, 9), "t1", {}};
    for (int i = 3; i < 9; ++i) cut.atom_ids.push_back("w" + std::to_string(i));
    project.main[0].omissions.push_back(std::move(cut));
    const Result<RenderPlan> plan = compile(project);
    ASSERT_TRUE(plan) << plan.error().message;
    // These checks stop the test at once, since front() on an empty list of pieces would be
    // undefined.
    ASSERT_EQ(plan->pieces.size(), 1u);
    const UnitRecords& units = plan->pieces.front().units->records();
    // Without elements the comparisons below would pass while showing nothing about them.
    ASSERT_FALSE(units.elements.empty());
    const FrozenUnits frozen = FrozenUnits::freeze(units);
    expect_same_units(frozen.thaw(), units);
    expect_read_in_place(std::make_shared<const FrozenUnits>(frozen), units);
    expect_printed_alike(std::make_shared<const FrozenUnits>(frozen), units);
    // A deliberately low count of what the records take: it leaves out the elements, the atom ids
    // and the other texts. The packed form, which does include the elements, must still come out
    // smaller.
    std::size_t held = 0;
    for (const ProjectedWord& word : units.words) held += sizeof word + word.id.size() + word.text.size();
    EXPECT_LT(frozen.packed_bytes(), held);
}

// Plans compare alike however their pieces are held: every pair of records and packed pieces, equal and differing
// at one field, placed as compiled and later; comparing reads a packed piece in place, making no records of it.
TEST(FrozenUnits, PlansCompareAlikeHeldEitherWay) {
    UnitRecords base;
    RenderSpan span;
    span.id = "span";
    span.segment_id = "clip";
    span.source = range(0, 4, 1);
    span.timeline = range(0, 4, 1);
    base.spans.push_back(span);
    for (int i = 0; i < 3; ++i) {
        ProjectedWord word;
        word.id = "w" + std::to_string(i);
        word.occurrence_id = "occurrence";
        word.segment_id = "clip";
        word.transcript_id = "t";
        word.atom_ids = {word.id};
        word.text = "word";
        word.source = range(i, i + 1, 1);
        word.timeline = range(i, i + 1, 1);
        base.words.push_back(word);
        base.elements.push_back(element_of(word, ElementKind::word));
    }
    // This becomes elements[3], after the three made from words. It has a cut id and pause bounds
    // so that the cases below have something to clear or change; the other elements have neither.
    TranscriptElement gap;
    gap.id = "gap";
    gap.kind = ElementKind::deleted;
    gap.cut_id = "cut";
    gap.pause_bounds = range(3, 4, 1);
    gap.sentence_id = "sentence";
    base.elements.push_back(gap);
    // A plain function pointer is enough because the changes capture nothing; each gets its own
    // copy of the base units to alter.
    struct Case {
        const char* name;
        void (*change)(UnitRecords&);
        bool equal_placed_later;  // equal once placed later than their origin; never equal as compiled
    };
    // Each case alters one thing. The timescale case rewrites the second word's 1/1 to 2/1 as 2/2
    // to 4/2: the same instants written differently, so unequal while the times are compared as
    // held. Placed at 5/7, both starts become 12/7 and the difference is gone.
    const std::vector<Case> cases = {
        {"span volume", [](UnitRecords& units) { units.spans[0].volume = 0.5; }, false},
        {"span time",
         [](UnitRecords& units) {
             units.spans[0].timeline.end = MediaTime{5, 1};
         },
         false},
        {"word id", [](UnitRecords& units) { units.words[1].id = "other"; }, false},
        {"word atoms", [](UnitRecords& units) { units.words[2].atom_ids.push_back("w3"); }, false},
        {"word kind", [](UnitRecords& units) { units.words[0].kind = timeline::AtomKind::pause; }, false},
        {"word time",
         [](UnitRecords& units) {
             units.words[2].source.end = MediaTime{7, 2};
         },
         false},
        {"word partial", [](UnitRecords& units) { units.words[0].partial = true; }, false},
        {"word time in another timescale", [](UnitRecords& units) { units.words[1].timeline = range(2, 4, 2); }, true},
        {"element text", [](UnitRecords& units) { units.elements[0].text = "Word"; }, false},
        {"element kind", [](UnitRecords& units) { units.elements[1].kind = ElementKind::pause; }, false},
        {"element cut", [](UnitRecords& units) { units.elements[3].cut_id.reset(); }, false},
        {"element bounds", [](UnitRecords& units) { units.elements[3].pause_bounds = range(3, 5, 1); }, false},
        {"element sentence", [](UnitRecords& units) { units.elements[2].sentence_id = "next"; }, false},
        {"one word fewer", [](UnitRecords& units) { units.words.pop_back(); }, false},
    };
    // Every piece is built anew, and the packed ones are frozen anew, so no two pieces share
    // units. Equality then has to come from the contents and not from matching pointers.
    const auto plan_of = [](const UnitRecords& units, bool packed, MediaTime start) {
        RenderPlan plan;
        for (int i = 0; i < 2; ++i) {
            plan.append_piece(packed ? std::make_shared<const PieceUnits>(
                                           std::make_shared<const FrozenUnits>(FrozenUnits::freeze(units)))
                                     : std::make_shared<const PieceUnits>(units),
                              start);
        }
        return plan;
    };
    // Asked in both directions, since the two sides may be held differently and the answer must
    // not depend on which is on the left.
    const auto expect_compared = [](const RenderPlan& a, const RenderPlan& b, bool equal) {
        EXPECT_EQ(a == b, equal);
        EXPECT_EQ(b == a, equal);
    };
    for (const MediaTime start : {MediaTime{}, MediaTime{5, 7}}) {
        for (const bool a_packed : {false, true}) {
            for (const bool b_packed : {false, true}) {
                SCOPED_TRACE(start.fraction_text() + (a_packed ? " packed" : " records") +
                             (b_packed ? " against packed" : " against records"));
                const RenderPlan a = plan_of(base, a_packed, start);
                expect_compared(a, plan_of(base, b_packed, start), true);
                // 1/7 is neither of the starts looped over, so equal units placed elsewhere must
                // still make unequal plans.
                expect_compared(a, plan_of(base, b_packed, MediaTime{1, 7}), false);
                for (const Case& c : cases) {
                    SCOPED_TRACE(c.name);
                    UnitRecords changed = base;
                    c.change(changed);
                    const RenderPlan b = plan_of(changed, b_packed, start);
                    expect_compared(a, b, c.equal_placed_later && start != MediaTime{});
                    // Checked only where one side is packed and the other holds records; whichever
                    // side is packed must still be so after both comparisons.
                    if (a_packed != b_packed) {
                        const RenderPlan& packed = a_packed ? a : b;
                        EXPECT_NE(packed.pieces.front().units->still_frozen(), nullptr) << "comparing makes no records";
                    }
                }
                // The same units divided into pieces otherwise.
                RenderPlan whole;
                // One plan given the base units twice over in a single call must equal a plan of
                // two pieces, so where one piece ends and the next begins must not count. The
                // other plan starts at zero whatever the loop's start, because the units set here
                // keep their times unmoved.
                UnitRecords twice = base;
                twice.spans.push_back(base.spans[0]);
                twice.words.insert(twice.words.end(), base.words.begin(), base.words.end());
                twice.elements.insert(twice.elements.end(), base.elements.begin(), base.elements.end());
                whole.set_units(twice.spans, twice.words, twice.elements);
                expect_compared(whole, plan_of(base, b_packed, MediaTime{}), true);
            }
        }
    }
}

}  // namespace
}  // namespace tessary::compile
