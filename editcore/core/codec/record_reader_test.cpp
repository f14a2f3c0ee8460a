/*
 * Checks that project records are read from JSON strictly and with exact error messages, by two
 * roads: straight from the text, and from a value that was parsed and held first. Many tests are
 * tables whose inputs go through from_text or from_held and then through outcome or message, which
 * turn the result into a string to compare. Project inputs are largely made by patching one
 * minimal text, so the patches depend on its exact spelling. Other tests send what was read back
 * through the writers and compare the canonical, snapshot and value forms. Later tests cover very
 * long lists and the validated load.
 */
#include "editcore/core/codec/record_reader.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "editcore/core/codec/document_tables.hpp"
#include "editcore/core/codec/project_document.hpp"
#include "editcore/core/codec/record_writer.hpp"

namespace tessary::codec {
namespace {

using json::HeldValue;
using json::ReadResult;
using json::TextReader;

// Reads one record from the whole text, as the document reader does (only white space may follow).
template <class T> ReadResult<T> from_text(std::string_view text) {
    // One reader serves both steps: read_value leaves it just after the record, and end() carries
    // on from that place to look for anything but white space.
    TextReader reader(text);
    auto value = read_value<T, TextReader>(reader);
    // A fault inside the record is returned before the text behind it is looked at, so a case with
    // both faults reports the inner one.
    if (!value) return value;
    if (auto end = reader.end(); !end) return std::unexpected(end.error());
    return value;
}

// Reads one record from the held value parsed from the text, as the edit request reader does.
template <class T> ReadResult<T> from_held(std::string_view text) {
    TextReader reader(text);
    // The whole value is parsed here, so broken JSON fails at this step with the text reader's own
    // error. Faults in the record's members appear only in the read below, which works on the held
    // value and has no position to give. Text after the value is not looked at on this road.
    auto held = reader.read_held();
    if (!held) return std::unexpected(held.error());
    return read_value<T, const HeldValue>(*held);
}

// Includes the position when the error has one, so use it where the place of a fault is part of
// what is tested. A failure from a held value displays without a position.
template <class T> std::string outcome(const ReadResult<T>& result) { return result ? "ok" : result.error().display(); }

// The message without its position suffix.
template <class T> std::string message(const ReadResult<T>& result) { return result ? "ok" : result.error().message; }

// The path is relative, so the tests depend on the directory they are started from. Binary mode
// keeps the bytes as they are on disk, which matters because the round trip compares the file with
// the writer's output byte for byte.
std::string fixture(const std::string& name) {
    std::ifstream file("codec/testdata/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    std::string content = text.str();
    while (!content.empty() && content.back() == '\n') content.pop_back();
    // The newlines at the end of the file are gone by now. The canonical writer ends at the
    // closing brace, so a newline left here would make the comparison of the two texts fail.
    return content;
}

// Written exactly as the canonical writer prints it, member order and `64.0` included, because
// DefaultsAndMaps compares the two. Other tests patch it by offset: the digit of schemaVersion
// stands at index 17, after the brace, the 15 characters of the quoted key and the colon, so
// `replace(17, 1, "7")` makes it schema 7. Changing the start of this text breaks those tests.
const std::string kMinimalProject =
    R"({"schemaVersion":1,"id":"p1","title":"T","revision":0,"assets":[],"main":[],"overlays":[],)"
    R"("transcripts":[],"corrections":[],"captionSettings":{"enabled":true,"fontSize":64.0,"x":0.5,)"
    R"("y":0.82,"maxWidth":0.84},"captionOverrides":[],"output":{"width":1080,"height":1920,"fps":30,)"
    R"("audioSampleRate":48000}})";

// The minimal project with `member` (a `"key":value` text) added before the closing brace.
std::string project_with(const std::string& member) {
    // A key the minimal project already has would then stand twice and fail as a duplicate field.
    // Callers that want to fill such a member, as the long list tests do for `main` and
    // `corrections`, must also remove the empty one. Offsets found in kMinimalProject stay valid
    // in the result, since text is added only at its end.
    return kMinimalProject.substr(0, kMinimalProject.size() - 1) + "," + member + "}";
}

// The minimal project with the member `key` removed.
std::string project_without(const std::string& key) {
    // The held value serves only to learn the names of the top-level members. Their text is cut
    // from kMinimalProject itself, so the spelling of numbers and nested values is kept as it was.
    json::TextReader reader(kMinimalProject);
    auto held = reader.read_held().value();
    std::string out = "{";
    for (const auto& [name, value] : held.members()) {
        if (name == key) continue;
        // Takes the first place where the quoted name and its colon occur. This works because no
        // nested member that stands earlier in the minimal project has the name of a top-level
        // one; a nested `id` added ahead of the project's own would be cut out instead.
        const std::size_t start = kMinimalProject.find("\"" + std::string(name) + "\":");
        std::size_t end = start;
        int depth = 0;
        // Finds the end of the member by counting brackets. For `"assets":[],` the depth goes to 1
        // and back to 0, and the comma that follows ends the member. Commas within
        // `captionSettings` are passed over, as the depth is 1 there. Strings are not recognised,
        // so the minimal project must hold no bracket or comma inside a string.
        for (; end < kMinimalProject.size(); ++end) {
            const char c = kMinimalProject[end];
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') {
                // A closing bracket at depth 0 belongs to the project itself. This is how the last
                // member, `output`, ends, since no comma follows it.
                if (depth == 0) break;
                --depth;
            }
            if (c == ',' && depth == 0) break;
        }
        // Tests the output and not the loop position, so that leaving out the first member does
        // not put a comma right after the opening brace.
        if (out.size() > 1) out += ",";
        out += kMinimalProject.substr(start, end - start);
    }
    return out + "}";
}

// One reading case: the input and the expected message ("ok" when it reads).
struct Case {
    // Shown through SCOPED_TRACE when an expectation fails, which is the way to tell which row of
    // a table is at fault.
    const char* name;
    std::string text;
    std::string want;
};

// Left without its closing brace on purpose: asset_with adds further members and then closes the
// object. It holds the eight required members only, so `contentHash` and `projection` are for the
// cases to add.
constexpr std::string_view kAsset =
    R"({"id":"a1","name":"A","kind":"video","locator":{"kind":"relative","path":"a.mov"},)"
    R"("duration":{"value":10,"timescale":1},"width":1920,"height":1080,"hasAudio":true)";

std::string asset_with(std::string_view extra) { return std::string(kAsset) + std::string(extra) + "}"; }

TEST(ProjectReader, Failures) {
    // The message lists the keys in declaration order, which is also the order of the positional
    // form. A new project member has to be added here at the same place as in the record.
    const std::string all_keys =
        "`schemaVersion`, `id`, `title`, `revision`, `assets`, `assetTitles`, `main`, `overlays`, `transcripts`, "
        "`corrections`, `captionSettings`, `captionOverrides`, `captionBreaks`, `assetColors`, `output`";
    // These cases check the position as well as the message. Columns count from 1, and an empty
    // text stands at column 0. A missing member is noticed at the closing brace, hence column 2
    // for `{}`. In the second value case the project is followed by a space at size + 1, so the
    // stray brace is at size + 2. A byte-order mark is not skipped as white space.
    const Case cases[] = {
        {"empty object", "{}", "missing field `schemaVersion` at line 1 column 2"},
        {"empty text", "", "EOF while parsing a value at line 1 column 0"},
        {"open object", "{", "EOF while parsing an object at line 1 column 1"},
        {"a number", "5", "invalid type: integer `5`, expected struct Project at line 1 column 1"},
        {"byte-order mark", "\xEF\xBB\xBF" + kMinimalProject, "expected value at line 1 column 1"},
        {"second value", kMinimalProject + " {}",
         "trailing characters at line 1 column " + std::to_string(kMinimalProject.size() + 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(from_text<timeline::Project>(c.text)), c.want);
    }
    const Case messages[] = {
        {"missing id and main", project_without("main").replace(kMinimalProject.find("\"id\":\"p1\","), 10, ""),
         "missing field `id`"},
        {"missing output only", project_without("output"), "missing field `output`"},
        {"assetTitles null", project_with(R"("assetTitles":null)"), "invalid type: null, expected a map"},
        {"captionBreaks null", project_with(R"("captionBreaks":null)"), "invalid type: null, expected a sequence"},
        {"unknown key", project_with(R"("notes":1)"), "unknown field `notes`, expected one of " + all_keys},
        {"omissions at the top", project_with(R"("omissions":[])"),
         "unknown field `omissions`, expected one of " + all_keys},
        {"key case", project_with(R"("Id":"x")"), "unknown field `Id`, expected one of " + all_keys},
        {"schemaVersion float", R"({"schemaVersion":6.0})", "invalid type: floating point `6.0`, expected u32"},
        {"schemaVersion too large", R"({"schemaVersion":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {"schemaVersion boolean", R"({"schemaVersion":true})", "invalid type: boolean `true`, expected u32"},
        {"revision negative", R"({"revision":-1})", "invalid value: integer `-1`, expected u64"},
        {"colour above u8", project_with(R"("assetColors":{"a1":256})"), "invalid value: integer `256`, expected u8"},
        {"duplicate id", R"({"id":"a","id":"a"})", "duplicate field `id`"},
        {"escaped duplicate id", R"({"id":"a","\u0069d":"a"})", "duplicate field `id`"},
        {"assets null",
         project_with(R"("assetTitles":{})").replace(kMinimalProject.find("\"assets\":[]"), 11, "\"assets\":null"),
         "invalid type: null, expected a sequence"},
        {"title null", R"({"title":null})", "invalid type: null, expected a string"},
    };
    for (const Case& c : messages) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message(from_text<timeline::Project>(c.text)), c.want);
    }
}

TEST(ProjectReader, DefaultsAndMaps) {
    auto project = from_text<timeline::Project>(kMinimalProject);
    ASSERT_TRUE(project) << outcome(project);
    EXPECT_TRUE(project->asset_titles.empty());
    EXPECT_TRUE(project->caption_breaks.empty());
    EXPECT_TRUE(project->asset_colors.empty());
    // The three members that default to empty are left out again when written, so text without
    // them comes back unchanged.
    EXPECT_EQ(to_canonical_json(*project), kMinimalProject);
    EXPECT_EQ(json::print(to_value(*project)).find("assetTitles"), std::string::npos);

    auto titles = from_text<timeline::Project>(project_with(R"("assetTitles":{"a1":"One","a1":"Two"})"));
    ASSERT_TRUE(titles) << outcome(titles);
    // Unlike the keys of a record, a key repeated inside a map is no error: the later value,
    // `Two`, replaces the earlier one.
    EXPECT_EQ(titles->asset_titles.at("a1"), "Two");

    auto colors = from_text<timeline::Project>(project_with(R"("assetColors":{"b":1,"a":2,"B":3})"));
    ASSERT_TRUE(colors) << outcome(colors);
    // Map keys are written in byte order whatever order they came in: `B` is 0x42, `a` is 0x61 and
    // `b` is 0x62, so the capital comes first.
    EXPECT_NE(to_canonical_json(*colors).find(R"("assetColors":{"B":3,"a":2,"b":1})"), std::string::npos);

    // Values that only validation refuses are read.
    auto later = from_text<timeline::Project>(project_with(R"("assetColors":{"zz":9})").replace(17, 1, "7"));
    ASSERT_TRUE(later) << outcome(later);
    // The reader accepts schema 7 and a colour for an asset that the project does not have.
    // FailuresCarryTheirCodes shows the same schema number being refused by the validated load.
    EXPECT_EQ(later->schema_version, 7U);
}

TEST(ProjectReader, PositionalForm) {
    // Values in declaration order, with the three defaulted members given explicitly.
    const std::string fifteen =
        R"([1,"p1","T",0,[],{},[],[],[],[],[true,64.0,0.5,0.82,0.84],[],[],{},[1080,1920,30,48000]])";
    auto positional = from_text<timeline::Project>(fifteen);
    auto object = from_text<timeline::Project>(kMinimalProject);
    ASSERT_TRUE(positional) << outcome(positional);
    // Both forms must give equal projects, including the empty maps, which the array spells out
    // and the object leaves to their defaults.
    EXPECT_EQ(*positional, *object);
    // Fourteen values are given and only the last, `output`, is absent. It has no default, so the
    // array is too short.
    EXPECT_EQ(
        message(from_text<timeline::Project>(R"([1,"p1","T",0,[],{},[],[],[],[],[true,64.0,0.5,0.82,0.84],[],[],{}])")),
        "invalid length 14, expected struct Project with 15 elements");
    // Only twelve values are given, yet the length reported is 14. The reader goes on past the end
    // of the array: `captionBreaks` and `assetColors`, the 13th and 14th members, take their
    // defaults, and it stops at `output`, which is required. The number is therefore the index of
    // the first required member without a value, not the count of elements in the text.
    EXPECT_EQ(message(from_text<timeline::Project>(R"([1,"p1","T",0,[],{},[],[],[],[],[true,64.0,0.5,0.82,0.84],[]])")),
              "invalid length 14, expected struct Project with 15 elements");
    // The same rule with five values: `assetTitles`, the sixth member, defaults to empty, and
    // `main` at index 6 is the first one that cannot be left out.
    EXPECT_EQ(message(from_text<timeline::Project>(R"([1,"p1","T",0,[]])")),
              "invalid length 6, expected struct Project with 15 elements");
}

TEST(ProjectReader, NestingBudgetCountsTheProject) {
    // Levels: the project, `overlays`, the overlay and its content; a content member is parsed whole, so
    // arrays nested in it count towards the budget before the member is judged.
    const auto with_depth = [](int total) {
        // The project, the overlay list, the overlay and the content take four levels, and the
        // brackets make up the rest. A total of 127 thus means 123 nested arrays inside `x`.
        const int arrays = total - 4;
        return R"({"overlays":[{"content":{"kind":"text","x":)" + std::string(arrays, '[') + std::string(arrays, ']') +
               "}}]}";
    };
    // 127 levels are still within the budget, so the member is parsed to its end, and only then is
    // its name refused.
    EXPECT_EQ(message(from_text<timeline::Project>(with_depth(127))),
              "unknown field `x`, expected one of `text`, `fontSize`, `maxWidth`, `elapsed`, `typewriterCps`");
    // One level more fails while the brackets are being parsed, before the name `x` is judged. The
    // text before them is 43 characters long and 124 brackets follow, so column 167 is that of the
    // innermost opening bracket, the one that exceeds the limit.
    EXPECT_EQ(outcome(from_text<timeline::Project>(with_depth(128))), "recursion limit exceeded at line 1 column 167");
}

TEST(AssetReader, Cases) {
    const std::string asset_keys =
        "one of `id`, `name`, `kind`, `locator`, `duration`, `width`, `height`, "
        "`hasAudio`, `contentHash`, `projection`";
    // Integers are told from floats by spelling: `1e3` and `-0` count as floating point and are
    // refused, and so is 18446744073709551616, which is one more than 64 bits can hold and is read
    // as a float. An enumeration word may also come as an object with that word as its key and
    // null as its value. Eight positional values are enough because the two members after them are
    // optional; an eleventh is met as trailing characters. The width float case cuts the original
    // 13-character `width` member so that the key does not stand twice.
    const Case cases[] = {
        {"without optional members", asset_with(""), "ok"},
        {"projection null", asset_with(R"(,"projection":null,"contentHash":null)"), "ok"},
        {"projection word case", asset_with(R"(,"projection":"Equirectangular")"),
         "unknown variant `Equirectangular`, expected `equirectangular` or `insta360_dual_fisheye`"},
        {"unknown key before missing ones", R"({"foo":1})", "unknown field `foo`, expected " + asset_keys},
        {"repeated id", R"({"id":"a","id":"a"})", "duplicate field `id`"},
        {"width float", asset_with(R"(,"width":1920.0)").replace(kAsset.find("\"width\":1920,"), 13, ""),
         "invalid type: floating point `1920.0`, expected u32"},
        {"width negative", R"({"width":-1})", "invalid value: integer `-1`, expected u32"},
        {"width too large", R"({"width":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {"width string", R"({"width":"1920"})", "invalid type: string \"1920\", expected u32"},
        {"width exponent", R"({"width":1e3})", "invalid type: floating point `1000.0`, expected u32"},
        {"width minus zero", R"({"width":-0})", "invalid type: floating point `-0.0`, expected u32"},
        {"width beyond 64 bits", R"({"width":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e+19`, expected u32"},
        {"kind number", R"({"kind":1})", "expected value"},
        {"kind null", R"({"kind":null})", "expected value"},
        {"kind object form", asset_with("").replace(kAsset.find("\"video\""), 7, R"({"video":null})"), "ok"},
        {"kind object with value", R"({"kind":{"video":1}})", "invalid type: integer `1`, expected unit"},
        {"kind empty object", R"({"kind":{}})", "expected value"},
        {"hasAudio null", R"({"hasAudio":null})", "invalid type: null, expected a boolean"},
        {"string with escapes found", R"({"width":"a\"\\\n\u0001"})",
         "invalid type: string \"a\\\"\\\\\\n\\u{1}\", expected u32"},
        {"eight values", R"(["a1","A","video",["relative","a.mov"],[10,1],1920,1080,true])", "ok"},
        {"seven values", R"(["a1","A","video",["relative","a.mov"],[10,1],1920,1080])",
         "invalid length 7, expected struct Asset with 10 elements"},
        {"eleven values", R"(["a1","A","video",["relative","a.mov"],[10,1],1920,1080,true,null,null,1])",
         "trailing characters"},
        {"trailing comma", R"(["a1","A","video",["relative","a.mov"],[10,1],1920,1080,true,null,null,])",
         "trailing comma"},
        {"a string", R"("a1")", "invalid type: string \"a1\", expected struct Asset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message(from_text<timeline::Asset>(c.text)), c.want);
    }
    // Null and absence mean the same for an optional member. Both are held as no value, and the
    // writer then leaves the key out, so the text written is that of an asset which never had it.
    auto asset = from_text<timeline::Asset>(asset_with(R"(,"projection":null)")).value();
    EXPECT_FALSE(asset.content_hash);
    EXPECT_FALSE(asset.projection);
    std::string written;
    write_canonical(written, asset);
    EXPECT_EQ(written, asset_with(""));
}

TEST(TimeReader, ReducesAndChecks) {
    // For a time that reads, the last column is the canonical text of the reduced fraction:
    // 1200/600 becomes 2/1, -5/10 becomes -1/2, and any zero becomes 0/1. The largest value
    // accepted is 9007199254740991, which is 2^53 - 1; the next integer fails for the value and
    // the timescale alike. 9223372036854775808 does not fit an i64, so it fails earlier, as an
    // integer, and never reaches that check. An unknown key is reported ahead of a zero timescale.
    const Case cases[] = {
        {"reduces", R"({"value":1200,"timescale":600})", R"({"value":2,"timescale":1})"},
        {"zero", R"({"value":0,"timescale":48000})", R"({"value":0,"timescale":1})"},
        {"negative", R"({"value":-5,"timescale":10})", R"({"value":-1,"timescale":2})"},
        {"largest value", R"({"value":9007199254740991,"timescale":1})", R"({"value":9007199254740991,"timescale":1})"},
        {"keys reversed", R"({"timescale":4,"value":2})", R"({"value":1,"timescale":2})"},
        {"positional", "[3,6]", R"({"value":1,"timescale":2})"},
        {"value too large", R"({"value":9007199254740992,"timescale":1})",
         "Time requires safe integers and a positive timescale"},
        {"timescale zero", R"({"value":1,"timescale":0})", "Time requires safe integers and a positive timescale"},
        {"timescale negative", R"({"value":1,"timescale":-1})", "Time requires safe integers and a positive timescale"},
        {"timescale too large", R"({"value":1,"timescale":9007199254740992})",
         "Time requires safe integers and a positive timescale"},
        {"value float", R"({"value":1.0,"timescale":1})", "invalid type: floating point `1.0`, expected i64"},
        {"value minus zero", R"({"value":-0,"timescale":1})", "invalid type: floating point `-0.0`, expected i64"},
        {"beyond i64", R"({"value":9223372036854775808,"timescale":1})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"one element", "[1]", "invalid length 1, expected struct Wire with 2 elements"},
        {"unknown key before the range check", R"({"value":1,"timescale":0,"x":1})",
         "unknown field `x`, expected `value` or `timescale`"},
        {"missing timescale", R"({"value":1})", "missing field `timescale`"},
        {"a string", R"("1/2")", "invalid type: string \"1/2\", expected struct Wire"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto time = from_text<time::MediaTime>(c.text);
        std::string got = message(time);
        // Replaces the `ok` of a successful read with the time as written, so that one column can
        // hold either a message or the reduced value.
        if (time) {
            got.clear();
            write_canonical(got, *time);
        }
        EXPECT_EQ(got, c.want);
    }
}

TEST(TimeReader, RangeCheckFailureTakesTheEnclosingPosition) {
    // Noticed once the time's object is complete: the position is where its range record stands then.
    const std::string atom = R"({"id":"a","text":"t","range":{"start":{"value":1,"timescale":0},)"
                             R"("end":{"value":2,"timescale":1}},"kind":"word"})";
    // The search gives the index of the zero, counted from 0. One more makes it a column, and
    // another one moves on to the closing brace of `start`, where the time is complete and its
    // check runs.
    const std::size_t column = atom.find("0},") + 2;
    EXPECT_EQ(outcome(from_text<timeline::Atom>(atom)),
              "Time requires safe integers and a positive timescale at line 1 column " + std::to_string(column));
    // A range may end before it starts and start below zero: validation judges it.
    EXPECT_EQ(outcome(from_text<time::TimeRange>(R"({"start":[-4,1],"end":[-9,1]})")), "ok");
}

TEST(ClipReader, Cases) {
    // Left open like kAsset, so that a case can close the clip with or without a transform. The
    // times are in positional form to keep it short.
    const std::string clip =
        R"({"id":"c1","occurrenceId":"o1","assetId":"a1","source":{"start":[0,1],"end":[5,1]},)"
        R"("originalSource":{"start":[0,1],"end":[5,1]},"omissions":[],"pauses":[],"showVideo":true,)"
        R"("playAudio":true,"volume":1)";
    const std::string transform = R"(,"transform":{"x":0.5,"y":0.5,"scale":1,"fit":"fit"}})";
    // Many inputs give a single member and rely on its fault being met before the end of the clip,
    // where the missing members would be reported. The positional omission case uses this the
    // other way round: `missing field id` is the clip's own failure, which proves that the
    // omission inside it was read. When several members are missing, the first in declaration
    // order is named.
    const Case cases[] = {
        {"complete", clip + transform, "ok"},
        {"missing id and volume", R"({"occurrenceId":"o"})", "missing field `id`"},
        {"missing transform", clip + "}", "missing field `transform`"},
        {"transform null", clip + R"(,"transform":null})", "invalid type: null, expected struct Transform"},
        {"omissions null", R"({"omissions":null})", "invalid type: null, expected a sequence"},
        {"sphere without verticalFov", R"({"transform":{"sphere":{"yaw":0,"pitch":0,"roll":0}}})",
         "missing field `verticalFov`"},
        {"fit case", R"({"transform":{"fit":"Fill"}})", "unknown variant `Fill`, expected `fit` or `fill`"},
        {"reframe word", R"({"transform":{"reframe":"face"}})", "unknown variant `face`, expected `subject`"},
        {"transform unknown key", R"({"transform":{"rotation":0}})",
         "unknown field `rotation`, expected one of `x`, `y`, `scale`, `fit`, `sphere`, `reframe`"},
        {"omission extra key", R"({"omissions":[{"atomids":[]}]})",
         "unknown field `atomids`, expected one of `id`, `source`, `transcriptId`, `atomIds`"},
        {"pause edit repeated retained", R"({"pauses":[{"retained":[[0,1],[1,1]],"retained":[[0,1],[1,1]]}]})",
         "duplicate field `retained`"},
        {"omission missing source and atomIds", R"({"omissions":[{"id":"x","transcriptId":"t"}]})",
         "missing field `source`"},
        {"positional omission", R"({"omissions":[["x",[[0,1],[1,1]],"t",["w"]]]})", "missing field `id`"},
        {"short positional pause edit", R"({"pauses":[["t","p"]]})",
         "invalid length 2, expected struct PauseEdit with 3 elements"},
        {"long positional omission", R"({"omissions":[["x",[[0,1],[1,1]],"t",["w"],1]]})", "trailing characters"},
        {"atomId number", R"({"pauses":[{"atomId":7}]})", "invalid type: integer `7`, expected a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message(from_text<timeline::MainSegment>(c.text)), c.want);
    }
    // Covers two spellings that the table does not show being kept: a null `sphere`, which means
    // no sphere, and the object form of a word for `reframe`.
    auto transform_value = from_text<timeline::Transform>(
        R"({"x":0,"y":0,"scale":1,"fit":"fit","sphere":null,"reframe":{"subject":null}})");
    ASSERT_TRUE(transform_value) << outcome(transform_value);
    EXPECT_FALSE(transform_value->sphere);
    EXPECT_EQ(transform_value->reframe, timeline::Reframe::subject);
    auto sphere = from_text<timeline::SphericalView>("[0,0,0,60]");
    ASSERT_TRUE(sphere);
    EXPECT_EQ(sphere->vertical_fov, 60.0);
    // Four values are enough, since `sphere` and `reframe` come last and are optional. The test
    // above reads a clip's transform as an object; this one proves the array form.
    EXPECT_EQ(outcome(from_text<timeline::Transform>("[0.5,0.5,1,\"fit\"]")), "ok");
}

TEST(OverlayReader, Cases) {
    const std::string overlay_keys =
        "one of `id`, `parentId`, `anchor`, `content`, `showVideo`, `playAudio`, `volume`, `transform`";
    // With seven positional values it is the last member, `transform`, that is missing. It is
    // required, so here the reported length equals the number of values given.
    const Case cases[] = {
        {"missing playAudio",
         R"({"id":"o","parentId":"c","anchor":[[0,1],[1,1]],"content":{"kind":"media","assetId":"a",)"
         R"("sourceStart":[0,1]},"showVideo":true,"volume":1,"transform":[0,0,1,"fit"]})",
         "missing field `playAudio`"},
        {"missing id and volume", R"({"parentId":"c"})", "missing field `id`"},
        {"parentId null", R"({"parentId":null})", "invalid type: null, expected a string"},
        {"unknown member", R"({"note":{"x":[1,2]}})", "unknown field `note`, expected " + overlay_keys},
        {"seven values", R"(["o","c",[[0,1],[1,1]],["media","a",[0,1]],true,false,1])",
         "invalid length 7, expected struct Overlay with 8 elements"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message(from_text<timeline::Overlay>(c.text)), c.want);
    }
}

TEST(OverlayContentReader, TagRulesOnBothPaths) {
    // Hides the outer Case, because each input here has two expected results. They differ only
    // where the tag itself is read differently by the two roads.
    struct Case {
        const char* name;
        std::string text;
        std::string document;  // read from the text
        std::string command;   // read from the held value
    };
    const std::string text_members = R"("text":"Hi","fontSize":64,"maxWidth":1,"elapsed":[0,1])";
    // Even on the text road the members beside the tag are held until the tag is known. That is
    // why six positional values give the length message of the held reader, where other records
    // read from text report trailing characters. The lengths do not count the tag:
    // `["text","Hi",64,1]` has length 3. Four are enough for text content, as `typewriterCps` is
    // optional. A numeric tag is accepted from a held value only, and it must be 0 or 1.
    const Case cases[] = {
        {"kind last", "{" + text_members + R"(,"kind":"text"})", "ok", "ok"},
        {"media with text member", R"({"kind":"media","assetId":"a","sourceStart":[0,1],"text":"x"})",
         "unknown field `text`, expected `assetId` or `sourceStart`",
         "unknown field `text`, expected `assetId` or `sourceStart`"},
        {"text unknown member", R"({"kind":"text","font":1})",
         "unknown field `font`, expected one of `text`, `fontSize`, `maxWidth`, `elapsed`, `typewriterCps`",
         "unknown field `font`, expected one of `text`, `fontSize`, `maxWidth`, `elapsed`, `typewriterCps`"},
        {"tag case", R"({"kind":"Text"})", "unknown variant `Text`, expected `media` or `text`",
         "unknown variant `Text`, expected `media` or `text`"},
        {"no tag", "{" + text_members + "}", "missing field `kind`", "missing field `kind`"},
        {"empty array", "[]", "missing field `kind`", "missing field `kind`"},
        {"tag twice", R"({"kind":"text","kind":"text"})", "duplicate field `kind`", "duplicate field `kind`"},
        {"tag index", "{" + text_members + R"(,"kind":1})", "invalid type: integer `1`, expected variant identifier",
         "ok"},
        {"tag index too large", R"({"kind":2})", "invalid type: integer `2`, expected variant identifier",
         "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {"tag null", R"({"kind":null})", "invalid type: null, expected variant identifier",
         "invalid type: null, expected variant identifier"},
        {"positional text of four", R"(["text","Hi",64,1,[0,1]])", "ok", "ok"},
        {"positional text of three", R"(["text","Hi",64,1])",
         "invalid length 3, expected struct variant OverlayContent::Text with 5 elements",
         "invalid length 3, expected struct variant OverlayContent::Text with 5 elements"},
        {"positional text of six", R"(["text","Hi",64,1,[0,1],10,1])",
         "invalid length 6, expected 5 elements in sequence", "invalid length 6, expected 5 elements in sequence"},
        {"positional media of one", R"(["media","a"])",
         "invalid length 1, expected struct variant OverlayContent::Media with 2 elements",
         "invalid length 1, expected struct variant OverlayContent::Media with 2 elements"},
        {"typewriterCps null", "{" + text_members + R"(,"kind":"text","typewriterCps":null})", "ok", "ok"},
        {"a string", R"("text")", "invalid type: string \"text\", expected internally tagged enum OverlayContent",
         "invalid type: string \"text\", expected internally tagged enum OverlayContent"},
        {"syntax error in a held member", R"({"kind":"text","x":[1,})", "expected value", "expected value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same text is sent down both roads in turn, so a change to the rules for the tag
        // shows up even if it touches only one of them.
        EXPECT_EQ(message(from_text<timeline::OverlayContent>(c.text)), c.document);
        EXPECT_EQ(message(from_held<timeline::OverlayContent>(c.text)), c.command);
    }
}

TEST(OverlayContentReader, MemberFailureSurfacesWhereTheOverlayStands) {
    const std::string overlay =
        R"({"id":"o","parentId":"c","anchor":[[0,1],[1,1]],"content":{"kind":"media","assetId":"a"},)"
        R"("showVideo":true,"playAudio":false,"volume":1,"transform":[0,0,1,"fit"]})";
    // The index found is that of the opening quote of `"a"`. The closing brace of the content is
    // three characters further on, and columns count from 1, hence 4. The fault is reported there
    // and not at a member, since the held members are read after the whole content.
    const std::size_t column = overlay.find("\"a\"},") + 4;
    EXPECT_EQ(outcome(from_text<timeline::Overlay>(overlay)),
              "missing field `sourceStart` at line 1 column " + std::to_string(column));
}

TEST(TranscriptReader, Cases) {
    // `contentHash` may be null or absent: the missing language case leaves it out, and the
    // message still names `language`, which comes after it. In the last case the two atoms share
    // an id and the failure is the transcript's own missing `id`, so both atoms were read without
    // complaint.
    const Case cases[] = {
        {"content hash null",
         R"({"id":"t","assetId":"a","generation":0,"contentHash":null,"engine":"e","model":"m",)"
         R"("boundaryPolicy":"b","language":"en","atoms":[]})",
         "ok"},
        {"missing language",
         R"({"id":"t","assetId":"a","generation":0,"engine":"e","model":"m","boundaryPolicy":"b","atoms":[]})",
         "missing field `language`"},
        {"missing engine and atoms",
         R"({"id":"t","assetId":"a","generation":0,"model":"m","boundaryPolicy":"b",)"
         R"("language":"en"})",
         "missing field `engine`"},
        {"generation negative", R"({"generation":-1})", "invalid value: integer `-1`, expected u64"},
        {"generation fraction", R"({"generation":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {"atom kind case", R"({"atoms":[{"kind":"Word"}]})", "unknown variant `Word`, expected `word` or `pause`"},
        {"atom missing kind", R"({"atoms":[{"id":"w","text":"x","range":[[0,1],[1,1]]}]})", "missing field `kind`"},
        {"atom missing range and kind", R"({"atoms":[{"id":"w","text":"x"}]})", "missing field `range`"},
        {"atom extra key", R"({"atoms":[{"start":1}]})",
         "unknown field `start`, expected one of `id`, `text`, `range`, `kind`"},
        {"positional atom of three", R"({"atoms":[["w","x",[[0,1],[1,1]]]]})",
         "invalid length 3, expected struct Atom with 4 elements"},
        {"duplicate atom ids are validation's",
         R"({"atoms":[["w","x",[[0,1],[1,1]],"pause"],)"
         R"(["w","x",[[0,1],[1,1]],"word"]]})",
         "missing field `id`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message(from_text<timeline::Transcript>(c.text)), c.want);
    }
}

TEST(CaptionRecordReaders, Cases) {
    EXPECT_EQ(message(from_text<timeline::Correction>(R"({"atomIds":null})")),
              "invalid type: null, expected a sequence");
    EXPECT_EQ(message(from_text<timeline::Correction>(R"({"atomIds":["a",1]})")),
              "invalid type: integer `1`, expected a string");
    EXPECT_EQ(message(from_text<timeline::Correction>(R"({"id":"k","transcriptId":"t","atomIds":[],"text":""})")),
              "ok");
    EXPECT_EQ(message(from_text<timeline::CaptionBreak>(R"({"x":1})")),
              "unknown field `x`, expected `transcriptId` or `atomId`");
    EXPECT_EQ(message(from_text<timeline::CaptionOverride>(R"({"hidden":1})")),
              "invalid type: integer `1`, expected a boolean");
    // An absent key, a null and a short array are three ways to say that an optional member has no
    // value. They must lead to one record, which is written in its shortest form.
    for (const char* text : {R"({"key":"k"})", R"({"key":"k","x":null})", R"(["k"])"}) {
        SCOPED_TRACE(text);
        auto override_ = from_text<timeline::CaptionOverride>(text);
        ASSERT_TRUE(override_) << outcome(override_);
        std::string written;
        write_canonical(written, *override_);
        EXPECT_EQ(written, R"({"key":"k"})");
    }
    auto settings = from_text<timeline::CaptionSettings>("[true,64,0.5,0.82,0.84]");
    ASSERT_TRUE(settings);
    std::string written;
    write_canonical(written, *settings);
    // `fontSize` was given as the integer 64 and is written as `64.0`: an integer is accepted
    // where a floating point member is expected, and the writer always shows such a member with
    // its fraction.
    EXPECT_EQ(written, R"({"enabled":true,"fontSize":64.0,"x":0.5,"y":0.82,"maxWidth":0.84})");
    EXPECT_EQ(message(from_text<timeline::CaptionSettings>(R"({"fontSize":64})")), "missing field `enabled`");
    // The reverse is not allowed. A whole number spelled as a float is refused for an integer
    // member.
    EXPECT_EQ(message(from_text<timeline::Output>(R"({"fps":30.0})")),
              "invalid type: floating point `30.0`, expected u32");
    EXPECT_EQ(message(from_text<timeline::Output>(R"({"width":-1080})")),
              "invalid value: integer `-1080`, expected u32");
    EXPECT_EQ(message(from_text<timeline::Output>(R"({"width":1080,"height":1920,"fps":25,"audioSampleRate":48000})")),
              "ok");
}

// A list of records as the records themselves write it: canonical, snapshot and value forms.
struct WrittenList {
    // Both texts start with the opening bracket, as written_list adds only the elements, the
    // commas and the closing bracket.
    std::string canonical = "[";
    std::string sorted = "[";
    std::string value;
};
template <class T> WrittenList written_list(const std::vector<T>& records) {
    WrittenList out;
    json::Array values;
    for (const T& record : records) {
        // The array of values doubles as the test for the first element. The value must therefore
        // be added last in each round; if it came first, a comma would stand before the first
        // record.
        if (!values.empty()) {
            out.canonical += ",";
            out.sorted += ",";
        }
        write_canonical(out.canonical, record);
        write_record<Order::sorted>(out.sorted, record);
        values.push_back(to_value(record));
    }
    out.canonical += "]";
    out.sorted += "]";
    out.value = json::print(json::Value(std::move(values)));
    return out;
}

// The project's caption lists are held compactly: every element form their records read is kept exactly and
// written back, in canonical, snapshot and value form, as the records themselves write, on both roads; a
// fault in an element is found where it stands.
TEST(ProjectReader, CaptionListsKeepWhatTheirRecordsRead) {
    // The records that the text below must give, in the same order. They cover members that are
    // absent at the end, absent in the middle, negative zero, and whole numbers for floating point
    // members.
    const std::vector<timeline::CaptionOverride> overrides = {
        {"a", std::nullopt, std::nullopt, std::nullopt},
        {"b", 0.25, std::nullopt, std::nullopt},
        {"c", std::nullopt, 0.75, false},
        {"d", std::nullopt, -0.0, true},
        {"e", 1, 0, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
    };
    const std::vector<timeline::CaptionBreak> breaks = {{"t1", "w3"}, {"t1", "w1"}, {"", "\xc3\xa9"}};
    // The 21 characters replaced are `"captionOverrides":[]`. Their offset in kMinimalProject is
    // still right because project_with has added text only at the end. The elements mix arrays,
    // objects with their keys out of order, explicit nulls and an escaped letter, which must
    // become the two UTF-8 bytes in the expected break.
    const std::string text =
        std::string(project_with(R"("captionBreaks":[["t1","w3"],{"atomId":"w1","transcriptId":"t1"},["","\u00e9"]])"))
            .replace(kMinimalProject.find(R"("captionOverrides":[])"), 21,
                     R"("captionOverrides":[["a"],["b",0.25],["c",null,0.75,false],{"hidden":true,"key":"d","y":-0.0},)"
                     R"({"key":"e","x":1,"y":0,"hidden":null},{"key":""}])");
    const WrittenList written_overrides = written_list(overrides);
    const WrittenList written_breaks = written_list(breaks);
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "text");
        const auto project = held ? from_held<timeline::Project>(text) : from_text<timeline::Project>(text);
        ASSERT_TRUE(project) << outcome(project);
        // Must stop the test on a difference, since the loop below indexes the project's list by
        // the size of the expected one.
        ASSERT_EQ(project->caption_overrides.size(), overrides.size());
        for (std::size_t i = 0; i < overrides.size(); ++i) {
            EXPECT_EQ(project->caption_overrides[i], static_cast<timeline::CaptionOverrideView>(overrides[i]));
        }
        EXPECT_EQ(project->caption_breaks, (timeline::CaptionBreaks{breaks[0], breaks[1], breaks[2]}));
        // In declaration order the breaks directly follow the overrides, so one search covers both
        // lists and the place where they meet.
        EXPECT_NE(to_canonical_json(*project).find(R"("captionOverrides":)" + written_overrides.canonical +
                                                   R"(,"captionBreaks":)" + written_breaks.canonical + ","),
                  std::string::npos)
            << to_canonical_json(*project);
        std::string snapshot;
        write_record<Order::sorted>(snapshot, *project);
        // With sorted keys `captionBreaks` comes before `captionOverrides`, and its elements have
        // their own keys sorted as well, so the expected text comes from the sorted form.
        EXPECT_NE(snapshot.find(R"("captionBreaks":)" + written_breaks.sorted + ","), std::string::npos) << snapshot;
        EXPECT_NE(snapshot.find(R"("captionOverrides":)" + written_overrides.sorted + ","), std::string::npos);
        const json::Value value = to_value(*project);
        EXPECT_EQ(json::print(*value.find("captionOverrides")), written_overrides.value);
        EXPECT_EQ(json::print(*value.find("captionBreaks")), written_breaks.value);
        // The snapshot is made in two ways, written directly with sorted keys and printed from the
        // value tree. They must agree byte for byte.
        EXPECT_EQ(json::print(value), snapshot);
    }

    // A fault in a late element: at its place in text, after the whole value when held.
    const std::string faulty = std::string(kMinimalProject)
                                   .replace(kMinimalProject.find(R"("captionOverrides":[])"), 21,
                                            R"("captionOverrides":[["a"],{"key":"b","hidden":0}])");
    // `"hidden":0` is ten characters long, so its index plus 10 is the column of the zero, the
    // value at fault.
    EXPECT_EQ(outcome(from_text<timeline::Project>(faulty)),
              "invalid type: integer `0`, expected a boolean at line 1 column " +
                  std::to_string(faulty.find(R"("hidden":0)") + 10));
    EXPECT_EQ(outcome(from_held<timeline::Project>(faulty)), "invalid type: integer `0`, expected a boolean");
}

TEST(LocatorReader, WordObjectFormDiffersByPath) {
    const std::string with_null = R"({"kind":{"relative":null},"path":""})";
    const std::string with_empty = R"({"kind":{"relative":{}},"path":""})";
    // The two roads differ on the object form of a word. From text only null is accepted beside
    // the word, while a held value also allows an empty object. The messages for a number or an
    // empty object differ in the same way, compared with `expected value` in the asset cases.
    EXPECT_EQ(from_text<timeline::Locator>(with_null).value().kind, timeline::LocatorKind::relative);
    EXPECT_EQ(message(from_text<timeline::Locator>(with_empty)), "invalid type: map, expected unit");
    EXPECT_EQ(from_held<timeline::Locator>(with_empty).value().kind, timeline::LocatorKind::relative);
    EXPECT_EQ(message(from_held<timeline::Locator>(R"({"kind":1,"path":""})")),
              "invalid type: integer `1`, expected string or map");
    EXPECT_EQ(message(from_held<timeline::Locator>(R"({"kind":{},"path":""})")),
              "invalid value: map, expected map with a single key");
}

TEST(HeldReader, SurplusPositionalElements) {
    // A fifth value for a record of four members. ClipReader sees the same surplus as trailing
    // characters, because the text reader meets it where the array should close, while a held
    // array already knows its length.
    EXPECT_EQ(message(from_held<timeline::Omission>(R"(["x",[[0,1],[1,1]],"t",["w"],1])")),
              "invalid length 5, expected 4 elements in sequence");
    EXPECT_EQ(message(from_held<timeline::Omission>(R"({"id":"x","id":"y"})")), "duplicate field `id`");
    EXPECT_FALSE(from_held<timeline::Omission>(R"({"id":"x"})").error().has_position());
}

TEST(ProjectRoundTrip, CanonicalTextIsStable) {
    const std::string text = fixture("full-project.json");
    auto first = from_text<timeline::Project>(text);
    ASSERT_TRUE(first) << outcome(first);
    // The fixture must itself be in canonical form, or this fails even though reading and writing
    // are right.
    EXPECT_TRUE(to_canonical_json(*first) == text) << to_canonical_json(*first);
    auto second = from_text<timeline::Project>(to_canonical_json(*first));
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, *second);
    // The held-value reader takes the same document to the same value.
    auto held = from_held<timeline::Project>(text);
    ASSERT_TRUE(held) << outcome(held);
    EXPECT_EQ(*held, *first);
    // And the snapshot value, reprinted with sorted keys, reads back to the same project.
    auto from_snapshot = from_text<timeline::Project>(json::print(to_value(*first)));
    ASSERT_TRUE(from_snapshot) << outcome(from_snapshot);
    // Sorting moves keys at every level, but reading does not depend on their order, so the
    // project must come out equal.
    EXPECT_EQ(*from_snapshot, *first);
}

TEST(ProjectRoundTrip, SnapshotKeyOrder) {
    auto project = from_text<timeline::Project>(fixture("full-project.json")).value();
    const std::string printed = json::print(to_value(project));
    // A search from the end that may start only at index 0 tests for a prefix: the printed project
    // must open with `assetColors`, the first key in sorted order.
    EXPECT_EQ(printed.rfind(R"({"assetColors":)", 0), 0U);
    EXPECT_NE(printed.find(R"({"atomIds":["w2"],"id":"cut1","source":{"end":{"timescale":1,"value":3},)"
                           R"("start":{"timescale":1,"value":2}},"transcriptId":"t1"})"),
              std::string::npos);
    EXPECT_NE(printed.find(R"({"atomId":"p1","retained":{"end":)"), std::string::npos);
    EXPECT_NE(printed.find(R"({"hidden":true,"key":"cue-2"})"), std::string::npos);
    // The tag gets no special place here. `kind` is sorted between `fontSize` and `maxWidth`,
    // which the reader can take because the tag may stand anywhere among the members.
    EXPECT_NE(printed.find(R"("content":{"elapsed":{"timescale":3,"value":1},"fontSize":48.0,"kind":"text",)"
                           R"("maxWidth":0.9,"text":"Hello\nworld","typewriterCps":12.5})"),
              std::string::npos);
    EXPECT_EQ(json::print(overlays_to_value({})), "[]");
}

TEST(ProjectDocument, SizeLimitAndTrailingText) {
    // Filled up with spaces to exactly 33,554,432 bytes. White space counts towards the limit but
    // is allowed after the record, so this must still read, and one more space must be refused.
    const std::string padded = kMinimalProject + std::string(kMaxProjectBytes - kMinimalProject.size(), ' ');
    EXPECT_TRUE(read_project_document(padded));
    auto too_long = read_project_document(padded + " ");
    ASSERT_FALSE(too_long);
    // The length has its own code, `invalid_project`. It is not a reading fault, although the
    // added space alone would have been valid JSON.
    EXPECT_EQ(too_long.error(), CoreError::create("invalid_project", "Project JSON exceeds 32 MiB"));
    auto trailing = read_project_document(kMinimalProject + "x");
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error().code, "invalid_json");
    EXPECT_EQ(trailing.error().message,
              "trailing characters at line 1 column " + std::to_string(kMinimalProject.size() + 1));
}

TEST(ProjectFromJson, ReadsValidatesAndWritesBack) {
    const std::string text = fixture("full-project.json");
    auto project = timeline::Project::from_json(text);
    ASSERT_TRUE(project) << project.error().code << ": " << project.error().message;
    EXPECT_TRUE(to_canonical_json(*project) == text);
    // Text that the validated load has accepted must be accepted again after being written, with
    // an equal result.
    EXPECT_EQ(*timeline::Project::from_json(to_canonical_json(*project)), *project);
}

// A project of schema 6 with `count` caption breaks in their positional form, the last one `last`.
std::string project_with_breaks(std::size_t count, std::string_view last) {
    std::string breaks = R"("captionBreaks":[)";
    // Starts at 1 because `last` is the final break: a count of 3 gives two plain ones and then
    // `last`. The separating commas are part of the plain ones.
    for (std::size_t i = 1; i < count; ++i) breaks += R"(["",""],)";
    breaks += last;
    breaks += "]";
    return std::string(project_with(breaks)).replace(17, 1, "6");
}

// More caption breaks than a project may hold, whose canonical text alone is longer than a request may be:
// those past that length are read and checked but not kept, and the project is still refused for its length
// and a fault in any break is still found where it stands.
TEST(ProjectReader, LongCaptionBreakListsKeepWhatDecides) {
    constexpr std::size_t kCount = 1'200'000;  // 8 MB of text, 37 MB of canonical text
    const std::string whole = project_with_breaks(kCount, R"(["",""])");
    const auto read = from_held<timeline::Project>(whole);
    ASSERT_TRUE(read) << read.error().display();
    // The kept part must still exceed the limit of the validation. Otherwise a list cut short
    // could pass for an acceptable one, and the project would be taken with breaks missing.
    EXPECT_GT(read->caption_breaks.size(), timeline::kMaxCaptionBreaks);
    EXPECT_LT(read->caption_breaks.size(), kCount);
    std::vector<timeline::CaptionBreak> kept;
    // The list gives out views, so the strings are copied into owning records for the form that
    // writes a vector of them.
    for (const timeline::CaptionBreakView kept_break : read->caption_breaks)
        kept.push_back({std::string(kept_break.transcript_id), std::string(kept_break.atom_id)});
    std::string canonical;
    FormOf<std::vector<timeline::CaptionBreak>>::text<Order::declaration>(canonical, kept);
    // Proves that reading did not stop keeping too early: what was kept is already too long by
    // itself.
    EXPECT_GT(canonical.size(), kMaxCanonicalBytes);
    const auto refused = timeline::Project::from_json(whole);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), CoreError::create("invalid_project", "Project record limit exceeded"));

    const std::string faulty = project_with_breaks(kCount, R"(["",1])");
    // Searches from the end, as the fault is in the last break. The index found is that of the
    // number, and one more makes it a column.
    const std::size_t column = faulty.rfind("1]") + 1;
    EXPECT_EQ(outcome(from_text<timeline::Project>(faulty)),
              "invalid type: integer `1`, expected a string at line 1 column " + std::to_string(column));
}

// Measures the canonical text of the value form F reads from `text` against a budget of exactly its length
// and of one byte less.
template <class F> void expect_measured_as_written(std::string_view text) {
    SCOPED_TRACE(text);
    TextReader reader(text);
    const auto value = F::read(reader);
    // A fatal assertion returns from this helper only, which is why it is void; the calling test
    // goes on with its next text.
    ASSERT_TRUE(value) << value.error().display();
    std::string written;
    F::template text<Order::declaration>(written, *value);
    std::string scratch;
    // The budget goes in as the bytes available and comes out as what remains. An exact fit leaves
    // 0 and succeeds.
    std::size_t left = written.size();
    EXPECT_TRUE(fits_canonical<F>(*value, left, scratch));
    EXPECT_EQ(left, 0U);
    left = written.size() - 1;
    // With one byte too few the answer must be no, and the budget must again end at 0 without
    // wrapping below it. Together the two calls pin the measured length to the exact byte.
    EXPECT_FALSE(fits_canonical<F>(*value, left, scratch));
    EXPECT_EQ(left, 0U);
}

// The length a long list held from a request is kept by is measured record by record; it must be exactly the
// length of the text the fingerprint writes, for every member presence, escape and nesting.
TEST(CanonicalLength, IsTheLengthOfTheWrittenText) {
    // The input spelling is deliberately not canonical. The time 2/4 is written as 1/2, positional
    // arrays are written as objects and escapes may change, so a measure taken from the input text
    // would be wrong.
    const std::string clip =
        R"({"id":"c\u00e9","occurrenceId":"o","assetId":"a","source":{"start":{"value":2,"timescale":4},)"
        R"("end":{"value":1,"timescale":1}},"originalSource":[[0,1],[3,1]],"omissions":[["x",[[0,1],[1,2]],"t",)"
        R"(["w\"1","w2"]],["y",[[0,1],[1,3]],"t",[]]],"pauses":[["t","p",[[0,1],[1,5]]]],"showVideo":false,)"
        R"("playAudio":true,"volume":0.25,"transform":{"x":0.1,"y":0.2,"scale":3,"fit":"fill",)"
        R"("sphere":[1,2,3,4]}})";
    for (const std::string_view text :
         {std::string_view(clip),
          std::string_view(
              R"(["","","",[[0,1],[0,1]],[[0,1],[0,1]],[],[],true,true,1,[0,0,1,"fit",null,"subject"]])")}) {
        expect_measured_as_written<FormOf<timeline::MainSegment>>(text);
    }
    expect_measured_as_written<FormOf<timeline::Asset>>(asset_with(""));
    expect_measured_as_written<FormOf<timeline::Asset>>(
        asset_with(R"(,"contentHash":"\u0001","projection":"equirectangular")"));
    expect_measured_as_written<FormOf<timeline::Overlay>>(
        R"(["o","c",[[0,1],[1,1]],{"text":"hi\n","fontSize":3,"maxWidth":0.5,"elapsed":[0,1],"kind":"text",)"
        R"("typewriterCps":12.5},true,false,1,[0,0,1,"fit"]])");
    expect_measured_as_written<FormOf<timeline::Overlay>>(
        R"(["o","c",[[0,1],[1,1]],["media","a",[3,2]],true,false,1,[0,0,1,"fit"]])");
    expect_measured_as_written<FormOf<timeline::Transcript>>(
        R"(["t","a",2,null,"e","m","b","l",[["w","\u2028",[[0,1],[1,1]],"word"],["p","",[[1,1],[2,1]],"pause"]]])");
    expect_measured_as_written<FormOf<timeline::Transcript>>(R"(["t","a",2,"h","e","m","b","l",[]])");
    // An empty list, one record and two records: the lengths of the brackets alone, without
    // commas, and with one comma between elements.
    for (const std::string_view list : {"[]", R"([["","",[],""]])", R"([["c","t",["a","b\u0000"],"x"],["","",[],""]])"})
        expect_measured_as_written<FormOf<std::vector<timeline::Correction>>>(list);
}

