/*
 * Checks reading edit commands from JSON and writing them back as canonical text. Two small
 * helpers turn a single command text into one string, its canonical form or its failure message,
 * so the table tests only compare strings. One test looks at the command values themselves instead
 * of their text. The last test feeds the same lists to `read_command` and `read_command_held` and
 * requires equal results, taking its inputs from the round-trip list and a longer set of odd,
 * damaged and deeply nested texts. The JSON constants near the top are shared by these tests and
 * are never changed.
 */
#include "editcore/core/request/command_codec.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/try.hpp"
#include "editcore/core/json/record_reader.hpp"
#include "editcore/core/request/request.hpp"
#include "editcore/core/request/request_fingerprint.hpp"

namespace tessary::edit {
namespace {

// Reads one command as the only element of a request's command list.
Result<Command> read_one(const std::string& command) {
    // The command text is spliced in as it stands, without escaping, so a caller can pass an
    // object, a positional array or a faulty value. The members around it are fixed and well
    // formed, which leaves the command as the part that varies between cases.
    auto request =
        read_request(R"({"projectId":"p","expectedRevision":0,"operationId":"o","commands":[)" + command + "]}");
    if (!request) return std::unexpected(request.error());
    // An EXPECT and not an ASSERT, because the fatal macros of GoogleTest can only be used in
    // functions that return void. The count would differ from one if the text passed in held a
    // top-level comma and so formed two list elements.
    EXPECT_EQ(request->commands.size(), 1U);
    // The command is copied out here, as `request` ends with this function.
    return request->commands.front();
}

// The canonical text of the command read, or the reader's message without its position.
std::string canonical_or_message(const std::string& command) {
    const auto read = read_one(command);
    if (!read) {
        const std::string& message = read.error().message;
        return message.substr(0, message.rfind(" at line "));
    }
    std::string out;
    write_commands_json(out, *read);
    return out;
}

// This and the following JSON constants are written in the writer's own form: its member order, no
// spaces, times in lowest terms. The round-trip test compares character by character, so a
// reordered key or an added blank here makes every command that carries the record fail.
const std::string kAsset = R"({"id":"a1","name":"A","kind":"video","locator":{"kind":"relative","path":"a.mov"},)"
                           R"("duration":{"value":10,"timescale":1},"width":1920,"height":1080,"hasAudio":true})";
// One half, already reduced. It also serves as the expected text for commands that give the time
// positionally as `[1,2]`.
const std::string kTime = R"({"value":1,"timescale":2})";
const std::string kRange = R"({"start":{"value":0,"timescale":1},"end":{"value":1,"timescale":1}})";
const std::string kTransform = R"({"x":0.5,"y":0.5,"scale":1.0,"fit":"fit"})";
// Members read as floating point need their fraction in canonical text: 64 is written back as
// `64.0`. Integer members such as `value` and `timescale` stay without one.
const std::string kTextContent =
    R"({"kind":"text","text":"Hi","fontSize":64.0,"maxWidth":0.5,"elapsed":{"value":0,"timescale":1}})";
// Strings like this one are joined when the program starts, in the order of their definitions
// within this source. `kRange`, `kTextContent` and `kTransform` must therefore stay above it;
// moved below, they would be used before they were constructed. The same holds for `kTranscript`,
// which uses `kRange`, and for `kProject`, which uses `kSettings`.
const std::string kOverlay = R"({"id":"o1","parentId":"c1","anchor":)" + kRange + R"(,"content":)" + kTextContent +
                             R"(,"showVideo":true,"playAudio":false,"volume":1.0,"transform":)" + kTransform + "}";
const std::string kSettings = R"({"enabled":true,"fontSize":64.0,"x":0.5,"y":0.82,"maxWidth":0.84})";
const std::string kTranscript =
    R"({"id":"t1","assetId":"a1","generation":1,"engine":"e","model":"m","boundaryPolicy":"b","language":"en",)"
    R"("atoms":[{"id":"w1","text":"Hi","range":)" +
    kRange + R"(,"kind":"word"}]})";
// All lists are empty, so the round trip of `adopt_external` covers the project's own members and
// the two records inside it, the caption settings and the output. Filled lists occur in
// `positional_project` further down, where the two readers are compared.
const std::string kProject =
    R"({"schemaVersion":1,"id":"p1","title":"T","revision":0,"assets":[],"main":[],"overlays":[],)"
    R"("transcripts":[],"corrections":[],"captionSettings":)" +
    kSettings +
    R"(,"captionOverrides":[],)"
    R"("output":{"width":1080,"height":1920,"fps":30,"audioSampleRate":48000}})";

// One row of a table test. Success and failure share `want`: canonical text starts with a brace
// and the failure messages start with a word, so a command that is read when it should fail, or
// the reverse, cannot match by accident.
struct Case {
    const char* name;
    std::string text;
    std::string want;  // canonical text, or the failure's message
};

// Takes a span so that tables of any length can be passed as plain arrays. The comparison is not
// fatal, so one failing row does not hide those after it, and the trace puts the row's name into
// the failure report.
void check(std::span<const Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(canonical_or_message(c.text), c.want);
    }
}

// One command of each kind in its canonical form, in kind order.
std::vector<std::string> every_kind() {
    // The position of an entry matters: the round-trip test requires entry i to read as
    // alternative i of the command's variant. A new kind has to be inserted at its own index, not
    // just added at the end. Several entries carry values that a tidying reader would alter:
    // `u2,u1,u2` is unsorted and has a repeat, one atom id is empty, one holds an escaped quote,
    // and the title " Spaced " has outer blanks. Each must come back unchanged.
    return {
        R"({"type":"register_asset","asset":)" + kAsset + "}",
        R"({"type":"append","asset":)" + kAsset +
            R"(,"segmentId":"c2","occurrenceId":"o2","index":0,"stillDuration":)" + kTime + "}",
        R"({"type":"trim","segmentId":"c1","source":)" + kRange + "}",
        R"({"type":"split","segmentId":"c1","at":)" + kTime + R"(,"newSegmentId":"c2"})",
        R"({"type":"remove","id":"c1"})",
        R"({"type":"reorder","segmentId":"c1","toIndex":2})",
        R"({"type":"cut_units","unitIds":["u2","u1","u2"]})",
        R"({"type":"cut_words","occurrenceId":"o1","atomIds":["a1"]})",
        R"({"type":"restore_cut","segmentId":"c1","cutId":"x1"})",
        R"({"type":"set_pause_edge","segmentId":"c1","transcriptId":"t1","atomId":"p7","edge":"right","at":)" + kTime +
            "}",
        R"({"type":"correct_words","occurrenceId":"o1","atomIds":["a2","a1","","a\"3 é"],"text":""})",
        R"({"type":"reset_words","transcriptId":"t1","atomIds":[]})",
        R"({"type":"set_flags","id":"c1","showVideo":false,"playAudio":true})",
        R"({"type":"set_volume","id":"c1","volume":0.25})",
        R"({"type":"add_overlay","asset":)" + kAsset + R"(,"overlay":)" + kOverlay + "}",
        R"({"type":"update_overlay","overlay":)" + kOverlay + "}",
        R"({"type":"add_text","id":"x1","timeline":)" + kRange + R"(,"content":)" + kTextContent + R"(,"transform":)" +
            kTransform + "}",
        R"({"type":"set_text","id":"x1","text":"line\nbreak \"quoted\" é"})",
        R"({"type":"set_typewriter","id":"x1","charactersPerSecond":12.5})",
        R"({"type":"set_text_style","id":"x1","fontSize":48.0,"maxWidth":0.75})",
        R"({"type":"set_transform","id":"c1","transform":)" + kTransform + "}",
        R"({"type":"set_captions","settings":)" + kSettings + "}",
        R"({"type":"set_output","preset":"vertical45"})",
        R"({"type":"set_caption_override","override":{"key":"k1","x":0.25,"hidden":true}})",
        R"({"type":"attach_transcript","transcript":)" + kTranscript + "}",
        R"({"type":"identify_asset","assetId":"a1","contentHash":"ABC"})",
        R"({"type":"relink_asset","assetId":"a1","locator":{"kind":"external","path":"/m/a.mov"},"contentHash":"h"})",
        R"({"type":"adopt_external","project":)" + kProject + "}",
        R"({"type":"rename","title":" Spaced "})",
        R"({"type":"set_asset_title","assetId":"a1","title":"Intro"})",
        R"({"type":"set_caption_break","transcriptId":"t1","atomId":"w4","enabled":false})",
        R"({"type":"undo"})",
        R"({"type":"redo"})",
    };
}

