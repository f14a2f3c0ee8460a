// The mirror of the project document, render plan and snapshot, read from a hand-written snapshot that uses
// every record and every optional field, then changed one key at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "project-model/core_library.hpp"
#include "project-model/model_json.hpp"
#include "project-model/snapshot.hpp"
#include "project-model/testing/fixture.hpp"
#include "project-model/testing/real_core.hpp"

namespace tessary::model {
namespace {

using testing::fixture;

// The value at a path such as "project.main[0].transform" inside a tree; aborts the test on a bad path.
platform::JsonValue& at_path(platform::JsonValue& root, std::string_view path) {
    // A pointer, because the walk has to move to another node at each step and a reference cannot
    // be re-bound. An empty path returns the root, which is what split_last relies on for
    // top-level keys.
    platform::JsonValue* value = &root;
    while (!path.empty()) {
        if (path.front() == '.') path.remove_prefix(1);
        if (path.front() == '[') {
            auto close = path.find(']');
            // For "[12]" close is 3, so the two characters after the bracket, "12", become the
            // index.
            value = &value->as_array().at(std::stoul(std::string(path.substr(1, close - 1))));
            path.remove_prefix(close + 1);
            // The rest may be empty, a dot or another bracket, so the loop condition has to be
            // tested again before front() is read.
            continue;
        }
        auto end = path.find_first_of(".[");
        value = &value->as_object().at(std::string(path.substr(0, end)));
        // The last key has no separator after it; removing npos characters would be undefined, so
        // the whole remainder is dropped instead.
        path.remove_prefix(end == std::string_view::npos ? path.size() : end);
    }
    return *value;
}

// Cuts at the last dot: "project.main[0].pauses" gives "project.main[0]" and "pauses", while
// "canRedo" gives an empty parent and itself. Both parts are views into the caller's text, which
// must outlive them.
std::pair<std::string_view, std::string_view> split_last(std::string_view path) {
    auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return {"", path};
    return {path.substr(0, dot), path.substr(dot + 1)};
}

// The fixture with one key removed, or with one value replaced.
std::string without(std::string_view path) {
    // The fixture is parsed anew on each call, so one case's edit cannot leak into the next.
    platform::JsonValue root = platform::parse_json(fixture("full-snapshot.json")).value();
    auto [parent, key] = split_last(path);
    at_path(root, parent).as_object().erase(std::string(key));
    return platform::write_json(root, platform::JsonStyle::compact).value();
}

// The replacement is JSON text, so a string needs its own quotes, as in "\"6\"". The parent is
// looked up rather than the key itself, because the key may not exist yet: "project.main[0].notes"
// is added this way.
std::string with(std::string_view path, const char* json) {
    platform::JsonValue root = platform::parse_json(fixture("full-snapshot.json")).value();
    auto [parent, key] = split_last(path);
    platform::JsonValue& holder = at_path(root, parent);
    if (holder.is_object())
        holder.as_object().insert_or_assign(std::string(key), platform::parse_json(json).value());
    else
        at_path(root, path) = platform::parse_json(json).value();
    return platform::write_json(root, platform::JsonStyle::compact).value();
}

// Decodes a separate snapshot for each caller, so a test may change its own freely.
Snapshot full_snapshot() { return decode<Snapshot>(fixture("full-snapshot.json")).value(); }

// The expected values are those of the fixture, so the two have to change together. Other tests
// depend on the same contents, such as overlay 1 being text and caption override 0 having no x.
TEST(SnapshotMirror, ReadsEveryRecord) {
    Snapshot snapshot = full_snapshot();
    const Project& project = snapshot.project;
    EXPECT_TRUE(snapshot.canUndo);
    EXPECT_EQ(snapshot.undoAction, "Cut");
    EXPECT_EQ(snapshot.redoAction, std::nullopt);
    EXPECT_EQ(project.title, "Film \"one\"");
    EXPECT_EQ(project.revision, 7u);
    EXPECT_EQ(project.assets.at(0).duration, MediaTime::create(12, 1).value());
    EXPECT_EQ(project.assets.at(1).contentHash, std::nullopt);
    EXPECT_EQ(project.main.at(0).volume, 1.0);  // the JSON integer 1
    EXPECT_EQ(project.main.at(0).transform.sphere->pitch, -5.5);
    EXPECT_EQ(project.main.at(0).omissions.at(0).source.end, MediaTime::create(5, 2).value());
    EXPECT_EQ(project.captionSettings.fontSize, 64.0);
    EXPECT_EQ(project.captionOverrides.at(0).hidden, true);
    EXPECT_EQ(project.captionOverrides.at(0).x, std::nullopt);
    EXPECT_TRUE(project.overlays.at(1).isText());
    EXPECT_FALSE(project.overlays.at(0).isText());
    EXPECT_EQ(project.overlays.at(1).content.typewriterCps, 15.0);
    // The preset is not read from a key of its own but recognised from the output's fields.
    EXPECT_EQ(project.output.preset(), OutputPreset::portrait);
    const RenderPlan& plan = snapshot.plan();
    EXPECT_EQ(plan.clips.at(0).colorIndex, 3);
    EXPECT_EQ(plan.elements.at(2).cutId, "x1");
    EXPECT_EQ(plan.elements.at(0).pauseBounds, std::nullopt);
    EXPECT_EQ(plan.elements.at(1).sentenceId, "");
    // A grapheme is one list entry however many bytes it takes, here a letter outside ASCII.
    EXPECT_EQ(plan.texts.at(0).graphemes.at(2), "é");
    EXPECT_EQ(plan.captions.at(0).reveals.at(1).graphemeCount, 11);
}

TEST(SnapshotMirror, WritesBackWhatItReadAndDropsUnknownKeys) {
    Snapshot snapshot = full_snapshot();
    std::string written = jsonData(snapshot).value();
    // Equality after a round trip shows that no mirrored field is lost; the next check shows that
    // a second write adds no change to the text.
    EXPECT_EQ(decode<Snapshot>(written).value(), snapshot);
    EXPECT_EQ(jsonData(decode<Snapshot>(written).value()).value(), written);            // a fixed point
    EXPECT_NE(written.find("\"path\" : \"assets/interview.mov\""), std::string::npos);  // no "\/"
    // These searches cover the whole text, values included, so no string in the fixture may
    // contain "sentences", "redoAction" or "null". Absent optionals must vanish rather than be
    // written as null.
    EXPECT_EQ(written.find("sentences"), std::string::npos);
    EXPECT_EQ(written.find("redoAction"), std::string::npos);
    EXPECT_EQ(written.find("null"), std::string::npos);

    auto with_unknown = decode<Snapshot>(with("project.main[0].notes", "\"kept nowhere\""));
    ASSERT_TRUE(with_unknown);
    EXPECT_EQ(*with_unknown, snapshot);
}

// The tree as JSON text laid out another way that must read the same: every object's keys in reverse byte order,
// an unknown key first and last in each record, each record key repeated after the first with a value that would
// fail (the first of repeated keys counts) and every time in unreduced terms. Maps keep their keys, since every
// key of a map is an entry.
enum class Layout { reversed, unknown_keys, repeated_keys, unreduced_times };

// Appends one value to out and recurses into lists and objects. The caller sets is_map for an
// object whose keys are data, where an extra or repeated key would alter the content instead of
// being ignored.
void write_laid_out(const platform::JsonValue& value, Layout layout, bool is_map, std::string& out) {
    if (value.is_array()) {
        out += '[';
        for (std::size_t i = 0; i < value.as_array().size(); ++i) {
            if (i > 0) out += ',';
            write_laid_out(value.as_array()[i], layout, false, out);
        }
        out += ']';
        return;
    }
    if (!value.is_object()) {
        out += platform::write_json(value, platform::JsonStyle::compact).value();
        return;
    }
    const auto& object = value.as_object();
    const auto* time_value = value.find("value");
    const auto* timescale = value.find("timescale");
    // Requires exactly the two integer members of a time, so a larger record that happens to hold
    // these names is left alone. Multiplying by 7 turns 12/1 into 84/7, which reading must reduce
    // again. Both products have to stay within 2^53-1, which limits the times a source snapshot
    // may hold.
    if (layout == Layout::unreduced_times && object.size() == 2 && time_value != nullptr && timescale != nullptr &&
        time_value->is_integer() && timescale->is_integer()) {
        out += "{\"value\":" + std::to_string(time_value->as_int64() * 7) +
               ",\"timescale\":" + std::to_string(timescale->as_int64() * 7) + "}";
        return;
    }
    // Pointers let the order be reversed without copying the members or touching the const tree.
    std::vector<const std::pair<const std::string, platform::JsonValue>*> members;
    for (const auto& member : object) members.push_back(&member);
    if (layout == Layout::reversed) std::reverse(members.begin(), members.end());
    const bool record = !is_map;
    std::string text = "{";
    // "zz-unknown" goes first and "aa-unknown" last, each on the wrong side of its alphabetical
    // place, so a reader cannot count on sorted keys to pass over them. The nested value also has
    // to be skipped as a whole.
    if (record && layout == Layout::unknown_keys) text += "\"zz-unknown\":{\"id\":[1,2]},";
    for (const auto* member : members) {
        // The key goes through the JSON writer so that quotes and escapes in it come out valid.
        text += platform::write_json(platform::JsonValue(member->first), platform::JsonStyle::compact).value() + ':';
        // Maps are recognised by member name alone. A new map field in the mirror must be added
        // here, or its unknown and repeated keys would be taken for entries.
        const bool map_member = member->first == "assetTitles" || member->first == "assetColors";
        write_laid_out(member->second, layout, map_member, text);
        text += ',';
    }
    if (record && layout == Layout::repeated_keys)
        for (const auto* member : members)
            text += platform::write_json(platform::JsonValue(member->first), platform::JsonStyle::compact).value() +
                    ":{\"repeated\":[]},";
    if (record && layout == Layout::unknown_keys) text += "\"aa-unknown\":null,";
    // Members are written with a trailing comma. An empty object has none, and its brace must
    // stay.
    if (text.back() == ',') text.pop_back();
    out += text + '}';
}

// The snapshots these tests read: the hand-written fixture, and the real edit core's snapshot of a project when
// the core is built.
std::vector<std::pair<std::string, std::string>> snapshot_texts() {
    std::vector<std::pair<std::string, std::string>> texts{{"fixture", fixture("full-snapshot.json")}};
    if (auto library = testing::real_core()) {
        auto loaded = CoreLibrary::load(*library);
        // ASSERT macros return without a value and cannot be used in a function that returns one,
        // so the failure is recorded here and the function leaves explicitly, keeping the
        // fixture's text.
        EXPECT_TRUE(loaded);
        if (!loaded) return texts;
        testing::RawSession session(*loaded, fixture("edit-tour-project.json"));
        EXPECT_TRUE(session.is_open());
        // The text is stored as a string of its own, so it remains valid after the session and the
        // library result go out of scope.
        if (session.is_open()) texts.emplace_back("edit core", testing::value_text(session.snapshot()));
    }
    return texts;
}

TEST(SnapshotMirror, ReadsTheSameWhateverTheKeyOrderRepeatsAndTimeTerms) {
    const std::pair<const char*, Layout> layouts[] = {{"reversed keys", Layout::reversed},
                                                      {"unknown keys", Layout::unknown_keys},
                                                      {"repeated keys", Layout::repeated_keys},
                                                      {"unreduced times", Layout::unreduced_times}};
    for (const auto& [source, text] : snapshot_texts()) {
        SCOPED_TRACE(source);
        const auto want = decode<Snapshot>(text);
        ASSERT_TRUE(want) << want.error().diagnostic();
        const platform::JsonValue tree = platform::parse_json(text).value();
        for (const auto& [name, layout] : layouts) {
            SCOPED_TRACE(name);
            std::string laid_out;
            write_laid_out(tree, layout, false, laid_out);
            // A layout identical to its source would compare a text with itself and prove nothing.
            ASSERT_NE(laid_out, text);
            const auto got = decode<Snapshot>(laid_out);
            ASSERT_TRUE(got) << got.error().diagnostic();
            // The comparison is between decoded snapshots, so only the meaning has to agree, not
            // the text.
            EXPECT_EQ(*got, *want);
        }
    }
}

// Removes one required key at a time from records at different depths. A field that quietly took a
// default would let the decode succeed and fail the test.
TEST(SnapshotMirror, RequiredKeysHaveNoDefaults) {
    const char* paths[] = {
        "canRedo",
        "project.captionOverrides",
        "project.corrections",
        "project.assets[0].hasAudio",
        "project.main[0].pauses",
        "project.main[0].transform",
        "project.main[0].transform.fit",
        "project.main[0].transform.sphere.yaw",
        "project.main[0].omissions[0].atomIds",
        "project.overlays[0].volume",
        "project.overlays[0].content.kind",
        "project.transcripts[0].language",
        "project.transcripts[0].atoms",
        "project.captionSettings.maxWidth",
        "project.output.fps",
        "renderPlan.clips[0].timeline",
        "renderPlan.words[0].partial",
        "renderPlan.elements[0].partial",
        "renderPlan.texts[0].elapsedAtStart",
        "renderPlan.captions[0].reveals[0].graphemeCount",
        "renderPlan.spans",
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        auto read = decode<Snapshot>(without(path));
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, ModelError::Kind::json);
        // Errors name a place in the same notation as at_path, indices included, so one string
        // both removes the key and states the expected path.
        EXPECT_EQ(read.error().path, path);
    }
}

TEST(SnapshotMirror, ValuesOfTheWrongKindFail) {
    struct Case {
        const char* path;
        const char* json;
        // Defaults to json, the kind for a value of the wrong type; the two malformed times
        // override it.
        ModelError::Kind want = ModelError::Kind::json;
    };
    // Nothing is converted to fit: 1 is not a bool, "6" in quotes is not a number, and null does
    // not stand in for a required volume. The last two rows are proper integers that break the
    // rules of a time: a timescale of 0, and 9007199254740992, which is 2^53 and one over the
    // limit.
    const Case cases[] = {
        {"project.revision", "-1"},
        {"project.revision", "2.5"},
        {"project.schemaVersion", "\"6\""},
        {"project.transcripts[0].generation", "-1"},
        {"project.transcripts[0].generation", "\"2\""},
        {"project.assets[0].width", "1920.5"},
        {"project.assets[0].hasAudio", "1"},
        {"project.main[0].volume", "null"},
        {"project.main[0].transform.reframe", "7"},
        {"project.overlays[0].content.typewriterCps", "\"fast\""},
        {"project.assetTitles", "[]"},
        {"project.assetColors.a1", "1.5"},
        {"renderPlan.clips[0].colorIndex", "\"3\""},
        {"project.assets[0].duration", R"({"value": 1, "timescale": 0})", ModelError::Kind::invalidTime},
        {"renderPlan.duration", R"({"value": 9007199254740992, "timescale": 1})", ModelError::Kind::invalidTime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " = " + c.json);
        auto read = decode<Snapshot>(with(c.path, c.json));
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, c.want);
        // Compares only the leading part, which lets the error name something deeper than the
        // replaced value.
        EXPECT_EQ(read.error().path.substr(0, std::strlen(c.path)), c.path);
    }
}

