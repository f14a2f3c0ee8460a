/*
 * Pins down which projects validation accepts and, for the others, exactly which error is
 * reported, code and message alike. The case tables take a copy of a valid project, change it and
 * pass it through run_cases, which asks for the same verdict with and without a known-valid
 * project to compare against. Only the first failure is reported, so some cases break two rules at
 * once to fix the order in which the rules run. The last test drives ClipEditsGate, which keeps
 * clip lengths between calls, and holds it to the whole check's answers. Cases reach into the
 * fixture by index, so reordering its records changes what they test.
 */
#include "editcore/core/validate/validate_project.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>

#include "editcore/core/model/test_project.hpp"

namespace tessary::validate {
namespace {

using namespace timeline;
using namespace timeline::testing;

// A valid version-6 project that uses every kind of record: a video with speech (two transcript
// generations), a silent 360-degree video, an image; two clips of the video, one of the image; a text and a
// media overlay; a correction, a caption override and break, titles and colours.
Project full_project() {
    Project project = empty_project();
    // The landscape output needs version 6. At a lower version a schema gate would answer first
    // and hide the error that a case is after.
    project.schema_version = 6;
    Asset sphere = video_asset("sphere", 30);
    // Being silent makes this asset useful to the cases that give it a transcript or switch on the
    // sound of the overlay showing it; both must be rejected.
    sphere.has_audio = false;
    sphere.projection = Projection::equirectangular;
    project.assets = {video_asset("a", 60), sphere, image_asset("img")};
    project.asset_titles = {{"a", "Interview"}};
    // Both transcripts belong to asset a, so generation 2 supersedes generation 1: clip edits and
    // corrections have to name t2, while a caption break may still name t1. In t2 the atoms touch,
    // at 0-1, 1-2, 2-4 and 4-5 seconds, and the pause p0 stands between w1 and w2. The cases on
    // contiguous words and on atom order depend on that layout.
    project.transcripts = {
        transcript("t1", "a", 1, {word("w0", span(0, 1))}),
        transcript("t2", "a", 2,
                   {word("w0", span(0, 1), "Hello"), word("w1", span(1, 2), "there"), pause("p0", span(2, 4)),
                    word("w2", span(4, 5), "friend")}),
    };
    MainSegment first = clip("c1", "a", span(0, 10));
    // The cut covers 1-2 s, exactly the range of w1, and the pause edit below it covers 2-3 s, the
    // first half of p0.
    first.omissions = {Omission{"o1", span(1, 2), "t2", {"w1"}}};
    first.pauses = {PauseEdit{"t2", "p0", span(2, 3)}};
    MainSegment second = clip("c2", "a", span(20, 30));
    // Two clips may share an occurrence as long as they show the same asset and their original
    // domains do not overlap. Here the domains only touch, 0-10 s for c1 and 10-40 s for c2. The
    // source of c2, 20-30 s, leaves ten seconds free at each end for cases that move a bound.
    second.occurrence_id = first.occurrence_id;
    second.original_source = span(10, 40);
    MainSegment still = clip("c3", "img", span(0, 5));
    // An image has no sound, and a clip that enables audio on a silent asset is rejected.
    still.play_audio = false;
    project.main = {first, second, still};
    // The overlay starts 10 s into the 30-second sphere and lasts as long as its five-second
    // anchor, so it uses 10-15 s. Its anchor shares 4-5 s with the text overlay's 4-8 s, which is
    // allowed from version 4 on because one is text and the other media.
    Overlay picture = media_overlay("m1", "c1", span(0, 5), "sphere", at(10));
    picture.transform.sphere = SphericalView{};
    project.overlays = {text_overlay("x1", "c1", span(4, 8)), picture};
    project.corrections = {Correction{"k1", "t2", {"w0", "w1"}, "Hi"}};
    project.caption_overrides = {CaptionOverride{"caption-1", 0.2, std::nullopt, true}};
    project.caption_breaks = {CaptionBreak{"t2", "w2"}};
    project.asset_colors = {{"a", 3}};
    project.output = Output::of(OutputPreset::landscape);
    return project;
}

struct Case {
    const char* name;
    // Runs on a fresh copy of the valid project, so one case cannot affect the next. It may also
    // replace the project completely.
    std::function<void(Project&)> change;
    CoreError want;  // empty code: accepted
};

// Every case is also checked against the unchanged fixture as a project known to be valid, both as the project
// the case changed a copy of (sharing the atom lists the change left alone) and as an equal one built apart:
// skipping the rules of the parts a change left equal or shared must never change the answer.
void run_cases(const std::vector<Case>& cases, const Project& valid = full_project()) {
    Project rebuilt = valid;
    // Gives each transcript a newly built list with the same atoms. The lists compare equal to
    // those in valid but are not shared with it, which is the second situation to test.
    for (Transcript& transcript : rebuilt.transcripts) transcript.atoms = std::vector<Atom>(transcript.atoms.items());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project project = valid;
        c.change(project);
        Result<void> result = validate_project(project);
        // Compares whole results, so both the verdict and the reported error must match the check
        // that had nothing to compare against.
        EXPECT_EQ(validate_project(project, &valid), result);
        EXPECT_EQ(validate_project(project, &rebuilt), result);
        EXPECT_EQ(validate_project(project, AtomListsOf::valid_project, &valid), result);
        if (c.want.code.empty()) {
            // The streamed text is evaluated only when the expectation fails, so error() is read
            // only when there is an error.
            EXPECT_TRUE(result.has_value()) << result.error().code << ": " << result.error().message;
        } else {
            // ASSERT rather than EXPECT, because the next line reads error(), which must not be
            // done on a result that holds a value. A failure here returns from run_cases, so the
            // remaining cases of that table do not run.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), c.want);
        }
    }
}

CoreError invalid(const char* message) { return CoreError::invalid_project(message); }
CoreError code(const char* code, const char* message) { return CoreError{code, message}; }
// Its code is empty, which run_cases reads as a project that has to pass.
const CoreError kAccepted;

// Finds a clip by id, so the caller does not depend on its position. The reference points into the
// given project and lasts only as long as its clip list is not resized. An unknown id throws,
// which the test framework reports as a failure instead of letting a case change nothing
// unnoticed.
MainSegment& clip_named(Project& project, std::string_view id) {
    for (MainSegment& segment : project.main) {
        if (segment.id == id) return segment;
    }
    throw std::logic_error("no such clip in the fixture");
}

TEST(ValidateProject, FixturesAreValid) {
    EXPECT_TRUE(validate_project(full_project()).has_value());
    EXPECT_TRUE(validate_project(Project::untitled()).has_value());
}

TEST(ValidateProject, SchemaGatesReportTheLowestVersion) {
    // The gates answer in rising order of version. The full fixture set to version 1 breaks
    // several of them but reports only the version 2 message; set to version 2 it passes that gate
    // and stops at titles. A version outside 1 to 6 is reported before anything else, even a bad
    // project id.
    const CoreError v2 = code("unsupported_schema", "Projection and spherical views require project schemaVersion 2");
    const CoreError v3 = code("unsupported_schema", "Video titles require project schemaVersion 3");
    const CoreError v4 =
        code("unsupported_schema", "Text overlapping a media overlay requires project schemaVersion 4");
    const CoreError v5 = code("unsupported_schema", "Caption breaks and clip colors require project schemaVersion 5");
    const CoreError v6 = code("unsupported_schema",
                              "Output formats other than portrait and subject reframe require project schemaVersion 6");
    const CoreError any = code("unsupported_schema", "Only project schemaVersion 1, 2, 3, 4, 5 and 6 are supported");
    // Keep is captured by value because the returned function runs later, inside run_cases, after
    // the argument is gone.
    auto only = [](std::function<void(Project&)> keep) {
        // Strips every gated feature, then lets the case add back what it tests.
        return [keep](Project& p) {
            // Drops the whole fixture, not only the gated parts. Otherwise its projection, titles
            // or landscape output would trip a gate of their own and the case would not show which
            // feature caused the answer.
            p = empty_project();
            p.assets = {video_asset("a"), image_asset("img")};
            p.main = {clip("c", "a", span(0, 10))};
            keep(p);
        };
    };
    run_cases({
        {"version 0", [](Project& p) { p.schema_version = 0; }, any},
        {"version 7 with nothing else wrong", [](Project& p) { p.schema_version = 7; }, any},
        {"version 7 with a bad id",
         [](Project& p) {
             p.schema_version = 7;
             p.id = "";
         },
         any},
        {"version 1 with a projection and a title", [](Project& p) { p.schema_version = 1; }, v2},
        {"version 1, sphere on a clip only", only([](Project& p) { p.main[0].transform.sphere = SphericalView{}; }),
         v2},
        {"version 2 with titles", [](Project& p) { p.schema_version = 2; }, v3},
        {"version 3 text over media", only([](Project& p) {
             p.schema_version = 3;
             // The anchors share 1-2 s in the same clip. The same pair appears in the next case at
             // version 4, where it is accepted, so the version alone makes the difference.
             p.overlays = {text_overlay("x", "c", span(0, 2)), media_overlay("m", "c", span(1, 3), "img")};
         }),
         v4},
        {"version 4 text over media", only([](Project& p) {
             p.schema_version = 4;
             p.overlays = {text_overlay("x", "c", span(0, 2)), media_overlay("m", "c", span(1, 3), "img")};
         }),
         kAccepted},
        {"version 4 with a colour", only([](Project& p) {
             p.schema_version = 4;
             p.asset_colors = {{"a", 1}};
         }),
         v5},
        {"version 4 with a caption break", only([](Project& p) {
             p.schema_version = 4;
             // This break names a transcript the project does not have. Getting the version error
             // shows that the gates run before references are looked up.
             p.caption_breaks = {{"t", "w"}};
         }),
         v5},
        {"version 5 with the 4:5 output", only([](Project& p) {
             p.schema_version = 5;
             p.output = Output::of(OutputPreset::vertical45);
         }),
         v6},
        {"version 6 with the 4:5 output", only([](Project& p) {
             p.schema_version = 6;
             p.output = Output::of(OutputPreset::vertical45);
         }),
         kAccepted},
        {"version 6 with the 4:5 output at 25 fps", only([](Project& p) {
             p.schema_version = 6;
             // The size is one of the listed formats but the rate is not. Version 6 passes the
             // gate, so the output rule itself answers with invalid_output.
             p.output = Output{1080, 1350, 25, 48000};
         }),
         code("invalid_output", "Output must be 1080x1920, 1080x1350, 1080x1080 or 1920x1080 at 30 fps and 48000 Hz")},
        {"version 5 with portrait at 25 fps", only([](Project& p) {
             p.schema_version = 5;
             // Portrait size at another rate no longer counts as the portrait output, so version 5
             // stops at the gate. The error is therefore unsupported_schema and not the
             // invalid_output seen at version 6.
             p.output.fps = 25;
         }),
         v6},
        {"version 5, subject reframe on an overlay only", only([](Project& p) {
             p.schema_version = 5;
             Overlay overlay = media_overlay("m", "c", span(0, 1), "img");
             // No clip uses subject reframe here, so the gate has to look at overlays as well as
             // clips.
             overlay.transform.reframe = Reframe::subject;
             p.overlays = {overlay};
         }),
         v6},
    });
}

TEST(ValidateProject, ProjectFieldsAndLimits) {
    run_cases({
        {"bad project id", [](Project& p) { p.id = std::string(257, 'x'); },
         invalid("IDs must contain 1 to 256 bytes without control characters")},
        {"blank title", [](Project& p) { p.title = " \t "; },
         invalid("Project title is empty, too long, or contains control characters")},
        {"padded title", [](Project& p) { p.title = "  Padded  "; }, kAccepted},
        {"revision 2^53", [](Project& p) { p.revision = std::uint64_t{1} << 53; },
         invalid("Revision must be a JavaScript-safe integer")},
        {"too many assets before a bad asset",
         [](Project& p) {
             p.assets.resize(10'001, image_asset("img"));
             // The blank name would be an error of its own. The limit error shows that records are
             // counted before any of them is examined.
             p.assets[0].name = "";
         },
         invalid("Project record limit exceeded")},
        {"too many transcripts", [](Project& p) { p.transcripts.resize(10'001); },
         invalid("Project record limit exceeded")},
        {"too many titles",
         [](Project& p) {
             timeline::AssetTitles::Builder titles;
             // None of these keys names an asset in the project, so the case also shows the count
             // being checked before titles are matched to assets.
             for (int i = 0; i < 10'001; ++i) titles.add("t" + std::to_string(i), "x");
             p.asset_titles = std::move(titles).finish();
         },
         invalid("Project record limit exceeded")},
    });
}

TEST(ValidateProject, AssetsAndTitles) {
    run_cases({
        {"duplicate asset id", [](Project& p) { p.assets[2].id = "a"; }, invalid("Duplicate asset ID: a")},
        {"bad asset", [](Project& p) { p.assets[1].width = 0; }, invalid("Asset dimensions must be positive")},
        {"title of an unknown asset", [](Project& p) { p.asset_titles.insert_or_assign("zz", "x"); },
         code("unknown_asset", "Unknown asset: zz")},
        {"untrimmed title", [](Project& p) { p.asset_titles.insert_or_assign("a", "Interview "); },
         code("invalid_title", "A video title must be 1 to 256 bytes of trimmed text without control characters")},
        {"titles checked in key order",
         [](Project& p) {
             // Both entries are wrong, and the one for img is inserted first. The key 0-missing
             // sorts ahead of a and img, so its unknown asset is reported; going by insertion
             // order would give invalid_title instead.
             p.asset_titles.insert_or_assign("img", " bad");
             p.asset_titles.insert_or_assign("0-missing", "fine");
         },
         code("unknown_asset", "Unknown asset: 0-missing")},
    });
}

TEST(ValidateProject, Clips) {
    const CoreError occurrence_overlap =
        invalid("An occurrence cannot overlap its own original source domain; use a new occurrence to duplicate");
    const CoreError domain = invalid("Clip source must fit its recoverable original source domain");
    // Clips and overlays draw their ids from one space, which is why an overlay called c2 is a
    // duplicate. Within a clip, a bad transform is reported before an unknown asset. Both domain
    // ends are tested: a domain ending at 60 s, the length of asset a, passes, while an image may
    // have a domain of any length tried here, such as 999 s.
    run_cases({
        {"overlay sharing a clip id", [](Project& p) { p.overlays[0].id = "c2"; },
         invalid("Duplicate placement ID: c2")},
        {"duplicate clip id", [](Project& p) { p.main[1].id = "c1"; }, invalid("Duplicate placement ID: c1")},
        {"bad occurrence id", [](Project& p) { p.main[0].occurrence_id = ""; },
         invalid("IDs must contain 1 to 256 bytes without control characters")},
        {"empty source", [](Project& p) { p.main[0].source = span(3, 3); },
         code("invalid_range", "A media range must be nonnegative and have positive length")},
        {"bad transform before unknown asset",
         [](Project& p) {
             p.main[0].transform.scale = 0;
             p.main[0].asset_id = "zz";
         },
         invalid("Picture position must be finite and scale must be in (0,16]")},
        {"volume above 1", [](Project& p) { p.main[0].volume = 1.5; },
         invalid("Volume must be finite and within [0,1]")},
        {"unknown asset", [](Project& p) { p.main[0].asset_id = "zz"; }, code("unknown_asset", "Unknown asset: zz")},
        {"sphere on a plain video", [](Project& p) { p.main[0].transform.sphere = SphericalView{}; },
         invalid("A spherical view requires an equirectangular video asset")},
        {"dual fisheye",
         [](Project& p) {
             // The projection is changed on the shared asset record, and the still clip is then
             // pointed at it. It has its audio off already, so the silence of this asset causes no
             // other error.
             p.assets[1].projection = Projection::insta360_dual_fisheye;
             p.main[2].asset_id = "sphere";
             p.main[2].occurrence_id = "own";
         },
         code("needs_preparation", "Prepare this Insta360 dual-fisheye source before adding it to the reel")},
        {"source outside its domain", [](Project& p) { p.main[1].source = span(5, 30); }, domain},
        {"domain ending at the duration", [](Project& p) { p.main[1].original_source = span(10, 60); }, kAccepted},
        {"domain beyond the duration",
         [](Project& p) {
             // The end is 60001/1000 s, one millisecond past the 60-second asset. Exact fractions
             // let a case sit right beside a limit without rounding.
             p.main[1].original_source = {at(10), at(60001, 1000)};
         },
         domain},
        {"image domain has no duration bound",
         [](Project& p) { p.main[2].source = p.main[2].original_source = span(0, 999); }, kAccepted},
        {"silent asset with audio on", [](Project& p) { p.main[2].play_audio = true; },
         invalid("A silent asset cannot enable audio")},
        {"occurrence over two assets", [](Project& p) { p.main[2].occurrence_id = p.main[0].occurrence_id; },
         invalid("One occurrence cannot refer to multiple assets")},
        {"occurrence domains touching", [](Project& p) { p.main[1].original_source = span(10, 40); }, kAccepted},
        {"occurrence domains overlapping",
         [](Project& p) {
             // The domain now starts at 9.999 s while c1's ends at 10 s. One shared millisecond is
             // enough to be rejected, whereas starting at 10 s is accepted.
             p.main[1].original_source = {at(9999, 1000), at(40)};
         },
         occurrence_overlap},
        {"one image twice in one occurrence",
         [](Project& p) {
             // The copy keeps the occurrence, the asset and the domain, and takes only a new id
             // because placement ids must be unique. For a video this would be an overlap; images
             // are exempt from that rule.
             MainSegment again = p.main[2];
             again.id = "c4";
             p.main.push_back(again);
         },
         kAccepted},
        {"clip edits are checked", [](Project& p) { clip_named(p, "c1").omissions[0].transcript_id = "t1"; },
         code("stale_transcript", "Edit refers to a missing or superseded transcript")},
        {"clip edits come before the occurrence check",
         [](Project& p) {
             // Two errors at once: this domain overlaps c1's 0-10 s, and the last clip, an image,
             // carries an edit naming a transcript of asset a. The edit is reported, so the edits
             // of all clips are checked before occurrences are compared.
             p.main[1].original_source = span(5, 40);
             p.main[2].pauses = {PauseEdit{"t2", "w0", span(0, 1)}};
         },
         code("stale_transcript", "Edit refers to a missing or superseded transcript")},
    });
}

TEST(ValidateProject, Overlays) {
    auto text_of = [](Project& p) -> OverlayContent::Text& { return p.overlays[0].content.text(); };
    const CoreError coverage = invalid("Overlay source coverage exceeds its asset");
    const CoreError text_timing = invalid("Text elapsed must be nonnegative and text cannot enable audio");
    // Coverage is the source start plus the anchor's length: 25 + 5 reaches exactly the 30 s of
    // the sphere and passes, 25.1 + 5 does not. For the overflow case, the largest safe integer
    // less one plus the text's four seconds goes past the range, and this must come back as an
    // error.
    run_cases({
        {"missing parent", [](Project& p) { p.overlays[0].parent_id = "zz"; },
         invalid("An overlay requires an existing main parent")},
        {"anchor on the whole parent domain", [](Project& p) { p.overlays[0].anchor = span(0, 10); }, kAccepted},
        {"anchor beyond the parent domain", [](Project& p) { p.overlays[0].anchor = span(8, 11); },
         invalid("An overlay anchor must fit its parent's original source domain")},
        {"text with a sphere", [](Project& p) { p.overlays[0].transform.sphere = SphericalView{}; },
         invalid("Text cannot have a spherical view")},
        {"text following a subject", [](Project& p) { p.overlays[0].transform.reframe = Reframe::subject; },
         invalid("Text cannot follow a subject")},
        {"blank text", [&](Project& p) { text_of(p).text = "  "; },
         invalid("Text must contain 1 to 2000 graphemes without control characters except newlines")},
        {"text size zero", [&](Project& p) { text_of(p).font_size = 0; },
         invalid("Caption size must be positive and fit the output; maxWidth must be in (0,1]")},
        {"text playing audio", [](Project& p) { p.overlays[0].play_audio = true; }, text_timing},
        {"negative elapsed", [&](Project& p) { text_of(p).elapsed = at(-1, 2); }, text_timing},
        {"typewriter 240", [&](Project& p) { text_of(p).typewriter_cps = 240; }, kAccepted},
        {"typewriter 0", [&](Project& p) { text_of(p).typewriter_cps = 0; },
         invalid("Typewriter speed must be finite and in (0,240]")},
        {"elapsed plus anchor overflows", [&](Project& p) { text_of(p).elapsed = at(time::kMaxSafeInteger - 1); },
         code("time_overflow", "Exact time is outside the supported safe-integer range")},
        {"media of an unknown asset", [](Project& p) { p.overlays[1].content.media().asset_id = "zz"; },
         code("unknown_asset", "Unknown asset: zz")},
        {"media view checked against its own asset", [](Project& p) { p.overlays[1].content.media().asset_id = "img"; },
         invalid("A spherical view requires an equirectangular video asset")},
        {"negative source start", [](Project& p) { p.overlays[1].content.media().source_start = at(-1); }, coverage},
        {"coverage to the end", [](Project& p) { p.overlays[1].content.media().source_start = at(25); }, kAccepted},
        {"coverage past the end", [](Project& p) { p.overlays[1].content.media().source_start = at(251, 10); },
         coverage},
        {"silent media with audio", [](Project& p) { p.overlays[1].play_audio = true; },
         invalid("A silent overlay cannot enable audio")},
        {"text on media within one parent at version 4", [](Project& p) { p.overlays[0].anchor = span(0, 8); },
         kAccepted},
        {"two texts overlapping", [](Project& p) { p.overlays.push_back(text_overlay("x2", "c1", span(7, 9))); },
         code("overlay_collision", "Text source anchors in one parent cannot overlap")},
        {"two media overlapping",
         [](Project& p) {
             // The copied overlay keeps its parent and asset. Its anchor of 1-2 s lies inside m1's
             // 0-5 s, so the two collide.
             Overlay again = p.overlays[1];
             again.id = "m2";
             again.anchor = span(1, 2);
             p.overlays.push_back(again);
         },
         code("overlay_collision", "Media overlay source anchors in one parent cannot overlap")},
        {"media group of a parent reported before its text group",
         [](Project& p) {
             // Copied before the insertion below, which shifts every index by one.
             Overlay media = p.overlays[1];
             media.id = "m2";
             media.anchor = span(1, 2);
             // The new text collides with x1 at 7-8 s and is now first in the list, yet the media
             // collision is the one expected. Order within the overlay list therefore does not
             // decide which kind is reported.
             p.overlays.insert(p.overlays.begin(), text_overlay("x2", "c1", span(7, 9)));
             p.overlays.push_back(media);
         },
         code("overlay_collision", "Media overlay source anchors in one parent cannot overlap")},
        {"overlapping under different parents",
         [](Project& p) { p.overlays.push_back(text_overlay("x2", "c2", span(20, 30))); }, kAccepted},
    });
}

TEST(ValidateProject, Transcripts) {
    const CoreError atoms_order = invalid("Transcript atoms must be ordered, nonoverlapping, and within the source");
    const CoreError atom_text = invalid("Invalid transcript atom text");
    // Asks for an editable list, which must end up separate from the one shared with the valid
    // project. Writing into the shared list would alter the project that run_cases compares with,
    // and every later case too.
    auto atoms = [](Project& p) -> std::vector<Atom>& { return p.transcripts[1].atoms.edit(); };
    // The NUL case passes a length of 3 because a string built from the bare literal would stop at
    // the NUL and leave a valid "a". Blank text is judged with the no-break space counted as a
    // space, but only for words: a pause made of spaces is accepted. The oversized list is filled
    // with default atoms, and the limit is reported before their contents.
    run_cases({
        {"duplicate id", [](Project& p) { p.transcripts[0].id = "t2"; }, invalid("Duplicate transcript ID: t2")},
        {"generation 2^53", [](Project& p) { p.transcripts[1].generation = std::uint64_t{1} << 53; },
         invalid("Transcript generation must be a JavaScript-safe integer")},
        {"repeated generation", [](Project& p) { p.transcripts[0].generation = 2; },
         invalid("Transcript generations must be unique per asset")},
        {"unknown asset", [](Project& p) { p.transcripts[0].asset_id = "zz"; },
         code("unknown_asset", "Unknown asset: zz")},
        {"silent asset", [](Project& p) { p.transcripts[0].asset_id = "sphere"; },
         invalid("Transcripts require a video asset with audio")},
        {"hash on the transcript only", [](Project& p) { p.transcripts[0].content_hash = std::string(64, 'a'); },
         code("stale_transcript", "Transcript content identity does not match the asset")},
        {"equal hashes",
         [](Project& p) {
             // Setting the hash on the asset alone or on one transcript alone would leave a
             // mismatch, so the asset and both of its transcripts get the same one.
             p.assets[0].content_hash = std::string(64, 'a');
             for (Transcript& t : p.transcripts) t.content_hash = std::string(64, 'a');
         },
         kAccepted},
        {"blank language", [](Project& p) { p.transcripts[1].language = ""; },
         invalid("Language is empty, too long, or contains control characters")},
        {"engine before model", [](Project& p) { p.transcripts[1].model = p.transcripts[1].engine = ""; },
         invalid("Engine is empty, too long, or contains control characters")},
        {"too many atoms", [&](Project& p) { atoms(p).resize(100'001); }, invalid("Transcript atom limit exceeded")},
        {"duplicate atom id", [&](Project& p) { atoms(p)[3].id = "w0"; }, invalid("Duplicate atom ID: w0")},
        {"empty atom range", [&](Project& p) { atoms(p)[3].range = span(5, 5); },
         code("invalid_range", "A media range must be nonnegative and have positive length")},
        {"atom starting before the previous ends",
         [&](Project& p) {
             // The pause before this atom ends at 4 s, so a start at 3.9 s overlaps it by a tenth
             // of a second.
             atoms(p)[3].range = {at(39, 10), at(5)};
         },
         atoms_order},
        {"atom past the source", [&](Project& p) { atoms(p).push_back(word("w9", span(59, 61))); }, atoms_order},
        {"atom ending at the source end", [&](Project& p) { atoms(p).push_back(word("w9", span(59, 60))); }, kAccepted},
        {"word of spaces", [&](Project& p) { atoms(p)[0].text = " \u00a0"; }, atom_text},
        {"word with a line feed", [&](Project& p) { atoms(p)[0].text = "a\nb"; }, atom_text},
        {"word with NUL", [&](Project& p) { atoms(p)[0].text = std::string("a\0b", 3); }, atom_text},
        {"word of 4097 bytes", [&](Project& p) { atoms(p)[0].text = std::string(4097, 'a'); }, atom_text},
        {"pause of spaces", [&](Project& p) { atoms(p)[2].text = "  "; }, kAccepted},
    });
}

// The atom lists a project shares with one that passed are spared only the rules that read a list alone: a list
// bound to a shorter asset, a list the change edited, and an equal list that is not the same one are checked.
TEST(ValidateProject, SharedAtomListsKeepTheirCrossChecks) {
    const CoreError atoms_order = invalid("Transcript atoms must be ordered, nonoverlapping, and within the source");
    Project valid = full_project();
    // Asset b is one second longer than its last atom, which ends at 9 s. That makes 9 s the
    // shortest valid duration, and the cases try 9, 8 and 4 s.
    valid.assets.push_back(video_asset("b", 10));
    valid.transcripts.push_back(
        transcript("t3", "b", 1, {word("v0", span(0, 3)), pause("q0", span(3, 6)), word("v1", span(6, 9))}));
    ASSERT_TRUE(validate_project(valid).has_value());
    auto atoms = [](Project& p) -> std::vector<Atom>& { return p.transcripts[2].atoms.edit(); };
    // Changes the asset and leaves the atom list untouched and shared. A check that skipped
    // everything about a shared list would miss that its atoms now run past the end.
    auto shorter_b = [](Project& p, std::int64_t seconds) { p.assets[3].duration = at(seconds); };
    const std::vector<Case> cases = {
        {"asset ending at the last atom", [&](Project& p) { shorter_b(p, 9); }, kAccepted},
        {"asset ending inside the last atom", [&](Project& p) { shorter_b(p, 8); }, atoms_order},
        {"asset ending inside a middle atom", [&](Project& p) { shorter_b(p, 4); }, atoms_order},
        {"list moved to a shorter asset",
         [&](Project& p) {
             p.assets.push_back(video_asset("c", 5));
             p.transcripts[2].asset_id = "c";
         },
         atoms_order},
        {"list copied to a second transcript of a shorter asset",
         [&](Project& p) {
             p.assets.push_back(video_asset("c", 5));
             // The copy shares its atom list with t3, which stays valid on the ten-second b. Only
             // the pairing of that list with the five-second c is wrong, so the bounds have to be
             // checked for each transcript and not once per list.
             p.transcripts.push_back(p.transcripts[2]);
             p.transcripts.back().id = "t4";
             p.transcripts.back().asset_id = "c";
         },
         atoms_order},
        {"shared list edited", [&](Project& p) { atoms(p)[2].id = "v0"; }, invalid("Duplicate atom ID: v0")},
        {"new list with a bad atom",
         [&](Project& p) {
             std::vector<Atom> copied = p.transcripts[2].atoms.items();
             // Atom 1 is the pause q0. A pause may consist of spaces, but a line feed is rejected
             // in it as it is in a word.
             copied[1].text = "a\nb";
             // Generation 2, because t3 already holds generation 1 for this asset and a repeat
             // would be reported as a different error.
             p.transcripts.push_back(transcript("t4", "b", 2, copied));
         },
         invalid("Invalid transcript atom text")},
        {"equal list, not the same one, with an asset change",
         [&](Project& p) {
             p.transcripts[2].atoms = std::vector<Atom>(p.transcripts[2].atoms.items());
             shorter_b(p, 8);
         },
         atoms_order},
    };
    // The extended project is passed as the valid one. With the default fixture t3 would have no
    // counterpart to share its list with, and these cases would not exercise the shortcut.
    run_cases(cases, valid);
}

TEST(ValidateProject, CorrectionsAndCaptions) {
    const CoreError grouping =
        code("invalid_correction", "Correction groups must be ordered contiguous words and cannot overlap");
    auto correction = [](Project& p) -> Correction& { return p.corrections[0]; };
    // Adds a third generation with 25 one-second words, one more than a correction may cover. It
    // supersedes t2, so the clip edits and the correction that name t2 must go or they would be
    // reported as stale. The caption break on t2 can stay, since breaks may refer to older
    // generations.
    auto long_transcript = [](Project& p) {
        std::vector<Atom> atoms;
        for (int i = 0; i < 25; ++i) atoms.push_back(word("v" + std::to_string(i), span(i, i + 1)));
        p.transcripts.push_back(transcript("t3", "a", 3, atoms));
        p.main[0].omissions.clear();
        p.main[0].pauses.clear();
        p.corrections.clear();
    };
    auto ids = [](int count) {
        std::vector<std::string> result;
        for (int i = 0; i < count; ++i) result.push_back("v" + std::to_string(i));
        return result;
    };
    run_cases({
        {"duplicate correction id",
         [](Project& p) {
             // The word w2 is claimed by no other correction, so the repeated id is the only
             // error.
             p.corrections.push_back(Correction{"k1", "t2", {"w2"}, "x"});
         },
         invalid("Duplicate correction ID: k1")},
        {"replacement with a line break", [&](Project& p) { correction(p).text = "a\nb"; },
         code("invalid_correction",
              "Replacement must be empty (hidden in captions) or up to 160 grapheme clusters of text without line "
              "breaks; use Cut to remove speech")},
        {"empty replacement", [&](Project& p) { correction(p).text = ""; }, kAccepted},
        {"24 atoms",
         [&](Project& p) {
             long_transcript(p);
             p.corrections = {Correction{"k", "t3", ids(24), "x"}};
         },
         kAccepted},
        {"25 atoms",
         [&](Project& p) {
             long_transcript(p);
             // All 25 ids exist in t3, so the rejection comes from the count and not from a
             // missing atom.
             p.corrections = {Correction{"k", "t3", ids(25), "x"}};
         },
         code("invalid_correction", "Select between one and 24 original word atoms")},
        {"missing transcript", [&](Project& p) { correction(p).transcript_id = "zz"; },
         invalid("Correction refers to a missing transcript")},
        {"superseded generation",
         [&](Project& p) {
             // The atom w0 does exist in t1; only the transcript's age makes this correction
             // stale.
             correction(p) = Correction{"k1", "t1", {"w0"}, "x"};
         },
         code("stale_correction", "Correction refers to a superseded transcript generation")},
        {"missing atom",
         [&](Project& p) {
             correction(p).atom_ids = {"w0", "zz"};
         },
         invalid("Correction refers to a missing atom")},
        {"pause atom", [&](Project& p) { correction(p).atom_ids = {"p0"}; }, grouping},
        {"not contiguous",
         [&](Project& p) {
             // No word lies between these two, but the pause p0 does, and that is enough to break
             // the run.
             correction(p).atom_ids = {"w1", "w2"};
         },
         grouping},
        {"two corrections claiming one atom",
         [](Project& p) {
             // The fixture's correction k1 already covers w0 and w1. An atom can belong to one
             // correction at most.
             p.corrections.push_back(Correction{"k2", "t2", {"w1"}, "x"});
         },
         grouping},
        {"caption style", [](Project& p) { p.caption_settings.max_width = 0; },
         invalid("Caption size must be positive and fit the output; maxWidth must be in (0,1]")},
        {"caption style coordinate", [](Project& p) { p.caption_settings.y = -0.1; },
         invalid("Caption coordinates must be finite and within [0,1]")},
        {"duplicate override key", [](Project& p) { p.caption_overrides.push_back(p.caption_overrides[0]); },
         invalid("Duplicate caption override ID: caption-1")},
        {"bad override key",
         [](Project& p) {
             p.caption_overrides = {CaptionOverride{"a\tb", 0.2, std::nullopt, true}};
         },
         invalid("IDs must contain 1 to 256 bytes without control characters")},
        {"override y",
         [](Project& p) {
             // Every ordered comparison with NaN is false, so a rule that only rejected values
             // below 0 or above 1 would let it through. The case keeps the test for finite numbers
             // in place.
             p.caption_overrides = {CaptionOverride{"caption-1", 0.2, std::numeric_limits<double>::quiet_NaN(), true}};
         },
         invalid("Caption coordinates must be finite and within [0,1]")},
        {"duplicate break", [](Project& p) { p.caption_breaks.push_back(p.caption_breaks[0]); },
         invalid("Duplicate caption break")},
        {"break on a missing transcript",
         [](Project& p) {
             p.caption_breaks = {{"zz", "w2"}};
         },
         invalid("Caption break refers to a missing transcript")},
        {"break on a pause",
         [](Project& p) {
             p.caption_breaks = {{"t2", "p0"}};
         },
         invalid("Caption break refers to a missing word atom")},
        {"break on an older generation",
         [](Project& p) {
             // Unlike a correction, a break on a superseded generation is accepted, provided the
             // transcript and the word exist.
             p.caption_breaks = {{"t1", "w0"}};
         },
         kAccepted},
        {"colour 7", [](Project& p) { p.asset_colors.insert_or_assign("a", 7); }, kAccepted},
        {"colour 8", [](Project& p) { p.asset_colors.insert_or_assign("a", 8); },
         invalid("Clip color index must be 0 to 7")},
        {"colour of an unknown asset", [](Project& p) { p.asset_colors.insert_or_assign("zz", 1); },
         code("unknown_asset", "Unknown asset: zz")},
    });
}

TEST(ValidateProject, ReelLengthMustBeRepresentable) {
    Project project = empty_project();
    project.assets = {image_asset("img")};
    // Each clip's length is representable alone. Their sum is one second past the largest safe
    // integer, so the error can only come from adding up the reel.
    project.main = {clip("c1", "img", {at(0), at(time::kMaxSafeInteger)}), clip("c2", "img", span(0, 1))};
    // Images are silent, so leaving audio on would be reported as an error of its own.
    for (MainSegment& segment : project.main) segment.play_audio = false;
    EXPECT_EQ(validate_project(project).error(),
              (CoreError{"time_overflow", "Exact time is outside the supported safe-integer range"}));
}

// The clip-edit gate keeps every clip's length and reads a changed clip's afresh; whether the reel's length can be
// summed is then told by a running total over the lengths' common timescale. Its answers must be the whole check's,
// the first failure included, whatever the timescales: clips of an image whose source (and so length) a case sets,
// checked once with no lengths known, then with one clip's length changed.
TEST(ClipEditsGate, AnswersTheReelLengthAsTheWholeCheck) {
    using time::kMaxSafeInteger;
    using time::MediaTime;
    // Equal to 2^40 + 15. Multiplied by 8192, which is 2^13, it gives 2^53 + 122880 and leaves the
    // safe range; multiplied by 8191 it stays well below. The two tick cases rest on this.
    constexpr std::int64_t kPrime40 = 1'099'511'627'791;  // the first prime above 2^40
    // Its product with the prime above is a little over 2^60, far outside the safe range. As both
    // are prime, no smaller common timescale exists.
    constexpr std::int64_t kPrime20 = 1'048'583;          // the first prime above 2^20
    const CoreError overflow = code("time_overflow", "Exact time is outside the supported safe-integer range");
    // Holds one reel before and after a single clip changes length, with the expected answer for
    // each. An empty error code stands for accepted, as in Case.
    struct GateCase {
        const char* name;
        std::vector<MediaTime> before;  // the clips' lengths
        std::size_t changed;            // the clip whose length changes
        MediaTime after;
        CoreError want_before;
        CoreError want_after;
    };
    // Near the limit, max - 10 plus 10 is exactly the largest value and passes, and plus 11
    // overflows. In the case whose multiple leaves the range, 1/P + (P-1)/P is one whole second,
    // and adding 1/Q gives (Q+1)/Q, which is representable although P times Q is not. A total over
    // a common timescale cannot answer that case alone, yet the reel must be accepted. With 1/P +
    // 1/Q the sum itself needs the timescale P times Q, so it must be rejected.
    const GateCase cases[] = {
        {"one timescale", {at(1, 30), at(7, 30), at(2)}, 1, at(11, 30), kAccepted, kAccepted},
        {"coprime timescales", {at(1, 7), at(3, 11), at(5, 13)}, 2, at(6, 17), kAccepted, kAccepted},
        {"whole seconds, then a third", {at(2), at(3)}, 0, at(1, 3), kAccepted, kAccepted},
        {"the largest reel", {at(kMaxSafeInteger - 10), at(4)}, 1, at(10), kAccepted, kAccepted},
        {"one second past the largest reel", {at(kMaxSafeInteger - 10), at(4)}, 1, at(11), kAccepted, overflow},
        {"past the largest reel, then back", {at(kMaxSafeInteger - 10), at(11)}, 1, at(3), overflow, kAccepted},
        // The common multiple of 2^40-odd and 2^20-odd leaves the range; sums of the first two are whole seconds.
        {"timescales whose multiple leaves the range, sums that do not",
         {at(1, kPrime40), at(kPrime40 - 1, kPrime40), at(1, kPrime20)},
         2,
         at(2, kPrime20),
         kAccepted,
         kAccepted},
        {"a sum whose own timescale leaves the range",
         {at(1, kPrime40), at(1, 2)},
         1,
         at(1, kPrime20),
         kAccepted,
         overflow},
        {"ticks that leave the range at a large timescale",
         {at(1, kPrime40), at(3)},
         1,
         at(8'192),
         kAccepted,
         overflow},
        {"ticks at the edge of the range at a large timescale",
         {at(1, kPrime40), at(3)},
         1,
         at(8'191),
         kAccepted,
         kAccepted},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.name);
        Project project = empty_project();
        project.assets = {image_asset("img")};
        for (std::size_t k = 0; k < c.before.size(); ++k) {
            // Each source starts at 0, so its end is also the clip's length and the table can
            // state lengths directly.
            project.main.push_back(clip("c" + std::to_string(k), "img", {at(0), c.before[k]}));
            project.main.back().play_audio = false;
        }
        // A new gate for each case, so no length kept from an earlier reel can influence the
        // answer.
        ClipEditsGate gate;
        // No clip is named as changed, but the gate has seen nothing yet, so it has to measure
        // every clip.
        const Result<void> before = gate.check(project, {});
        EXPECT_EQ(before, validate_project(project));
        // The expected answer is tested apart from the comparison with the whole check. If both
        // checks went wrong in the same way, comparing them with each other would not show it.
        if (c.want_before.code.empty())
            EXPECT_TRUE(before.has_value());
        else
            EXPECT_EQ(before, std::unexpected(c.want_before));
        // The domain moves together with the source because a source must fit its domain. Changing
        // only the source to a longer length would give a domain error instead of an answer about
        // the reel.
        project.main[c.changed].source = project.main[c.changed].original_source = {at(0), c.after};
        const std::size_t changed[] = {c.changed};
        // The same gate is used again and told which clip changed, so it can keep the other
        // lengths. This also covers a reel that failed the first time: max - 10 plus 11 overflows,
        // then plus 3 has to be accepted.
        const Result<void> after = gate.check(project, changed);
        EXPECT_EQ(after, validate_project(project));
        if (c.want_after.code.empty())
            EXPECT_TRUE(after.has_value());
        else
            EXPECT_EQ(after, std::unexpected(c.want_after));
        // Once more with nothing changed: the lengths kept (or, after a failure, measured again) tell the same.
        EXPECT_EQ(gate.check(project, {}), after);
    }
}

}  // namespace
}  // namespace tessary::validate