// Each kind read in its canonical form writes the same text back: every member arrives in its place.
TEST(CommandReader, EveryKindRoundTrips) {
    const std::vector<std::string> kinds = every_kind();
    // Ties the list to the number of kinds the library declares. When a kind is added there and
    // not in `every_kind`, the test stops here instead of silently leaving the new kind out.
    ASSERT_EQ(kinds.size(), kCommandKindCount);
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        SCOPED_TRACE(kinds[i]);
        const auto read = read_one(kinds[i]);
        // Fatal, because the lines below use the value that was read, and a failed read has none.
        ASSERT_TRUE(read) << read.error().message;
        // The text comparison alone cannot notice a changed order of the variant's alternatives,
        // since the type word would still be written correctly. The index check does.
        EXPECT_EQ(read->value.index(), i);
        // A fresh string for each command: the writer appends to what is already there, so a
        // reused one would hold the earlier commands too.
        std::string out;
        write_commands_json(out, *read);
        EXPECT_EQ(out, kinds[i]);
    }
}

// Different spellings of one command must end in a single canonical text. The type word may come
// last or contain escapes, members may come in any order, and the positional form lists the type
// word first and then the members in canonical order. Numbers are normalised too: the time 6/4 is
// written as 3/2, `25e-2` as `0.25` and the volume `1` as `1.0`.
TEST(CommandReader, CanonicalTextIgnoresTheFormRead) {
    // Optional members fall into two groups, and the rows keep them apart. A missing or null
    // `index`, overlay `asset`, `fontSize` or `maxWidth` is left out of the canonical text. A
    // missing or null `charactersPerSecond` or asset `title` is written as an explicit null. The
    // positional form follows the same split: `append` and `set_text_style` may end early, as in
    // `["set_text_style","t1"]`, while `set_typewriter` needs its null spelled out.
    const Case cases[] = {
        {"type last, members shuffled", R"({"playAudio":false,"type":"set_flags","showVideo":true,"id":"c1"})",
         R"({"type":"set_flags","id":"c1","showVideo":true,"playAudio":false})"},
        {"positional", R"(["set_flags","c1",true,false])",
         R"({"type":"set_flags","id":"c1","showVideo":true,"playAudio":false})"},
        {"append without index or still",
         R"({"occurrenceId":"o2","segmentId":"c2","type":"append","asset":)" + kAsset + "}",
         R"({"type":"append","asset":)" + kAsset + R"(,"segmentId":"c2","occurrenceId":"o2"})"},
        {"append index null",
         R"({"type":"append","asset":)" + kAsset + R"(,"segmentId":"c2","occurrenceId":"o2","index":null})",
         R"({"type":"append","asset":)" + kAsset + R"(,"segmentId":"c2","occurrenceId":"o2"})"},
        {"append index only",
         R"({"occurrenceId":"o2","index":0,"segmentId":"c2","type":"append","asset":)" + kAsset + "}",
         R"({"type":"append","asset":)" + kAsset + R"(,"segmentId":"c2","occurrenceId":"o2","index":0})"},
        {"append positional short", R"(["append",)" + kAsset + R"(,"c2","o2"])",
         R"({"type":"append","asset":)" + kAsset + R"(,"segmentId":"c2","occurrenceId":"o2"})"},
        {"append positional with index", R"(["append",)" + kAsset + R"(,"c2","o2",3])",
         R"({"type":"append","asset":)" + kAsset + R"(,"segmentId":"c2","occurrenceId":"o2","index":3})"},
        {"still duration reduced",
         R"({"type":"split","segmentId":"c1","at":{"value":6,"timescale":4},"newSegmentId":"c2"})",
         R"({"type":"split","segmentId":"c1","at":{"value":3,"timescale":2},"newSegmentId":"c2"})"},
        {"volume integer", R"({"type":"set_volume","id":"c1","volume":1})",
         R"({"type":"set_volume","id":"c1","volume":1.0})"},
        {"volume exponent", R"({"type":"set_volume","id":"c1","volume":25e-2})",
         R"({"type":"set_volume","id":"c1","volume":0.25})"},
        {"edge as a map",
         R"({"type":"set_pause_edge","segmentId":"c","transcriptId":"t","atomId":"p","edge":{"left":null},"at":[1,2]})",
         R"({"type":"set_pause_edge","segmentId":"c","transcriptId":"t","atomId":"p","edge":"left","at":)" + kTime +
             "}"},
        {"edge as a map of an empty map", R"(["set_pause_edge","c","t","p",{"left":{}},[1,2]])",
         R"({"type":"set_pause_edge","segmentId":"c","transcriptId":"t","atomId":"p","edge":"left","at":)" + kTime +
             "}"},
        {"preset as a map", R"({"type":"set_output","preset":{"landscape":null}})",
         R"({"type":"set_output","preset":"landscape"})"},
        {"add_overlay asset null", R"({"type":"add_overlay","asset":null,"overlay":)" + kOverlay + "}",
         R"({"type":"add_overlay","overlay":)" + kOverlay + "}"},
        {"add_overlay asset missing", R"({"overlay":)" + kOverlay + R"(,"type":"add_overlay"})",
         R"({"type":"add_overlay","overlay":)" + kOverlay + "}"},
        {"add_overlay positional", R"(["add_overlay",null,)" + kOverlay + "]",
         R"({"type":"add_overlay","overlay":)" + kOverlay + "}"},
        {"typewriter off", R"({"type":"set_typewriter","id":"t1"})",
         R"({"type":"set_typewriter","id":"t1","charactersPerSecond":null})"},
        {"typewriter null", R"({"type":"set_typewriter","id":"t1","charactersPerSecond":null})",
         R"({"type":"set_typewriter","id":"t1","charactersPerSecond":null})"},
        {"typewriter positional null", R"(["set_typewriter","t1",null])",
         R"({"type":"set_typewriter","id":"t1","charactersPerSecond":null})"},
        {"text style without fields", R"({"type":"set_text_style","id":"t1"})",
         R"({"type":"set_text_style","id":"t1"})"},
        {"text style max width only", R"({"type":"set_text_style","id":"t1","fontSize":null,"maxWidth":1})",
         R"({"type":"set_text_style","id":"t1","maxWidth":1.0})"},
        {"text style positional short", R"(["set_text_style","t1"])", R"({"type":"set_text_style","id":"t1"})"},
        {"text style positional font only", R"(["set_text_style","t1",40])",
         R"({"type":"set_text_style","id":"t1","fontSize":40.0})"},
        {"asset title missing", R"({"type":"set_asset_title","assetId":"a1"})",
         R"({"type":"set_asset_title","assetId":"a1","title":null})"},
        {"asset title positional null", R"(["set_asset_title","a1",null])",
         R"({"type":"set_asset_title","assetId":"a1","title":null})"},
        {"escapes decoded", R"({"type":"rename","\u0074itle":"\u00e9\t\u0001\/"})",
         "{\"type\":\"rename\",\"title\":\"é\\t\\u0001/\"}"},
        {"undo positional", R"(["undo"])", R"({"type":"undo"})"},
        {"escaped type key and word", R"({"id":"c1","\u0074ype":"re\u006dove"})", R"({"type":"remove","id":"c1"})"},
        {"key order of records normalised",
         R"({"type":"set_captions","settings":{"maxWidth":0.84,"y":0.82,"x":0.5,"fontSize":64,"enabled":true}})",
         R"({"type":"set_captions","settings":)" + kSettings + "}"},
    };
    check(cases);
}