TEST(SnapshotMirror, OptionalKeysReadMissingOrNullAsAbsentAndAreLeftOut) {
    struct Case {
        const char* path;
        const char* key;  // the key that must be gone from the written record
    };
    // The fixture must hold a value at each of these paths; otherwise removing it would change
    // nothing and the inequality below would fail.
    const Case cases[] = {
        {"undoAction", "undoAction"},
        {"project.captionBreaks", "captionBreaks"},
        {"project.assetTitles", "assetTitles"},
        {"project.assetColors", "assetColors"},
        {"project.assets[0].contentHash", "contentHash"},
        {"project.assets[0].projection", "projection"},
        {"project.main[0].transform.sphere", "sphere"},
        {"project.main[0].transform.reframe", "reframe"},
        {"project.transcripts[0].contentHash", "contentHash"},
        {"project.captionOverrides[1].x", "x"},
        {"project.overlays[1].content.typewriterCps", "typewriterCps"},
        {"project.overlays[1].content.fontSize", "fontSize"},
        {"renderPlan.clips[0].colorIndex", "colorIndex"},
        {"renderPlan.texts[0].typewriterCps", "typewriterCps"},
        {"renderPlan.elements[2].cutId", "cutId"},
        {"renderPlan.elements[1].pauseBounds", "pauseBounds"},
        {"renderPlan.elements[0].sentenceId", "sentenceId"},
    };
    Snapshot original = full_snapshot();
    for (const Case& c : cases) {
        // Runs each path twice, once with the key gone and once with it set to null; both must
        // read as absent.
        for (bool as_null : {false, true}) {
            SCOPED_TRACE(std::string(c.path) + (as_null ? " null" : " missing"));
            auto read = decode<Snapshot>(as_null ? with(c.path, "null") : without(c.path));
            ASSERT_TRUE(read) << read.error().diagnostic();
            EXPECT_NE(*read, original);  // absent differs from present
            platform::JsonValue written = jsonObject(*read).value();
            auto [parent, key] = split_last(c.path);
            // Only the key itself may be missing; at_path still needs the record around it to have
            // been written.
            EXPECT_EQ(at_path(written, parent).find(key), nullptr);
        }
    }
}