// A request of many records in their short positional form whose canonical text is longer than a request may be
// (written `count` times, after them `last`), in a project adopted whole.
std::string project_with_list(std::string_view key, std::string_view element, std::size_t count,
                              std::string_view last) {
    std::string list = "\"" + std::string(key) + "\":[";
    // Writes one element fewer than `count`, since `last` completes the list. The caller can thus
    // put a faulty element at the very end.
    for (std::size_t i = 1; i < count; ++i) list.append(element).push_back(',');
    list.append(last).push_back(']');
    return project_with(list);
}

// Lists held from a request keep their elements until the kept ones' canonical text alone is longer than a
// request may be, and no further; what is read is read as the text road reads it, faults and all.
TEST(ProjectReader, LongListsHeldFromRequestsKeepWhatDecides) {
    // A clip holding its cuts, so that the clip list measures a clip whose own list was cut short.
    const std::string clip_head = R"("main":[["c","o","a",[[0,1],[1,1]],[[0,1],[1,1]],[)";
    const std::string clip_tail = R"(],[],true,true,1,[0.5,0.5,1,"fit"]]])";
    // Builds a project with one clip that holds `count` cuts, the final one given by the caller.
    const auto omissions = [&](std::size_t count, std::string_view last) {
        std::string list = clip_head;
        for (std::size_t i = 1; i < count; ++i) list.append(R"(["",[[0,1],[0,1]],"",[]],)");
        list.append(last).append(clip_tail);
        std::string text = project_with(list);
        // Removes the ten characters of the empty `main`. The filled one was added at the end, so
        // the first match is the empty one; leaving it would make the key a duplicate.
        return text.erase(text.find(R"("main":[],)"), 10);
    };
    struct Long {
        const char* name;
        std::string whole;
        std::string faulty;  // the last element of the wrong kind
        std::string fault;
        std::size_t count;
        // Functions stand here because the two lists live at different depths, one in the project
        // and one inside its first clip.
        std::size_t (*kept)(const timeline::Project&);
        void (*write)(std::string&, const timeline::Project&);
    };
    // The empty `corrections` member, 17 characters with its comma, is cut out for the same reason
    // as the empty `main` above.
    const std::string corrections_whole =
        std::string(project_with_list("corrections", R"(["","",[],""])", 700'000, R"(["","",[],""])"))
            .erase(kMinimalProject.find(R"("corrections":[],)"), 17);
    const std::string corrections_faulty =
        std::string(project_with_list("corrections", R"(["","",[],""])", 700'000, "0"))
            .erase(kMinimalProject.find(R"("corrections":[],)"), 17);
    const Long cases[] = {
        {"corrections", corrections_whole, corrections_faulty, "invalid type: integer `0`, expected struct Correction",
         700'000, [](const timeline::Project& p) { return p.corrections.size(); },
         [](std::string& out, const timeline::Project& p) {
             FormOf<std::vector<timeline::Correction>>::text<Order::declaration>(out, p.corrections);
         }},
        {"cuts of one clip", omissions(350'000, R"(["",[[0,1],[0,1]],"",[]])"), omissions(350'000, "0"),
         "invalid type: integer `0`, expected struct Omission", 350'000,
         [](const timeline::Project& p) { return p.main.at(0).omissions.size(); },
         [](std::string& out, const timeline::Project& p) {
             FormOf<std::vector<timeline::Omission>>::text<Order::declaration>(out, p.main.at(0).omissions);
         }},
    };
    for (const Long& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = from_held<timeline::Project>(c.whole);
        ASSERT_TRUE(read) << read.error().display();
        // Shows that elements were really dropped; the size check that follows shows that not too
        // many were.
        EXPECT_LT(c.kept(*read), c.count);
        std::string canonical;
        c.write(canonical, *read);
        EXPECT_GT(canonical.size(), kMaxCanonicalBytes);
        // The elements are alike: without the last kept one (and its comma) the rest were within the length.
        const std::size_t each = (canonical.size() - 1) / c.kept(*read);
        // Records of equal length L make n(L + 1) + 1 bytes with commas and brackets. For L = 50,
        // three of them take 154 bytes and (154 - 1) / 3 gives 51, one record and its comma.
        // Taking that away must bring the text back within the limit, so keeping stopped at the
        // first element that went over it.
        EXPECT_LE(canonical.size() - 1 - each, kMaxCanonicalBytes);
        // The faulty element is the last one, far behind those that are kept. It must still be
        // reported, so dropped elements are read and checked too.
        EXPECT_EQ(message(from_held<timeline::Project>(c.faulty)), c.fault);
    }
}

TEST(ProjectFromJson, FailuresCarryTheirCodes) {
    struct Failure {
        const char* name;
        std::string text;
        CoreError want;
    };
    // One case for each stage of the load: the record itself, the text after it, and validation.
    // The revision 9007199254740992 is 2^53, which fits the u64 that the reader asks for, so only
    // validation can refuse it.
    const Failure cases[] = {
        {"reader fault", "{}", CoreError::create("invalid_json", "missing field `schemaVersion` at line 1 column 2")},
        {"second value", kMinimalProject + "[]",
         CoreError::create("invalid_json",
                           "trailing characters at line 1 column " + std::to_string(kMinimalProject.size() + 1))},
        {"validation",
         std::string(kMinimalProject)
             .replace(kMinimalProject.find("\"revision\":0"), 12, "\"revision\":9007199254740992"),
         CoreError::create("invalid_project", "Revision must be a JavaScript-safe integer")},
        {"schema too new", std::string(kMinimalProject).replace(17, 1, "7"), CoreError{"unsupported_schema", ""}},
    };
    for (const Failure& c : cases) {
        SCOPED_TRACE(c.name);
        auto project = timeline::Project::from_json(c.text);
        ASSERT_FALSE(project);
        EXPECT_EQ(project.error().code, c.want.code);
        // A case that gives no message is compared by its code alone.
        if (!c.want.message.empty()) {
            EXPECT_EQ(project.error().message, c.want.message);
        }
    }
}

}  // namespace
}  // namespace tessary::codec