// Most rows give incomplete commands on purpose, since a bad member is reported before missing
// ones are looked for: `{"type":"trim","x":1}` complains about `x`, not about `segmentId`. Missing
// members are then reported in declaration order, so `append` without members names `asset`, and
// `relink_asset` with only its `assetId` names `locator`. The list of expected names changes its
// wording with its length: none, one, two joined by "or", and "one of" from three on.
TEST(CommandReader, MemberFailures) {
    const Case cases[] = {
        // Missing, unknown and repeated keys.
        {"register_asset without asset", R"({"type":"register_asset"})", "missing field `asset`"},
        {"register_asset unknown", R"({"type":"register_asset","asset":)" + kAsset + R"(,"id":"a1"})",
         "unknown field `id`, expected `asset`"},
        {"append missing all", R"({"type":"append"})", "missing field `asset`"},
        {"append missing occurrenceId", R"({"type":"append","asset":)" + kAsset + R"(,"segmentId":"c2"})",
         "missing field `occurrenceId`"},
        {"append unknown", R"({"type":"append","clip":1})",
         "unknown field `clip`, expected one of `asset`, `segmentId`, `occurrenceId`, `index`, `stillDuration`"},
        {"trim missing source", R"({"type":"trim","segmentId":"c1"})", "missing field `source`"},
        {"trim unknown", R"({"type":"trim","x":1})", "unknown field `x`, expected `segmentId` or `source`"},
        {"split unknown", R"({"type":"split","x":1})",
         "unknown field `x`, expected one of `segmentId`, `at`, `newSegmentId`"},
        {"remove twice", R"({"type":"remove","id":"c1","id":"c2"})", "duplicate field `id`"},
        {"remove twice, equal", R"({"type":"remove","id":"c1","\u0069d":"c1"})", "duplicate field `id`"},
        {"cut_words missing atomIds", R"({"type":"cut_words","occurrenceId":"o1"})", "missing field `atomIds`"},
        {"cut_words unknown", R"({"type":"cut_words","atomIds":["a1"],"occurrence":"o1"})",
         "unknown field `occurrence`, expected `occurrenceId` or `atomIds`"},
        {"set_pause_edge unknown", R"({"type":"set_pause_edge","side":"left"})",
         "unknown field `side`, expected one of `segmentId`, `transcriptId`, `atomId`, `edge`, `at`"},
        {"set_volume unknown", R"({"type":"set_volume","clip":"c1"})",
         "unknown field `clip`, expected `id` or `volume`"},
        {"update_overlay unknown", R"({"type":"update_overlay","clip":"c1"})",
         "unknown field `clip`, expected `overlay`"},
        {"add_overlay asset twice after null", R"({"type":"add_overlay","asset":null,"asset":null})",
         "duplicate field `asset`"},
        {"set_flags missing playAudio", R"({"type":"set_flags","id":"c1","showVideo":true})",
         "missing field `playAudio`"},
        {"relink missing locator first", R"({"type":"relink_asset","assetId":"a1"})", "missing field `locator`"},
        {"identify unknown", R"({"type":"identify_asset","hash":"x"})",
         "unknown field `hash`, expected `assetId` or `contentHash`"},
        {"set_asset_title unknown", R"({"type":"set_asset_title","name":"x"})",
         "unknown field `name`, expected `assetId` or `title`"},
        {"set_caption_break unknown", R"({"type":"set_caption_break","on":true})",
         "unknown field `on`, expected one of `transcriptId`, `atomId`, `enabled`"},
        {"undo with a member", R"({"type":"undo","reason":"x"})", "unknown field `reason`, there are no fields"},
        {"redo with a member", R"({"reason":"x","type":"redo"})", "unknown field `reason`, there are no fields"},
        // Values of the wrong kind.
        {"index negative", R"({"type":"append","index":-1})", "invalid value: integer `-1`, expected usize"},
        {"index string", R"({"type":"append","index":"0"})", "invalid type: string \"0\", expected usize"},
        {"toIndex float", R"({"type":"reorder","segmentId":"c1","toIndex":1.0})",
         "invalid type: floating point `1.0`, expected usize"},
        {"toIndex exponent", R"({"type":"reorder","segmentId":"c1","toIndex":2e0})",
         "invalid type: floating point `2.0`, expected usize"},
        {"toIndex minus zero", R"({"type":"reorder","segmentId":"c1","toIndex":-0})",
         "invalid type: floating point `-0.0`, expected usize"},
        {"toIndex beyond 64 bits", R"({"type":"reorder","segmentId":"c1","toIndex":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e+19`, expected usize"},
        {"id number", R"({"type":"remove","id":1})", "invalid type: integer `1`, expected a string"},
        {"id null", R"({"type":"remove","id":null})", "invalid type: null, expected a string"},
        {"unitIds a string", R"({"type":"cut_units","unitIds":"u1"})",
         "invalid type: string \"u1\", expected a sequence"},
        {"unitIds element", R"({"type":"cut_units","unitIds":["u1",2]})",
         "invalid type: integer `2`, expected a string"},
        {"unitIds null", R"({"type":"cut_units","unitIds":null})", "invalid type: null, expected a sequence"},
        {"edge case", R"({"type":"set_pause_edge","edge":"Left"})",
         "unknown variant `Left`, expected `left` or `right`"},
        {"edge number", R"({"type":"set_pause_edge","edge":0})", "invalid type: integer `0`, expected string or map"},
        {"edge two keys", R"({"type":"set_pause_edge","edge":{"left":null,"right":null}})",
         "invalid value: map, expected map with a single key"},
        {"showVideo number", R"({"type":"set_flags","id":"c1","showVideo":1})",
         "invalid type: integer `1`, expected a boolean"},
        {"showVideo null", R"({"type":"set_flags","id":"c1","showVideo":null})",
         "invalid type: null, expected a boolean"},
        {"volume boolean", R"({"type":"set_volume","id":"c1","volume":true})",
         "invalid type: boolean `true`, expected f64"},
        {"volume null", R"({"type":"set_volume","id":"c1","volume":null})", "invalid type: null, expected f64"},
        {"cps string", R"({"type":"set_typewriter","id":"t","charactersPerSecond":"5"})",
         "invalid type: string \"5\", expected f64"},
        {"preset unknown", R"({"type":"set_output","preset":"vertical"})",
         "unknown variant `vertical`, expected one of `portrait`, `vertical45`, `square`, `landscape`"},
        {"preset case", R"({"type":"set_output","preset":"Portrait"})",
         "unknown variant `Portrait`, expected one of `portrait`, `vertical45`, `square`, `landscape`"},
        {"preset map value", R"({"type":"set_output","preset":{"landscape":1}})",
         "invalid type: integer `1`, expected unit"},
        {"preset empty map", R"({"type":"set_output","preset":{}})",
         "invalid value: map, expected map with a single key"},
        {"preset number", R"({"type":"set_output","preset":0})", "invalid type: integer `0`, expected string or map"},
        {"enabled number", R"({"type":"set_caption_break","transcriptId":"t1","atomId":"w4","enabled":1})",
         "invalid type: integer `1`, expected a boolean"},
        {"rename null", R"({"type":"rename","title":null})", "invalid type: null, expected a string"},
        {"title number", R"({"type":"set_asset_title","assetId":"a","title":5})",
         "invalid type: integer `5`, expected a string"},
        // Records carried by commands keep their own messages.
        {"bad time", R"({"type":"split","segmentId":"c1","at":{"value":1,"timescale":0},"newSegmentId":"c2"})",
         "Time requires safe integers and a positive timescale"},
        {"asset not a record", R"({"type":"register_asset","asset":"a1"})",
         "invalid type: string \"a1\", expected struct Asset"},
        {"overlay missing member", R"({"type":"update_overlay","overlay":{"id":"o1"}})", "missing field `parentId`"},
        {"settings unknown", R"({"type":"set_captions","settings":{"size":1}})",
         "unknown field `size`, expected one of `enabled`, `fontSize`, `x`, `y`, `maxWidth`"},
        {"project inside adopt", R"({"type":"adopt_external","project":{}})", "missing field `schemaVersion`"},
        // Positional forms.
        {"append of two", R"(["append",)" + kAsset + R"(,"c2"])",
         "invalid length 2, expected struct variant Command::Append with 5 elements"},
        {"remove of none", R"(["remove"])", "invalid length 0, expected struct variant Command::Remove with 1 element"},
        {"remove of two", R"(["remove","c1","c2"])", "invalid length 2, expected 1 element in sequence"},
        {"pause edge of four", R"(["set_pause_edge","c1","t1","p7","right"])",
         "invalid length 4, expected struct variant Command::SetPauseEdge with 5 elements"},
        {"cut_units of two", R"(["cut_units",["u1"],["u2"]])", "invalid length 2, expected 1 element in sequence"},
        {"typewriter of one", R"(["set_typewriter","t1"])",
         "invalid length 1, expected struct variant Command::SetTypewriter with 2 elements"},
        {"set_flags of four", R"(["set_flags","c1",true,false,true])",
         "invalid length 4, expected 3 elements in sequence"},
        {"asset title of one", R"(["set_asset_title","a1"])",
         "invalid length 1, expected struct variant Command::SetAssetTitle with 2 elements"},
        {"caption break of two", R"(["set_caption_break","t1","w1"])",
         "invalid length 2, expected struct variant Command::SetCaptionBreak with 3 elements"},
        {"undo of one", R"(["undo",1])", "invalid length 1, expected 0 elements in sequence"},
        {"word not a string", R"([7,"c1"])", "invalid type: integer `7`, expected variant identifier"},
    };
    // Only the message texts are compared here, as the position has been cut off. Positions are
    // covered by the comparison of the two readers at the end.
    check(cases);
}