TEST(SnapshotMirror, EmptyListsAreKeptAndWritten) {
    auto read = decode<Snapshot>(with("project.captionBreaks", "[]"));
    ASSERT_TRUE(read);
    // The optional is engaged although its list is empty. Treating an empty list as absent would
    // lose that difference on the next write.
    ASSERT_TRUE(read->project.captionBreaks);
    EXPECT_TRUE(read->project.captionBreaks->empty());
    platform::JsonValue written = jsonObject(read->project).value();
    EXPECT_EQ(*written.find("captionBreaks"), platform::JsonValue(platform::JsonValue::Array{}));

    auto plan = decode<RenderPlan>(R"({"revision": 0, "duration": {"value": 0, "timescale": 1},
        "output": {"width": 1080, "height": 1080, "fps": 30, "audioSampleRate": 48000}, "assets": [], "clips": [],
        "texts": [], "elements": [], "spans": [], "overlays": [], "captions": [], "words": []})");
    ASSERT_TRUE(plan);
    // The eight empty lists are written along with revision, duration and output, which makes 11
    // keys.
    EXPECT_EQ(jsonObject(*plan).value().as_object().size(), 11u);
}

TEST(SnapshotMirror, EqualityComparesEveryFieldInOrder) {
    Snapshot original = full_snapshot();
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(Snapshot&);
    };
    // Each change touches a single field, or swaps two neighbours so that only their order
    // differs. The hidden case sets false where the value was absent, and the two must not compare
    // equal.
    const Case cases[] = {
        {"redo action", [](Snapshot& s) { s.redoAction = "Cut"; }},
        {"reframe", [](Snapshot& s) { s.project.main[0].transform.reframe.reset(); }},
        {"sphere angle", [](Snapshot& s) { s.project.main[0].transform.sphere->roll = 1; }},
        {"asset projection", [](Snapshot& s) { s.project.assets[1].projection = "equirectangular"; }},
        {"override hidden false against absent", [](Snapshot& s) { s.project.captionOverrides[1].hidden = false; }},
        {"typewriter speed", [](Snapshot& s) { s.project.overlays[1].content.typewriterCps.reset(); }},
        {"reveal count", [](Snapshot& s) { s.editPlan().captions[0].reveals[0].graphemeCount = 4; }},
        {"colour index", [](Snapshot& s) { s.editPlan().clips[0].colorIndex.reset(); }},
        {"atom order",
         [](Snapshot& s) { std::swap(s.project.transcripts[0].atoms[0], s.project.transcripts[0].atoms[1]); }},
        {"correction atom order",
         [](Snapshot& s) { std::swap(s.project.corrections[0].atomIds[0], s.project.corrections[0].atomIds[1]); }},
        {"element order", [](Snapshot& s) { std::swap(s.editPlan().elements[0], s.editPlan().elements[1]); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy. A change through editPlan that also reached the
        // original's plan would leave the two equal and fail here.
        Snapshot changed = original;
        c.change(changed);
        EXPECT_NE(changed, original);
    }
}

TEST(ProjectMirror, DisplayTitlesAndCaptionBreaks) {
    Project project = full_snapshot().project;
    const Asset& interview = project.assets.at(0);
    EXPECT_EQ(project.customTitle("a1"), "Opening shot");
    EXPECT_EQ(project.displayTitle(interview), "Opening shot");
    EXPECT_EQ(project.displayTitle("a2"), "logo");
    EXPECT_EQ(project.displayTitle("only-titled"), std::nullopt);

    (*project.assetTitles)["a1"] = " \n\t\u00a0 ";
    (*project.assetTitles)["only-titled"] = "Ghost";
    // A title of nothing but white space, the no-break space included, counts as no title, so the
    // display falls back to the file name without its extension.
    EXPECT_EQ(project.customTitle("a1"), std::nullopt);
    EXPECT_EQ(project.displayTitle(interview), "Interview take 2");
    // A title on its own does not make an asset: the lookup by id needs one in the project, even
    // with "Ghost" stored under that id.
    EXPECT_EQ(project.displayTitle("only-titled"), std::nullopt);

    // Adding an element may move the others, so the interview reference must not be used from here
    // on.
    project.assets.push_back(project.assets.at(1));
    project.assets.back().name = "second.png";
    EXPECT_EQ(project.displayTitle("a2"), "logo");  // the first asset with the id

    // Both ids have to match the same break. With the list absent altogether, further down, the
    // answer is simply no.
    EXPECT_TRUE(project.hasCaptionBreak("t1", "w2"));
    EXPECT_FALSE(project.hasCaptionBreak("t1", "w1"));
    EXPECT_FALSE(project.hasCaptionBreak("t2", "w2"));
    project.captionBreaks.reset();
    EXPECT_FALSE(project.hasCaptionBreak("t1", "w2"));

    struct Case {
        const char* name;
        const char* want;
    };
    // Only the last extension goes, so "Clip.final.mp4" keeps ".final". A leading dot does not
    // start an extension, and neither does a dot that belongs to a folder name.
    const Case names[] = {{"Interview take 2.mov", "Interview take 2"},
                          {"Clip.final.mp4", "Clip.final"},
                          {"Interview", "Interview"},
                          {".hidden", ".hidden"},
                          {"folder.v2/clip", "folder.v2/clip"},
                          {"", ""}};
    for (const Case& c : names) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Asset::fileDisplayName(c.name), c.want);
    }
}

