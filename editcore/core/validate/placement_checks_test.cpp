/*
 * Checks clip edits, overlay overlap, transforms and caption settings through tables of named
 * cases, comparing the full error and not just the refusal. Clip cases share one runner that
 * builds a fresh clip and its transcripts, lets the case change them, and requires the same answer
 * from both overloads of validate_clip_edits. Many cases are valid in all but one respect, so that
 * the message shows which rule fired; others break two rules to fix their order. Several place an
 * edit's time away from the atom it names, since time may guide the search but must not decide it.
 */
#include "editcore/core/validate/placement_checks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "editcore/core/model/test_project.hpp"

namespace tessary::validate {
namespace {

using namespace timeline;
using namespace timeline::testing;

constexpr double kQuietNaN = std::numeric_limits<double>::quiet_NaN();

struct ClipCase {
    const char* name;
    // Receives the transcripts as well as the clip, so that a case can empty or shift the atoms
    // the edits refer to.
    std::function<void(MainSegment&, std::vector<Transcript>&)> change;
    // Accepted cases pass a default-constructed CoreError, whose code is empty.
    CoreError want;  // empty code: accepted
};

// A clip over 0 to 20 s of asset "a", whose current transcript "t" holds nine words w0..w8 of one second
// each, a pause p from 9 to 12 s, and a word w9 from 12 to 13 s; an older generation "old" also exists. Their atom
// ids are unique, so each case is also checked finding atoms where the edit points first: the same answer.
void run_clip_cases(const std::vector<ClipCase>& cases) {
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Atom> atoms;
        // In the list, w0 to w8 take positions 0 to 8, p takes 9 and w9 takes 10. Contiguity is
        // judged on these positions, so w8 and w9 are not neighbours.
        for (int i = 0; i < 9; ++i) atoms.push_back(word("w" + std::to_string(i), span(i, i + 1)));
        atoms.push_back(pause("p", span(9, 12)));
        atoms.push_back(word("w9", span(12, 13)));
        // Both transcripts hold the same atoms, so an edit naming "old" can be refused for its
        // transcript alone.
        std::vector<Transcript> transcripts{transcript("old", "a", 1, atoms), transcript("t", "a", 2, atoms)};
        MainSegment segment = clip("c", "a", span(0, 20));
        // Must run before the index below is built, so that both overloads see the changed
        // transcripts.
        c.change(segment, transcripts);
        Result<void> result = validate_clip_edits(segment, transcripts);
        const std::string_view assets[] = {"a"};
        // Compares whole results, so the two ways of finding atoms must agree on the error as well
        // as on the verdict.
        EXPECT_EQ(validate_clip_edits(segment, TranscriptIndex(transcripts, assets, AtomIds::unique)), result);
        if (c.want.code.empty()) {
            EXPECT_TRUE(result.has_value()) << result.error().message;
        } else {
            // Fatal, because the next line reads an error that a successful result does not hold.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), c.want);
        }
    }
}

// Ties the omission to the current transcript "t"; the superseded case builds its record directly
// to name another one.
Omission omission(std::string id, time::TimeRange source, std::vector<std::string> atom_ids) {
    return Omission{std::move(id), source, "t", std::move(atom_ids)};
}

TEST(ClipEdits, Omissions) {
    auto invalid = [](const char* message) { return CoreError::invalid_project(message); };
    const CoreError accepted;
    std::vector<std::string> eight{"w0", "w1", "w2", "w3", "w4", "w5", "w6", "w7"};
    // The ninth word follows on from the eighth and the source of 0 to 9 s fits the words, so the
    // count is all that is wrong in the case using this list.
    std::vector<std::string> nine = eight;
    nine.push_back("w8");
    // The lambdas that capture the lists by reference are run before this call returns, while the
    // lists still exist.
    run_clip_cases({
        {"eight atoms", [&](MainSegment& s, auto&) { s.omissions = {omission("o", span(0, 8), eight)}; }, accepted},
        {"nine atoms", [&](MainSegment& s, auto&) { s.omissions = {omission("o", span(0, 9), nine)}; },
         invalid("An omission must cover one to eight original word atoms within the clip")},
        {"no atoms", [](MainSegment& s, auto&) { s.omissions = {omission("o", span(0, 1), {})}; },
         invalid("An omission must cover one to eight original word atoms within the clip")},
        {"outside the original domain",
         [](MainSegment& s, auto&) {
             // The domain now starts at 1 s, leaving out the second in which w0 lies. The atom
             // itself still exists in the transcript.
             s.original_source = span(1, 20);
             s.source = span(1, 20);
             s.omissions = {omission("o", span(0, 1), {"w0"})};
         },
         invalid("An omission must cover one to eight original word atoms within the clip")},
        {"touching sources",
         [](MainSegment& s, auto&) {
             // Listed in reverse order of time, so the overlap check cannot lean on the list being
             // sorted. The two meet at 1 s without overlapping.
             s.omissions = {omission("o2", span(1, 2), {"w1"}), omission("o1", span(0, 1), {"w0"})};
         },
         accepted},
        {"overlapping sources",
         [](MainSegment& s, auto&) {
             // Both are valid alone; they share the second from 1 to 2 s.
             s.omissions = {omission("o1", span(0, 2), {"w0", "w1"}), omission("o2", span(1, 2), {"w1"})};
         },
         invalid("Omissions cannot overlap")},
        {"duplicate id before any other check",
         [](MainSegment& s, auto&) {
             // The first record also has an empty source and no atoms, yet the repeated id is what
             // must be reported.
             s.omissions = {omission("o", span(0, 0), {}), omission("o", span(1, 2), {"w1"})};
         },
         invalid("Duplicate omission ID: o")},
        {"bad id", [](MainSegment& s, auto&) { s.omissions = {omission("", span(0, 1), {"w0"})}; },
         invalid("IDs must contain 1 to 256 bytes without control characters")},
        {"empty source", [](MainSegment& s, auto&) { s.omissions = {omission("o", span(1, 1), {"w1"})}; },
         CoreError{"invalid_range", "A media range must be nonnegative and have positive length"}},
        {"superseded transcript",
         [](MainSegment& s, auto&) {
             // w0 exists in the old transcript too and the range fits it, so the refusal comes
             // from the generation alone.
             s.omissions = {Omission{"o", span(0, 1), "old", {"w0"}}};
         },
         CoreError{"stale_transcript", "Edit refers to a missing or superseded transcript"}},
        {"missing atom",
         [](MainSegment& s, auto&) {
             // The first atom is found and the second is not, so the search must fail at any place
             // in the list, not just at its head.
             s.omissions = {omission("o", span(0, 1), {"w0", "x"})};
         },
         invalid("Omission refers to a missing atom")},
        {"missing atom in an empty transcript",
         [](MainSegment& s, std::vector<Transcript>& t) {
             // t[1] is the current transcript. With no atoms left, a guess from the source's start
             // has nothing to land on, and the answer must still be a missing atom.
             t[1].atoms.edit().clear();
             s.omissions = {omission("o", span(0, 1), {"w0"})};
         },
         invalid("Omission refers to a missing atom")},
        {"pause atom", [](MainSegment& s, auto&) { s.omissions = {omission("o", span(9, 10), {"p"})}; },
         invalid("Omission atoms must be contiguous words intersecting its source")},
        {"gap between atoms",
         [](MainSegment& s, auto&) {
             // Both are words and the source fits the first, but w1 is skipped: position 2 follows
             // position 0.
             s.omissions = {omission("o", span(0, 1), {"w0", "w2"})};
         },
         invalid("Omission atoms must be contiguous words intersecting its source")},
        {"reversed atoms",
         [](MainSegment& s, auto&) {
             // w1 is at position 1, so the next atom would have to be at 2, and w0 is at 0.
             s.omissions = {omission("o", span(0, 1), {"w1", "w0"})};
         },
         invalid("Omission atoms must be contiguous words intersecting its source")},
        {"source beyond its words",
         [](MainSegment& s, auto&) {
             // The two words end at 2 s, one second before the source does.
             s.omissions = {omission("o", span(0, 3), {"w0", "w1"})};
         },
         invalid("Omission cannot remove source outside its original words")},
        {"source inside its words",
         [](MainSegment& s, auto&) {
             // The third argument divides the other two: the source runs from 0.5 to 1.5 s,
             // cutting into both words. An omission need not start or end on a word's edge.
             s.omissions = {omission("o", span(1, 3, 2), {"w0", "w1"})};
         },
         accepted},
        {"source starting in its second word",
         [](MainSegment& s, auto&) {
             // The source starts where w1 does, while the first atom named is w0. A search led by
             // the start time must still find w0 by its id.
             s.omissions = {omission("o", span(1, 2), {"w0", "w1"})};
         },
         accepted},
        {"source in words other than its atoms",
         [](MainSegment& s, auto&) { s.omissions = {omission("o", span(4, 5), {"w1"})}; },
         invalid("Omission cannot remove source outside its original words")},
        {"the last word", [](MainSegment& s, auto&) { s.omissions = {omission("o", span(12, 13), {"w9"})}; }, accepted},
        {"source before every atom",
         [](MainSegment& s, std::vector<Transcript>& t) {
             // Moves the atoms one second later, so w0 covers 1 to 2 s and no atom has started at
             // 0 s. w0 must still be found, and the source is then refused for lying before it.
             for (Atom& atom : t[1].atoms.edit())
                 atom.range = {*time::MediaTime::add(atom.range.start, at(1)),
                               *time::MediaTime::add(atom.range.end, at(1))};
             s.omissions = {omission("o", span(0, 1), {"w0"})};
         },
         invalid("Omission cannot remove source outside its original words")},
        {"too many omissions", [](MainSegment& s, auto&) { s.omissions.resize(100'001); },
         invalid("Clip edit record limit exceeded")},
    });
}

TEST(ClipEdits, PauseEdits) {
    auto invalid = [](const char* message) { return CoreError::invalid_project(message); };
    const CoreError accepted;
    run_clip_cases({
        {"retained part",
         [](MainSegment& s, auto&) {
             s.pauses = {PauseEdit{"t", "p", span(10, 11)}};
         },
         accepted},
        {"zero-length retained",
         [](MainSegment& s, auto&) {
             // Keeping nothing of a pause is a valid edit, unlike an omission with an empty
             // source.
             s.pauses = {PauseEdit{"t", "p", span(10, 10)}};
         },
         accepted},
        {"whole pause",
         [](MainSegment& s, auto&) {
             // Both handles sit exactly on the pause's edges, which belong to the allowed range.
             s.pauses = {PauseEdit{"t", "p", span(9, 12)}};
         },
         accepted},
        {"nothing kept at its end, where the next word starts",
         [](MainSegment& s, auto&) {
             // At 12 s the pause ends and w9 begins, so the start time alone points at w9. The id
             // must still lead to p.
             s.pauses = {PauseEdit{"t", "p", span(12, 12)}};
         },
         accepted},
        {"an unknown pause where a pause lies",
         [](MainSegment& s, auto&) {
             // The time lies inside p but the id is unknown: what lies at that time must not stand
             // in for the atom named.
             s.pauses = {PauseEdit{"t", "x", span(10, 11)}};
         },
         CoreError{"unknown_pause", "Pause atom does not exist in this clip's current transcript"}},
        {"a pause named by a word's time",
         [](MainSegment& s, auto&) {
             // 3 s is where w3 starts. The pause is still found by its id, and the handles are
             // then refused for lying before 9 s.
             s.pauses = {PauseEdit{"t", "p", span(3, 3)}};
         },
         invalid("Pause handles must be ordered within their original source bounds")},
        {"duplicate",
         [](MainSegment& s, auto&) {
             // Either edit is valid alone and their kept parts differ; the same transcript and
             // atom are enough to make a duplicate.
             s.pauses = {PauseEdit{"t", "p", span(10, 11)}, PauseEdit{"t", "p", span(9, 12)}};
         },
         invalid("Duplicate pause edit")},
        {"superseded",
         [](MainSegment& s, auto&) {
             s.pauses = {PauseEdit{"old", "p", span(10, 11)}};
         },
         CoreError{"stale_transcript", "Edit refers to a missing or superseded transcript"}},
        {"word atom",
         [](MainSegment& s, auto&) {
             // The atom exists and the range fits it, but it is a word, which gives the same error
             // as an unknown id.
             s.pauses = {PauseEdit{"t", "w1", span(1, 2)}};
         },
         CoreError{"unknown_pause", "Pause atom does not exist in this clip's current transcript"}},
        {"pause outside the clip domain",
         [](MainSegment& s, auto&) {
             // The clip now ends at 9 s, where the pause begins. Touching at one point is not an
             // intersection.
             s.source = s.original_source = span(0, 9);
             s.pauses = {PauseEdit{"t", "p", span(9, 10)}};
         },
         invalid("Pause does not intersect its clip domain")},
        {"retained beyond the clip domain",
         [](MainSegment& s, auto&) {
             // The kept part lies within the pause but runs past the clip's end at 11 s, so the
             // bound must be the overlap of the two and not the pause alone.
             s.source = s.original_source = span(0, 11);
             s.pauses = {PauseEdit{"t", "p", span(10, 12)}};
         },
         invalid("Pause handles must be ordered within their original source bounds")},
        {"reversed retained",
         [](MainSegment& s, auto&) {
             // Both handles lie within 9 to 12 s; their order is what is wrong.
             s.pauses = {PauseEdit{"t", "p", span(11, 10)}};
         },
         invalid("Pause handles must be ordered within their original source bounds")},
    });
}

TEST(TextOverlapsMedia, ComparesOnlyTextWithMediaOfTheSameParent) {
    struct Case {
        const char* name;
        std::vector<Overlay> overlays;
        bool want;
    };
    // In the one-tick row the text starts at 1199999/600000 s, a single tick before the media ends
    // at 2 s. The long anchor row needs the greatest end so far: the last media to start before
    // the text is 1 to 2 s, already over, and the overlap comes from the one of 0 to 20 s.
    const Case cases[] = {
        {"touching", {media_overlay("m", "c", span(0, 2), "a"), text_overlay("t", "c", span(2, 4))}, false},
        {"overlapping by one tick",
         {media_overlay("m", "c", span(0, 2), "a"), text_overlay("t", "c", {at(1199999, 600000), at(4)})},
         true},
        {"other parent", {media_overlay("m", "c", span(0, 2), "a"), text_overlay("t", "d", span(1, 4))}, false},
        {"text inside a long media anchor listed after a short one",
         {media_overlay("m1", "c", span(0, 20), "a"), media_overlay("m2", "c", span(1, 2), "a"),
          text_overlay("t", "c", span(5, 6))},
         true},
        {"two texts", {text_overlay("t1", "c", span(0, 2)), text_overlay("t2", "c", span(1, 4))}, false},
        {"two media", {media_overlay("m1", "c", span(0, 2), "a"), media_overlay("m2", "c", span(1, 4), "a")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_overlaps_media(c.overlays), c.want);
    }
}

TEST(Transform, RulesAndAssetViews) {
    const std::string picture = "Picture position must be finite and scale must be in (0,16]";
    const std::string sphere_range =
        "Spherical view requires finite yaw/roll in [-180,180], pitch in [-90,90], and verticalFov in [1,179] degrees";
    struct Case {
        const char* name;
        std::function<void(Transform&)> change;
        std::optional<Projection> projection;
        CoreError want;
    };
    // Changes one field of a default view. The default must itself be within range, since the rows
    // at the edges expect to be accepted with nothing else set.
    auto with_sphere = [](std::function<void(SphericalView&)> bend) {
        return [bend](Transform& t) {
            // The optional must hold a view before the next line dereferences it.
            t.sphere = SphericalView{};
            bend(*t.sphere);
        };
    };
    const auto equirectangular = Projection::equirectangular;
    // The rows sit on and just past the limits: scale 16 and 16.5, field of view 179 and 180. An x
    // of -3 passes because position need only be finite.
    const Case cases[] = {
        {"default", [](Transform&) {}, std::nullopt, {}},
        {"scale 16", [](Transform& t) { t.scale = 16; }, std::nullopt, {}},
        {"scale 16.5", [](Transform& t) { t.scale = 16.5; }, std::nullopt, CoreError::invalid_project(picture)},
        {"scale 0", [](Transform& t) { t.scale = 0; }, std::nullopt, CoreError::invalid_project(picture)},
        {"scale NaN", [](Transform& t) { t.scale = kQuietNaN; }, std::nullopt, CoreError::invalid_project(picture)},
        {"x infinite", [](Transform& t) { t.x = std::numeric_limits<double>::infinity(); }, std::nullopt,
         CoreError::invalid_project(picture)},
        {"x outside the frame", [](Transform& t) { t.x = -3; }, std::nullopt, {}},
        {"fov 179", with_sphere([](SphericalView& v) { v.vertical_fov = 179; }), equirectangular, {}},
        {"fov 180", with_sphere([](SphericalView& v) { v.vertical_fov = 180; }), equirectangular,
         CoreError::invalid_project(sphere_range)},
        {"pitch 91", with_sphere([](SphericalView& v) { v.pitch = 91; }), equirectangular,
         CoreError::invalid_project(sphere_range)},
        {"yaw -180", with_sphere([](SphericalView& v) { v.yaw = -180; }), equirectangular, {}},
        {"roll NaN", with_sphere([](SphericalView& v) { v.roll = kQuietNaN; }), equirectangular,
         CoreError::invalid_project(sphere_range)},
        {"sphere and subject",
         [](Transform& t) {
             // An equirectangular asset refuses subject reframe with a message of its own, so the
             // text expected here shows that the transform's own rules run before those of the
             // asset.
             t.sphere = SphericalView{};
             t.reframe = Reframe::subject;
         },
         equirectangular, CoreError::invalid_project("A spherical view cannot also follow the subject")},
        {"sphere without projection", [](Transform& t) { t.sphere = SphericalView{}; }, std::nullopt,
         CoreError::invalid_project("A spherical view requires an equirectangular video asset")},
        {"subject on equirectangular", [](Transform& t) { t.reframe = Reframe::subject; }, equirectangular,
         CoreError::invalid_project("A 360 degree source uses its spherical view, not subject reframe")},
        {"subject on a plain video", [](Transform& t) { t.reframe = Reframe::subject; }, std::nullopt, {}},
        {"dual fisheye", [](Transform&) {}, Projection::insta360_dual_fisheye,
         CoreError{"needs_preparation", "Prepare this Insta360 dual-fisheye source before adding it to the reel"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transform transform;
        c.change(transform);
        // Goes through the asset check for the transform rules too, since it runs check_transform
        // first; one table thus covers both and their order.
        Result<void> result = check_asset_view(transform, c.projection);
        EXPECT_EQ(result.has_value(), c.want.code.empty());
        if (!result) {
            EXPECT_EQ(result.error(), c.want);
        }
    }
}

TEST(CaptionSettingsRules, SizeThenCoordinates) {
    const std::string size = "Caption size must be positive and fit the output; maxWidth must be in (0,1]";
    const std::string coordinates = "Caption coordinates must be finite and within [0,1]";
    struct Case {
        const char* name;
        // The rows fill the fields by position, in the order enabled, font size, x, y, wrap width,
        // so the last number is the width and not a coordinate.
        CaptionSettings settings;
        std::string message;  // empty: accepted
    };
    // The first row puts the values on their limits and leaves captions disabled, which has no
    // effect on the verdict. The row with both a NaN width and an x of 2 expects the size message,
    // so size is checked before the coordinates.
    const Case cases[] = {
        {"largest", {false, 1920, 1, 0, 1}, ""},
        {"font size 0", {true, 0, 0.5, 0.5, 0.5}, size},
        {"font size 1921", {true, 1921, 0.5, 0.5, 0.5}, size},
        {"max width 0", {true, 64, 0.5, 0.5, 0}, size},
        {"max width NaN and bad x", {true, 64, 2, 0.5, kQuietNaN}, size},
        {"y above 1", {true, 64, 0.5, 1.01, 0.5}, coordinates},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<void> result = check_caption_settings(c.settings);
        EXPECT_EQ(result.has_value(), c.message.empty());
        // Reads the error only if there is one, so a wrongly accepted row is reported by the line
        // above and the loop goes on.
        if (!result) {
            EXPECT_EQ(result.error(), CoreError::invalid_project(c.message));
        }
    }
}

}  // namespace
}  // namespace tessary::validate