// Compares values and not text. A round trip would still pass if reader and writer both exchanged
// the same two members, because the two exchanges cancel out; a command built by hand does not
// share that blind spot.
TEST(CommandReader, ReadsIntoTheCommandValues) {
    const auto pause = read_one(
        R"({"type":"set_pause_edge","segmentId":"c1","transcriptId":"t1","atomId":"p7","edge":"right","at":[3,2]})");
    ASSERT_TRUE(pause) << pause.error().message;
    // The three ids are all text and stand side by side, so they get different values and an
    // exchange shows up. The time `[3,2]` means value 3 at timescale 2. The expected command has a
    // name of its own because commas inside braces would split the arguments of the `EXPECT_EQ`
    // macro.
    const Command want{
        Command::SetPauseEdge{"c1", "t1", "p7", PauseEdge::right, time::MediaTime::create(3, 2).value()}};
    EXPECT_EQ(*pause, want);

    const auto style = read_one(R"({"type":"set_text_style","id":"t1","maxWidth":0.5})");
    ASSERT_TRUE(style);
    // The member that was not given must arrive as an empty optional, not as zero, while the given
    // `maxWidth` keeps its 0.5.
    const Command want_style{Command::SetTextStyle{"t1", std::nullopt, 0.5}};
    EXPECT_EQ(*style, want_style);

    const auto output = read_one(R"(["set_output","square"])");
    ASSERT_TRUE(output);
    // Here the expected command can stand inside the macro, as its braces contain no comma.
    EXPECT_EQ(*output, Command{Command::SetOutput{timeline::OutputPreset::square}});

    // Lists keep their order and repetitions.
    const auto units = read_one(R"({"type":"cut_units","unitIds":["u1","u1"]})");
    ASSERT_TRUE(units);
    // The inner braces are the list itself, holding `u1` twice. A reader that collected the ids
    // into a set would leave one.
    const Command want_units{Command::CutUnits{{"u1", "u1"}}};
    EXPECT_EQ(*units, want_units);
}