TEST(ProjectMirror, CommandBuilders) {
    // Clearing a title sends an explicit null, unlike the records above, which leave absent values
    // out. Comparing trees keeps the layout of the JSON text out of the check.
    EXPECT_EQ(platform::JsonValue(Project::setAssetTitleCommand("a1", std::nullopt)),
              platform::parse_json(R"({"type": "set_asset_title", "assetId": "a1", "title": null})").value());
    // The builder passes the title on untrimmed, with its outer spaces.
    EXPECT_EQ(platform::JsonValue(Project::setAssetTitleCommand("a1", " Title ")),
              platform::parse_json(R"({"type": "set_asset_title", "assetId": "a1", "title": " Title "})").value());
    EXPECT_EQ(
        platform::JsonValue(Project::setCaptionBreakCommand("t1", "w2", false)),
        platform::parse_json(R"({"type": "set_caption_break", "transcriptId": "t1", "atomId": "w2", "enabled": false})")
            .value());
    EXPECT_EQ(platform::JsonValue(command(OutputPreset::vertical45)),
              platform::parse_json(R"({"type": "set_output", "preset": "vertical45"})").value());
}

TEST(OutputPresets, MatchExactlyOnAllFourFields) {
    for (OutputPreset preset : kOutputPresetAllCases) {
        SCOPED_TRACE(std::string(rawValue(preset)));
        // Goes from preset to output and back, then from preset to raw name and back, so two
        // presets sharing an output or a name would be caught.
        EXPECT_EQ(output(preset).preset(), preset);
        EXPECT_EQ(output_preset_from_raw_value(rawValue(preset)), preset);
    }
    // There is no nearest match: 44100 in place of 48000, or 25 frames in place of 30, already
    // leaves the output without a preset.
    EXPECT_EQ((Output{1080, 1920, 30, 44100}.preset()), std::nullopt);
    EXPECT_EQ((Output{1080, 1920, 25, 48000}.preset()), std::nullopt);
    EXPECT_EQ((Output{1920, 1920, 30, 48000}.preset()), std::nullopt);
    EXPECT_EQ((Output{1080, 1080, 30, 48000}.preset()), OutputPreset::square);
    // The larger side counts whichever way the frame is turned: the height 1350 here, the width
    // 1920 next.
    EXPECT_EQ((Output{1080, 1350, 30, 48000}.longEdge()), 1350.0);
    EXPECT_EQ((Output{1920, 1080, 30, 48000}.longEdge()), 1920.0);
    // Raw names match whole and by case, without trimming; reading them from JSON is equally
    // strict.
    for (const char* text : {"vertical", "Portrait", "portrait45", " portrait"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(output_preset_from_raw_value(text), std::nullopt);
        EXPECT_FALSE(decode<OutputPreset>(std::string("\"") + text + "\""));
    }
    EXPECT_EQ(decode<OutputPreset>("\"vertical45\"").value(), OutputPreset::vertical45);
}

TEST(OverlayMirror, FactoriesWriteOnlyTheirVariantsKeys) {
    // Returns the keys as the written object orders them, which is alphabetical, so the expected
    // lists below must be sorted too.
    auto keys = [](const OverlayContent& content) {
        std::vector<std::string> names;
        platform::JsonValue written = to_json(content);
        for (const auto& [key, value] : written.as_object()) names.push_back(key);
        return names;
    };
    auto zero = MediaTime::zero;
    EXPECT_EQ(keys(OverlayContent::media("a2", zero)), (std::vector<std::string>{"assetId", "kind", "sourceStart"}));
    EXPECT_EQ(keys(OverlayContent::textContent("Hi", 48, 0.9, zero)),
              (std::vector<std::string>{"elapsed", "fontSize", "kind", "maxWidth", "text"}));
    // The typewriter speed is an optional last argument; leaving it out, as above, also leaves out
    // its key.
    EXPECT_EQ(keys(OverlayContent::textContent("Hi", 48, 0.9, zero, 12.0)),
              (std::vector<std::string>{"elapsed", "fontSize", "kind", "maxWidth", "text", "typewriterCps"}));

    // Reading is looser than the factories: keys of the other variant are kept, so text can be
    // present on media content.
    auto mixed = decode<OverlayContent>(R"({"kind": "media", "assetId": "a1", "text": "also"})");
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->text, "also");
    Overlay overlay{"v", "m", {}, *mixed, true, false, 0, Transform{0.5, 0.5, 1, "fit", std::nullopt, std::nullopt}};
    // The kind alone decides, not the presence of text, and its spelling is case-sensitive, as
    // "Text" shows.
    EXPECT_FALSE(overlay.isText());
    overlay.content.kind = "Text";
    EXPECT_FALSE(overlay.isText());
}