// The commands of a JSON list read one by one with `read`, as a request's list reads them (the list places a
// command's unpositioned failure), then the end of the text.
using CommandReaderFn = json::ReadResult<Command> (*)(json::TextReader&);
// Takes the reader as a function pointer so that both can run through the very same list code, and
// a difference in the result can only come from the reading of a command. The outcome is all or
// nothing: the first failure is returned and the commands gathered before it are dropped.
json::ReadResult<std::vector<Command>> read_list_with(std::string_view text, CommandReaderFn read) {
    json::TextReader in(text);
    std::vector<Command> commands;
    TRY_VOID(json::read_list(in, [&](json::TextReader& element) -> json::ReadResult<void> {
        commands.push_back(TRY(read(element)));
        return {};
    }));
    // Runs after the list is complete and turns leftover text into a failure, for instance the
    // second bracket in `[...]]`. Without it such a list would count as read.
    TRY_VOID(in.end());
    return commands;
}

// Reduces a result to one string, so that a mismatch between the two readers prints something
// readable: either the failure as displayed or the commands in canonical form.
std::string outcome(const json::ReadResult<std::vector<Command>>& read) {
    if (!read) return read.error().display();
    std::string out;
    // The comma goes in only when something has been written already, so two commands give
    // `{...},{...}` with no comma in front or behind. `append` returns the string itself, and the
    // writer continues on it. An empty list gives an empty string.
    for (const Command& command : *read) write_commands_json(out.append(out.empty() ? "" : ","), command);
    return out;
}