TEST(CaptionMirror, BreaksHashByBothIds) {
    CaptionBreak a{"t1", "w2"};
    CaptionBreak swapped{"w2", "t1"};
    EXPECT_EQ(a, (CaptionBreak{"t1", "w2"}));
    // Equal breaks must hash alike or the set could not find them. The hash of the swapped pair is
    // not compared, since unequal values may collide; the set still tells them apart by equality.
    EXPECT_EQ(std::hash<CaptionBreak>{}(a), std::hash<CaptionBreak>{}(CaptionBreak{"t1", "w2"}));
    EXPECT_NE(a, swapped);
    std::unordered_set<CaptionBreak> set{a};
    EXPECT_FALSE(set.contains(swapped));

    // The values follow the field order enabled, fontSize, x, y, maxWidth, while the JSON sorts
    // its keys, so 0.9 appears before 0.5. A whole number in a floating-point field keeps its
    // decimal: 64 is written as 64.0.
    CaptionSettings settings{true, 64, 0.5, 0.8, 0.9};
    EXPECT_EQ(
        jsonData(settings).value(),
        "{\n  \"enabled\" : true,\n  \"fontSize\" : 64.0,\n  \"maxWidth\" : 0.9,\n  \"x\" : 0.5,\n  \"y\" : 0.8\n}");
}

}  // namespace
}  // namespace tessary::model