// `n` copies of `element` joined by commas.
std::string repeated(std::string_view element, std::size_t n) {
    // Adds no brackets, so callers can continue the list before they close it. Three copies of
    // `"u"` give `"u","u","u"`, and zero copies give an empty string.
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.append(i ? "," : "").append(element);
    return out;
}

// With depth 2 and inner text `1` this gives `[[1]]`; with an empty inner text the innermost array
// is empty, `[[]]`. When counting levels, add the command itself and the list around it: a depth
// of 125 makes 127 levels in the finished text, and 126 makes 128.
std::string nested(std::size_t depth, std::string_view inner) {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// Reading a command straight from the text gives what reading its held members gives, for every input: the
// same commands, or the same failure at the same position, wherever the command stands in its list.
TEST(CommandReader, StreamingReadMatchesHeldRead) {
    // Records in their positional forms, each the shortest its record allows.
    const std::string positional_project =
        R"({"schemaVersion":1,"id":"p1","title":"T","revision":0,"assets":[["","","image",["relative",""],[0,1],0,0,false]],)"
        R"("main":[["c","o","a",[[0,1],[1,1]],[[0,1],[1,1]],[["",[[0,1],[0,1]],"",[]]],[["","",[[0,1],[0,1]]]],true,true,1,[0.5,0.5,1,"fit"]]],)"
        R"("overlays":[["","",[[0,1],[0,1]],["text","",0,0,[0,1]],true,false,1,[0,0,1,"fit"]],)"
        R"(["","",[[0,1],[0,1]],["media","",[0,1]],true,false,1,[0,0,1,"fit"]]],)"
        R"("transcripts":[["","",0,null,"","","","",[]]],"corrections":[["","",[],""]],"captionSettings":[true,64,0.5,0.82,0.84],)"
        R"("captionOverrides":[],"output":[1080,1920,30,48000]})";
    // The elements follow the order of the record's members: id, text, range, kind. The range
    // `[[0,1],[0,1]]` starts and ends at zero. Repeated 300 times, these atoms put a faulty last
    // one behind a long run of good ones, so both readers must agree on a failure deep inside a
    // list as well.
    const std::string atom = R"(["","",[[0,1],[0,1]],"word"])";
    // Left open after the bracket of `atoms`. Each user has to add the atoms and then close the
    // list, the transcript and the command with `]}}`, in the well-formed cases as in the faulty
    // ones.
    const std::string transcript_head =
        R"({"type":"attach_transcript","transcript":{"id":"t","assetId":"a","generation":1,"engine":"e","model":"m",)"
        R"("boundaryPolicy":"b","language":"l","atoms":[)";
    const std::string ids = repeated(R"("u")", 300);
    // Starts from the canonical form of each kind, so the two readers are also compared on plain
    // valid input before the unusual texts are added.
    std::vector<std::string> cases = every_kind();
    // These rows need no expected result, because each reader is measured against the other. When
    // adding one, give just the command text. Many concern order: in
    // `{"id":1,"x":2,"type":"remove"}` the members come before the word that tells their kind, and
    // in `{"type":"remove","id":1,"x":}` a reader that stopped at the bad `id` would miss the
    // broken text behind it. Texts with a raw control byte or an invalid UTF-8 byte use ordinary
    // literals, since raw ones do not process escapes.
    const std::string more[] = {
        // Valid commands in other forms.
        R"({"playAudio":false,"type":"set_flags","showVideo":true,"id":"c1"})",
        R"(["set_flags","c1",true,false])",
        R"(["adopt_external",)" + positional_project + "]",
        R"({"type":"adopt_external","project":)" + positional_project + "}",
        R"({"project":)" + positional_project + R"(,"type":"adopt_external"})",
        transcript_head + repeated(atom, 300) + "]}}",
        R"({"type":"cut_units","unitIds":[)" + ids + "]}",
        R"({"type":"cut_units","unitIds":[)" + ids + R"(],"type":"cut_units"})",
        R"({ "type" : "remove" , "id" : "c1" })",
        "{\n\t\"type\":\"remove\",\r\n\"id\":\"c1\"\n}",
        R"({"type":"rename","\u0074itle":"\u00e9\t\u0001\/\ud83d\ude00"})",
        R"({"id":"c1","\u0074ype":"re\u006dove"})",
        R"({"type":"set_pause_edge","segmentId":"c","transcriptId":"t","atomId":"p","edge":{"left":{}},"at":[1,2]})",
        R"({"type":"set_pause_edge","segmentId":"c","transcriptId":"t","atomId":"p","edge":{"right":null},"at":[1,2]})",
        R"({"type":"add_text","id":"x","timeline":[[0,1],[1,1]],"content":[1,"Hi",64,0.5,[0,1]],"transform":[0,0,1,"fit"]})",
        R"({"type":"add_text","id":"x","timeline":[[0,1],[1,1]],"content":{"text":"Hi","kind":1,"fontSize":64,"maxWidth":0.5,"elapsed":[0,1]},"transform":[0,0,1,"fit"]})",
        R"({"type":"adopt_external","project":{"schemaVersion":5,"id":"p","title":"","revision":0,"assets":[],"main":[],"overlays":[],"transcripts":[],"corrections":[],"captionSettings":[true,64,0.5,0.82,0.84],"captionOverrides":[],"output":[1080,1920,30,48000],"assetTitles":{"a":"x","a":"y"},"assetColors":{"a":1,"b":2}}})",
        // The tag: missing, repeated, misplaced, of the wrong kind or unknown.
        R"({"id":"c1"})",
        "{}",
        "[]",
        R"({"type":"remove","type":"remove","id":"c1"})",
        R"({"id":1,"type":"remove","type":"remove"})",
        R"({"id":1,"x":2,"type":"remove"})",
        R"({"type":1,"id":"c1"})",
        R"({"type":null})",
        R"({"type":"nope","id":1})",
        R"(["nope",1])",
        R"([1,"c1"])",
        R"("remove")",
        "7",
        "null",
        R"({"type":"remove","type":7})",
        // Faults of the text after a fault of a member: the text's fault wins.
        R"({"type":"remove","id":1,"x":})",
        R"({"type":"remove","id":1 "x":2})",
        R"({"type":"remove","id":1,})",
        R"({"type":"remove","id":[1,],"x":1})",
        R"({"type":"remove","id":1,"x":tru})",
        R"({"type":"remove","id":1,"x":"\x"})",
        R"({"type":"remove","id":1,"x":"\ud800"})",
        R"({"type":"remove","id":1,"x":"\udc00"})",
        "{\"type\":\"remove\",\"id\":1,\"x\":\"\x01\"}",
        "{\"type\":\"remove\",\"id\":1,\"x\":\"\xff\"}",
        R"({"type":"remove","id":1,"x":1e400})",
        R"({"type":"remove","id":1,"x":01})",
        R"({"type":"remove","id":1,"x":-})",
        R"({"type":"remove","id":1,"x":1.})",
        R"({"type":"remove","id":1,1:2})",
        R"({"type":"remove","id":1)",
        R"({"type":"remove","id":)",
        R"({"type":"remove")",
        R"({"type")",
        R"({"type":"remove","id":"c1"} 7)",
        // Faults of members, in document order, whatever the tag's place.
        R"({"type":"remove","id":1,"id":2})",
        R"({"id":"c1","type":"remove","id":"c1"})",
        R"({"type":"remove","x":1})",
        R"({"x":1,"type":"remove"})",
        R"({"type":"undo","type2":1})",
        R"({"type":"set_captions","settings":{"type":1}})",
        R"({"type":"set_captions","settings":{"type":"set_captions"}})",
        R"({"type":"reorder","segmentId":"c","toIndex":18446744073709551616})",
        R"({"type":"reorder","segmentId":"c","toIndex":18446744073709551615})",
        R"({"type":"reorder","segmentId":"c","toIndex":-9223372036854775809})",
        R"({"type":"reorder","segmentId":"c","toIndex":-0})",
        R"({"type":"reorder","segmentId":"c","toIndex":1e3})",
        R"({"type":"split","segmentId":"c1","at":[1,2,3],"newSegmentId":"c2"})",
        R"({"type":"split","segmentId":"c1","at":[1,2,3],"x":1})",
        R"({"type":"split","segmentId":"c1","at":[1],"newSegmentId":"c2"})",
        R"({"type":"split","segmentId":"c1","at":[1,0],"newSegmentId":"c2"})",
        R"({"type":"split","segmentId":"c1","at":{"value":1,"timescale":0,"x":1},"newSegmentId":"c2"})",
        R"({"type":"set_pause_edge","edge":{"bad":null,"right":null}})",
        R"({"type":"set_pause_edge","edge":{"bad":null}})",
        R"({"type":"set_pause_edge","edge":{"left":[1]}})",
        R"({"type":"set_pause_edge","edge":{"left":{"a":1}}})",
        R"({"type":"set_pause_edge","edge":{"left":"x"}})",
        R"({"type":"set_pause_edge","edge":{"left":1.5}})",
        R"({"type":"set_pause_edge","edge":{"left":true,"x":1}})",
        R"({"type":"set_pause_edge","edge":{}})",
        R"({"type":"set_pause_edge","edge":[]})",
        R"({"type":"set_pause_edge","edge":"\u006ceft"})",
        R"({"type":"set_output","preset":{"landscape":null}})",
        R"({"type":"add_text","content":[5,"Hi",64,0.5,[0,1]]})",
        R"({"type":"add_text","content":[-1,"Hi"]})",
        R"({"type":"add_text","content":[1.0,"Hi"]})",
        R"({"type":"add_text","content":{"kind":"text","kind":"text"}})",
        R"({"type":"add_text","content":{"text":"Hi"}})",
        R"({"type":"add_text","content":[]})",
        R"({"type":"add_text","content":["text","Hi",64,0.5,[0,1],1]})",
        R"({"type":"update_overlay","overlay":["","",[[0,1],[0,1]],["text","",0,0,[0,1]],true,false,1,[0,0,1,"fit"],0]})",
        R"({"type":"cut_units","unitIds":[)" + ids + R"(,7]})",
        R"({"type":"cut_units","unitIds":[)" + ids + R"(],"unitIds":[]})",
        transcript_head + repeated(atom, 300) + R"(,["","",[[0,1],[0,1]],"wordy"]]}})",
        transcript_head + repeated(atom, 300) + R"(,["","",[[0,1],[0,1]],"word",1]]}})",
        transcript_head + repeated(atom, 300) + R"(,["","",[[0,1],[0,1]]]]}})",
        transcript_head + repeated(atom, 300) + R"(,["","",[[0,1],[0,1]],"word"],]}})",
        R"({"type":"adopt_external","project":{"schemaVersion":5,"assetTitles":{"a":1}}})",
        R"({"type":"adopt_external","project":[1,"p"]})",
        // The positional form: its tag is the first element.
        R"(["undo"])",
        R"([ "remove" , "c1" ])",
        R"(["remove", 1 , "x" ])",
        R"(["remove","c1","c2"])",
        R"(["split","c1",[1,2,3],"c2"])",
        R"(["split","c1",[1,2,3]])",
        R"(["adopt_external"])",
        R"(["adopt_external",{},1])",
        R"(["set_output",{"landscape":{}}])",
        R"(["set_output",{"landscape":{},"x":1}])",
        R"(["set_captions",{"type":1}])",
        R"(["set_typewriter","t1"])",
        R"(["set_typewriter","t1",null,1])",
        R"(["cut_units",[)" + ids + "]]",
        R"(["cut_units",[)" + ids + ",1]]",
        R"(["attach_transcript",{"id":"t","assetId":"a","generation":1,"engine":"e","model":"m","boundaryPolicy":"b","language":"l","atoms":[)" +
            repeated(atom, 300) + R"(,["","",[[0,1],[0,1]],"wordy"]]}])",
        R"([32,"c1"])",
        R"(["remove","c1",])",
        // Nesting: at the limit, and past it.
        R"({"type":"remove","id":)" + nested(125, "1") + "}",
        R"({"type":"remove","id":)" + nested(126, "1") + "}",
        R"({"type":"remove","id":1,"x":)" + nested(126, "") + "}",
        R"(["remove",)" + nested(125, "") + "]",
    };
    cases.insert(cases.end(), std::begin(more), std::end(more));
    for (const std::string& command : cases) {
        // Puts each command into five surroundings: alone; spread over lines and followed by
        // another command, so that it starts on the second line; followed by a stray 7 where a
        // comma or bracket is due; second in the list with one bracket too many; and in a list
        // that is never closed. Together they show whether both readers leave the text at the same
        // point after a command, and whether a fault of the command and one of the list are ranked
        // alike.
        const std::string lists[] = {"[" + command + "]", "[\n  " + command + " ,\n  {\"type\":\"undo\"}\n]",
                                     "[" + command + " 7]", "[{\"type\":\"redo\"}, " + command + "]]", "[" + command};
        for (const std::string& list : lists) {
            // Long lists, such as those with 300 atoms, are shortened to their first and last 200
            // characters. The end is kept because the faults often sit there, and the limit of 400
            // ensures that the two pieces never overlap.
            SCOPED_TRACE(list.size() > 400 ? list.substr(0, 200) + " ... " + list.substr(list.size() - 200) : list);
            // Both reads get the same text, and each call creates its own `TextReader`, so neither
            // can influence where the other starts.
            const auto streamed = read_list_with(list, read_command);
            const auto held = read_list_with(list, read_command_held);
            EXPECT_EQ(outcome(streamed), outcome(held));
            // Compares the results themselves after their texts, which also catches a difference
            // that the displayed form would not show. Both checks are non-fatal, so the remaining
            // lists still run.
            EXPECT_TRUE(streamed == held);
        }
    }
}

}  // namespace
}  // namespace tessary::edit
