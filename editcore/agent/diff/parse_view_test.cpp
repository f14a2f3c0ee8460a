// Applying edited project views through the agent entry's "edit" method, on projects opened in real
// sessions of the edit core.
#include "editcore/agent/diff/parse_view.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "editcore/agent/lib/entry.hpp"
#include "editcore/agent/lib/json_text.hpp"
#include "editcore/agent/plan/test_plan_projects.hpp"
#include "editcore/agent/view/render.hpp"
#include "editcore/agent/view/test_view_projects.hpp"
#include "editcore/core/edit/apply_commands.hpp"

namespace tessary::agent::diff {
namespace {

using plan::testing::snapshot_of;

// The garden tour with its cut filler, pause, caption break, hidden word, cut sentence, photo clip, typing
// text and media overlay.
edit::Snapshot garden() {
    // A failed set-up is reported with EXPECT, since an ASSERT cannot return from a function that
    // gives back a value. The empty project then stands in, so the tests go on to fail on their
    // own comparisons instead of reading a value that is not there.
    auto edited = edit::apply_commands(view::testing::garden_project(), view::testing::garden_edits());
    EXPECT_TRUE(edited.has_value());
    return snapshot_of(edited.value_or(timeline::Project{}));
}

// The view text with `from` (which must occur exactly once) replaced by `to`.
std::string changed(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // Leaves the text as it was, because replacing at npos would throw and hide which fragment was
    // not found.
    if (at == std::string::npos) return text;
    // The second search starts one character after the first hit, so overlapping occurrences count
    // too. A `from` that is not unique would let a case edit another line than the one it means.
    EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from << " occurs twice";
    return text.replace(at, from.size(), to);
}

// Goes through the agent entry's request handling, so a test sees the answer as a caller gets it:
// "ok", "errors", "steps" and, only when there is something to do, "request". The operation id is
// the same in all cases, so expected commands can be written out as fixed text.
json::Value edit_answer(const edit::Snapshot& snapshot, const std::string& source) {
    json::Value request = json::Value::object();
    request.set("method", "edit");
    request.set("source", source);
    request.set("operationId", "op");
    auto answer = lib::handle_request(snapshot, request);
    // The streamed part is evaluated only when the check fails, so error() is read only when there
    // is no value.
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer.value_or(json::Value());
}

std::vector<std::string> texts_of(const json::Value* list) {
    std::vector<std::string> texts;
    // A missing list reads as an empty one, so a check against an empty vector passes for both;
    // checks on "request" compare the pointer itself instead.
    if (list == nullptr) return texts;
    // A plan's errors stay packed until printed: the list is read back from its text.
    const auto printed = lib::parse_json(json::print(*list));
    // Returns the odd value as a single text, so the comparison in the test fails and prints what
    // was there.
    if (!printed || !printed->is_array()) return {"not a list: " + json::print(*list)};
    // An item is either a plain string or an object whose "message" holds the text; both come out
    // as plain strings in the order of the list.
    for (const auto& item : printed->as_array())
        texts.push_back(item.is_string() ? item.as_string() : item.find("message")->as_string());
    return texts;
}

// "@w5" in an expected text stands for the element id of the unit holding atom w5, "@cut:w4" for the id of
// the cut holding it: both are derived ids, the same for every run.
std::string resolved(std::string text, const view::ProjectView& view) {
    // Descending order does put longer names first, because a string sorts after its own prefix:
    // "@w10" comes before "@w1".
    std::map<std::string, std::string, std::greater<>> names;  // longer names first: @w1 must not eat @w10
    for (const auto& clip : view.clips)
        for (const auto& sentence : clip.sentences)
            for (const auto& unit : sentence.units) {
                // Every atom of a unit leads to the same element id, so an expected text may name
                // a unit by whichever of its atoms is handy. emplace keeps the first entry if an
                // atom turns up again in a later clip.
                if (const auto* word = std::get_if<view::WordUnit>(&unit))
                    for (const auto& atom : word->atom_ids) names.emplace("@" + atom, word->element_id);
                if (const auto* pause = std::get_if<view::PauseUnit>(&unit))
                    names.emplace("@" + pause->atom_id, pause->element_id);
                // Cuts have a prefix of their own because a command may need the cut's id and not
                // a unit's: restoring uses "@cut:w10", while cutting a word uses "@w15".
                if (const auto* cut = std::get_if<view::CutUnit>(&unit))
                    for (const auto& atom : cut->atom_ids) names.emplace("@cut:" + atom, cut->cut_id);
            }
    // A name matches only together with the quote that ends its JSON string, and that quote stays
    // in place. The search resumes at the start of the inserted id, so it ends only as long as no
    // id ends with its own @ name.
    for (const auto& [name, id] : names)
        for (auto at = text.find(name + "\""); at != std::string::npos; at = text.find(name + "\"", at))
            text.replace(at, name.size(), id);
    return text;
}

// Every case starts again from the same rendered text and compares the commands as printed JSON.
// The comparison is therefore exact to the character: keys stand in alphabetical order, and a
// whole floating-point value keeps its decimal (84.0) while an integer has none (5).
TEST(EditedView, EachChangeBecomesItsCommands) {
    const auto snapshot = garden();
    // Built from the same snapshot that the edit is run on, so the ids looked up by resolved() are
    // the ones the commands carry.
    const view::ProjectView view = view::build(snapshot.project, snapshot.render_plan);
    const std::string text = view::render(view);
    struct Case {
        const char* name;
        // Applied one after the other, so each `from` must occur exactly once in the text as the
        // replacements before it left it. That is what lets the reorder case delete a clip's lines
        // first and then insert them higher up.
        std::vector<std::pair<std::string_view, std::string_view>> edits;
        const char* commands;
        // One label for each committed group, not for each command: moving a caption break takes
        // two commands and gives one "Caption break".
        std::vector<std::string> steps;
    };
    // Commands come in phase order, not in the order of the replacements: the last case changes a
    // word, a text and the title, and the rename still comes before the text. Where an option
    // belongs to a group, the whole group is sent: muting also repeats showVideo, and turning
    // captions off repeats their size and place. Moving the break from "| we planted" to "we |
    // planted" sets it on w7 first and then clears it on w6.
    const Case cases[] = {
        {"a deleted word",
         {{"get sun all", "get all"}},
         R"([{"type":"cut_units","unitIds":["@w15"]}])",
         {"Cutting words"}},
        {"a restored sentence",
         {{"~~So anyway.~~", "So anyway."}},
         R"([{"cutId":"@cut:w10","segmentId":"c1","type":"restore_cut"},{"cutId":"@cut:w11","segmentId":"c1","type":"restore_cut"}])",
         {"Restoring words"}},
        {"a retyped word",
         {{"garden (0.8s)", "Garden (0.8s)"}},
         R"([{"atomIds":["w5"],"occurrenceId":"c1-occurrence","text":"Garden","type":"correct_words"}])",
         {"Caption edit"}},
        {"a hidden word shown again",
         {{"{these}", "these"}},
         R"([{"atomIds":["w8"],"transcriptId":"t1","type":"reset_words"}])",
         {"Caption edit"}},
        {"a word hidden",
         {{"these} roses.", "these} {roses.}"}},
         R"([{"atomIds":["w9"],"occurrenceId":"c1-occurrence","text":"","type":"correct_words"}])",
         {"Caption edit"}},
        {"a moved caption break",
         {{"| we planted", "we | planted"}},
         R"([{"atomId":"w7","enabled":true,"transcriptId":"t1","type":"set_caption_break"},{"atomId":"w6","enabled":false,"transcriptId":"t1","type":"set_caption_break"}])",
         {"Caption break"}},
        {"a new title",
         {{"title: \"Garden tour\"", "title: \"Roses\""}},
         R"([{"title":"Roses","type":"rename"}])",
         {"Renamed to \"Roses\"."}},
        {"captions off",
         {{"captions: true", "captions: false"}},
         R"([{"settings":{"enabled":false,"fontSize":64.0,"maxWidth":0.84,"x":0.5,"y":0.82},"type":"set_captions"}])",
         {"Captions off."}},
        {"a muted clip",
         {{"sound: true, picture: true, volume: 1", "sound: false, picture: true, volume: 1"}},
         R"([{"id":"c1","playAudio":false,"showVideo":true,"type":"set_flags"}])",
         {"Clip arrangement"}},
        {"half volume",
         {{"picture: true, volume: 1", "picture: true, volume: 0.5"}},
         R"([{"id":"c1","type":"set_volume","volume":0.5}])",
         {"Clip arrangement"}},
        {"clips reordered",
         {{"    // c2: 8.2\u2013"
           "13.5 s\n    clip(\"c2\", { name: \"Roses\", image: true, seconds: 5.3, picture: true }, []),\n",
           ""},
          {"  clips: [\n",
           "  clips: [\n    clip(\"c2\", { name: \"Roses\", image: true, seconds: 5.3, picture: true }, []),\n"}},
         // The text's start was left as the file gave it: no move. It stays on its clip, which moved.
         R"([{"segmentId":"c2","toIndex":0,"type":"reorder"}])",
         {"Clip arrangement"}},
        {"a split with the second part muted",
         {{"      say(\"s3\"", "    ]),\n    clip(\"c1\", { sound: false }, [\n      say(\"s3\""}},
         // The split makes a second part of the media overlay; the file could not name it, and it stays.
         R"([{"at":{"timescale":1,"value":5},"newSegmentId":"clip-agent-efd8407f-1","segmentId":"c1","type":"split"},{"id":"clip-agent-efd8407f-1","playAudio":false,"showVideo":true,"type":"set_flags"}])",
         {"Clip arrangement"}},
        {"a deleted say line",
         {{"      say(\"s3\", \"The beds get sun all morning.\"), // 3.7\u2013"
           "8.2 s\n",
           ""}},
         R"([{"type":"cut_units","unitIds":["@w12","@w13","@w14","@w15","@w16","@w17"]}])",
         {"Clip arrangement"}},
        {"a changed text",
         {{"\"Spring\"", "\"Summer\""}},
         R"([{"id":"x1","text":"Summer","type":"set_text"}])",
         {"Updated t1."}},
        {"typing turned off",
         {{"typewriter: 15", "typewriter: 0"}},
         R"([{"charactersPerSecond":null,"id":"x1","type":"set_typewriter"}])",
         {"Updated t1."}},
        {"a size left out goes back to 84",
         {{", size: 96", ""}},
         R"([{"fontSize":84.0,"id":"x1","type":"set_text_style"}])",
         {"Styled t1."}},
        {"a deleted text",
         {{"    text(\"t1\", \"Spring\", { start: 1, seconds: 2.6, position: \"top\", typewriter: 15, size: 96 }),\n",
           ""}},
         R"([{"id":"x1","type":"remove"}])",
         {"Removing t1"}},
        {"a deleted overlay",
         {{"    overlay(\"o1\", \"Bees.mov\", { start: 2.1, seconds: 3.1, sound: false, picture: true }),\n", ""}},
         R"([{"id":"x2","type":"remove"}])",
         {"Removing o1"}},
        {"phase by phase",
         {{"get sun all", "get all"}, {"\"Spring\"", "\"Summer\""}, {"title: \"Garden tour\"", "title: \"Roses\""}},
         R"([{"type":"cut_units","unitIds":["@w15"]},{"title":"Roses","type":"rename"},{"id":"x1","text":"Summer","type":"set_text"}])",
         {"Cutting words", "Renamed to \"Roses\".", "Updated t1."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string source = text;
        for (const auto& [from, to] : c.edits) source = changed(source, from, to);
        const json::Value answer = edit_answer(snapshot, source);
        // Checked before the request, so that a refused edit shows its message and not just a
        // missing request.
        EXPECT_EQ(texts_of(answer.find("errors")), std::vector<std::string>{});
        EXPECT_EQ(texts_of(answer.find("steps")), c.steps);
        const json::Value* request = answer.find("request");
        // ASSERT, because the next line reads through the pointer. It ends the whole test, so the
        // cases after a failing one do not run.
        ASSERT_NE(request, nullptr) << json::print(answer);
        EXPECT_EQ(json::print(*request->find("commands")), resolved(c.commands, view));
    }
}

// A pause written shorter or deleted moves its edges; written within the rounding, it stays. The talk has no
// text whose timing the pause would change.
TEST(EditedView, PauseLengths) {
    const auto snapshot = snapshot_of(plan::testing::talk_project(1, 4));
    const std::string text = lib::view_text(snapshot);
    struct Case {
        std::string_view written;
        // The times are fractions of a second, value over timescale: 27 over 20 is 1.35 s.
        const char* commands;  // none: no request
    };
    // The edges close in evenly on the middle of the pause, 29/20 = 1.45 s. Written as 0.2 s, it
    // runs from 27/20 = 1.35 s to 31/20 = 1.55 s; deleted, both edges meet at 1.45 s. The 0.54 s
    // case is only 0.04 s off the 0.5 s shown, less than half a tenth, and so counts as untouched.
    const Case cases[] = {
        {"(0.2s)",
         R"([{"at":{"timescale":20,"value":27},"atomId":"p1","edge":"left","segmentId":"A","transcriptId":"t1","type":"set_pause_edge"},{"at":{"timescale":20,"value":31},"atomId":"p1","edge":"right","segmentId":"A","transcriptId":"t1","type":"set_pause_edge"}])"},
        {"",
         R"([{"at":{"timescale":20,"value":29},"atomId":"p1","edge":"left","segmentId":"A","transcriptId":"t1","type":"set_pause_edge"},{"at":{"timescale":20,"value":29},"atomId":"p1","edge":"right","segmentId":"A","transcriptId":"t1","type":"set_pause_edge"}])"},
        {"(0.54s)", nullptr},
        {"(0.5s)", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        // The word "end." is part of the fragment so that one particular pause is meant; for the
        // empty case only the pause goes and the word stays.
        const json::Value answer =
            edit_answer(snapshot, changed(text, "end. (0.5s)", "end. " + std::string(c.written)));
        EXPECT_EQ(texts_of(answer.find("errors")), std::vector<std::string>{});
        const json::Value* request = answer.find("request");
        // No change means that the request is left out altogether, not that it is there with an
        // empty command list.
        if (c.commands == nullptr) {
            EXPECT_EQ(request, nullptr) << json::print(answer);
            continue;
        }
        ASSERT_NE(request, nullptr);
        // Both edges are committed as one group under one label, so the pause cannot end up with
        // only one edge moved.
        EXPECT_EQ(texts_of(answer.find("steps")), std::vector<std::string>{"Pause lengths"});
        EXPECT_EQ(json::print(*request->find("commands")), c.commands);
    }
}

// Any error makes no edit request at all; each message names its line and says how to write it.
TEST(EditedView, ErrorsMakeNoRequest) {
    // Several cases hold two mistakes on purpose, to pin down which one is reported. A syntax
    // error hides a wrong revision, a wrong revision hides an unknown call, and clip errors hide
    // text errors, while all the errors of the clips are listed together.
    const auto snapshot = garden();
    const std::string text = view::render(view::build(snapshot.project, snapshot.render_plan));
    struct Case {
        const char* name;
        std::vector<std::pair<std::string_view, std::string_view>> edits;
        std::vector<std::string> errors;
    };
    const std::string say_s1 = "say(\"s1\", ";
    // The free starts in the overlap messages can be worked out by hand. A 2.0 s text at 2.0 meets
    // t1 (1.0 to 3.6 s) and does not fit before 1.0, so 3.6 is offered. The 2.6 s text moved to
    // 4.5 meets one at 5.0 to 7.0 s: it could start at 5.0 - 2.6 = 2.4 or at 7.0, and 2.4 is
    // nearer (2.1 s away against 2.5 s).
    const Case cases[] = {
        {"a syntax error alone",
         {{"clip(\"c2\"", "clip(\"c2\" ("}, {"revision: 7", "revision: 6"}},
         {"line 35: expected ')' but found '('"}},
        {"the wrong revision before any clip",
         {{"revision: 7", "revision: 6"}, {"say(\"s3\"", "sway(\"s3\""}},
         {"line 24: This file was made from revision 6 but the project is at revision 7. Run tessary view again and "
          "redo "
          "the edit."}},
        {"a view of another project",
         {{"id: \"project-1\"", "id: \"project-2\""}},
         {"line 23: This file was made from project project-2 but this is project project-1. Run tessary view on this "
          "project and redo the edit."}},
        {"no project value",
         {{"export default project({", "export default make({"}},
         {"line 22: The file must contain export default project({ ... })"}},
        {"no clips list", {{"clips: [", "clip: ["}}, {"line 22: The project needs a clips: [...] list"}},
        {"clip errors, not the text errors",
         {{"name: \"Garden\",", "name: \"Garden\", loud: 1, fast: 2,"},
          {"say(\"s3\", \"The beds get sun all morning.\")", "say(\"s3\", \"The beds\", { sound: false })"},
          {"typewriter: 15", "typewriter: \"fast\""}},
         {"line 29: clip() has no option loud; it takes name, image, seconds, sound, picture, volume",
          "line 29: clip() has no option fast; it takes name, image, seconds, sound, picture, volume",
          "line 32: say() takes only an id and the words. To mute or hide s3, move it into its own block with the "
          "clip's id: clip(\"c1\", { sound: false }, [ say(\"s3\", ...) ])"}},
        {"clip settings out of their range, on the block's own line with the form they take",
         {{"sound: true, picture: true, volume: 1 }", "sound: 1, picture: true, volume: 50 }"}},
         {"line 29: c1: sound is true or false (sound: false mutes the clip)",
          "line 29: c1: volume is a number from 0 to 1 (1 plays the clip as recorded, 0.5 at half the loudness, 0 "
          "silent), not 50"}},
        {"speech cannot be added",
         {{"say(\"s2\"", "say(\"s9\""}},
         {"line 31: there is no sentence s9; speech cannot be added, only cut, restored or retyped"}},
        {"an unclosed brace", {{"{these}", "{these"}}, {"line 30: s1: A { has no closing }"}},
        {"a refusal of the edit core names its say line",
         {{"garden (0.8s) | we", "gardenwe"}},
         {"line 30: s1: \"garden we\" is retyped as one across the pause (0.8s), and captions change only where "
          "words run without one. Keep the pause and retype the words on each side of it on their own."}},
        {"words added to a sentence with no spoken word",
         {{"~~So anyway.~~", "~~So anyway.~~ Right"}},
         {"line 31: s2: words can only be added next to spoken words"}},
        {"a text error fails a title change too",
         {{"title: \"Garden tour\"", "title: \"Roses\""}, {"typewriter: 15", "typewriter: \"fast\""}},
         {"line 38: typewriter is characters per second, such as 15, or 0 for off"}},
        {"a new text of no length",
         {{"  texts: [\n", "  texts: [\n    text(\"Hi\", { start: 2, seconds: 0 }),\n"}},
         {"line 38: seconds must be more than 0, not 0"}},
        {"a sentence used twice names both lines",
         {{"seconds: 5.3, picture: true }, []", "seconds: 5.3, picture: true }, [say(\"s3\", \"The beds.\")]"}},
         {"line 35: s3 appears twice (also on line 32); a sentence can be used once. Keep one of the two say lines."}},
        {"a text over another text names it and the nearest free start",
         {{"  texts: [\n", "  texts: [\n    text(\"Hi\", { start: 2, seconds: 2 }),\n"}},
         {"line 38: t1 (\"Spring\") shows from 1.0 to 3.6 s, where this text would be; texts cannot overlap. The "
          "nearest free start for 2.0 s is 3.6 s; or make it shorter."}},
        {"a text moved onto another names it",
         {{"  texts: [\n", "  texts: [\n    text(\"Hi\", { start: 5, seconds: 2 }),\n"},
          {"start: 1, seconds: 2.6", "start: 4.5, seconds: 2.6"}},
         {"line 39: t2 (\"Hi\") shows from 5.0 to 7.0 s, where this text would be; texts cannot overlap. The "
          "nearest free start for 2.6 s is 2.4 s; or make it shorter."}},
        {"an unknown text option",
         {{"size: 96 })", "size: 96, colour: \"red\" })"}},
         {"line 38: text() has no option colour; it takes start, seconds, position, typewriter, size, width, x, y, "
          "scale. For a typing effect write typewriter: 15"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string source = text;
        for (const auto& [from, to] : c.edits) source = changed(source, from, to);
        const json::Value answer = edit_answer(snapshot, source);
        EXPECT_EQ(texts_of(answer.find("errors")), c.errors);
        EXPECT_EQ(*answer.find("ok"), json::Value(false));
        // Holds also where only a later phase fails: in the case with the new title and the bad
        // typewriter value, the valid rename must not get through on its own.
        EXPECT_EQ(answer.find("request"), nullptr);
        // The steps are dropped along with the request, so the answer never reports as done
        // something that the caller was given no commands for.
        EXPECT_EQ(texts_of(answer.find("steps")), std::vector<std::string>{});
    }
}

// A list left out keeps what it lists, with a note; an empty list removes everything it listed.
TEST(EditedView, MissingAndEmptyLists) {
    const auto snapshot = garden();
    const std::string text = view::render(view::build(snapshot.project, snapshot.render_plan));
    // Has to equal the rendered list character for character, line ends included. If the writer's
    // format changes, changed() reports that the fragment was not found.
    const std::string texts_line =
        "  texts: [\n    text(\"t1\", \"Spring\", { start: 1, seconds: 2.6, position: \"top\", typewriter: 15, size: "
        "96 }),\n  ],\n";
    const std::string overlays_line =
        "  overlays: [\n    overlay(\"o1\", \"Bees.mov\", { start: 2.1, seconds: 3.1, sound: false, picture: true "
        "}),\n  ],\n";
    struct Case {
        const char* name;
        // The whole edited source, already built by changed() while the table is set up, so a
        // fragment that does not match is reported before the first case and without a case name.
        std::string source;
        std::vector<std::string> steps;
        const char* commands;  // none: no request
    };
    // Leaving out a whole list is not like leaving out one option: a text without its size goes
    // back to the default of 84, while a file without its texts list keeps the texts. The note
    // about it arrives in "steps", so steps without a request are a valid answer here.
    const Case cases[] = {
        {"no texts list", changed(text, texts_line, ""), {"texts list missing; texts left unchanged"}, nullptr},
        {"no overlays list",
         changed(text, overlays_line, ""),
         {"overlays list missing; media overlays left unchanged"},
         nullptr},
        {"an empty texts list",
         changed(text, texts_line, "  texts: [],\n"),
         {"Removing t1"},
         R"([{"id":"x1","type":"remove"}])"},
        {"an empty overlays list",
         changed(text, overlays_line, "  overlays: [],\n"),
         {"Removing o1"},
         R"([{"id":"x2","type":"remove"}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json::Value answer = edit_answer(snapshot, c.source);
        EXPECT_EQ(texts_of(answer.find("errors")), std::vector<std::string>{});
        EXPECT_EQ(texts_of(answer.find("steps")), c.steps);
        const json::Value* request = answer.find("request");
        if (c.commands == nullptr) {
            // The pointer is read only when the check fails, which is just when it is not null.
            EXPECT_EQ(request, nullptr) << json::print(*request);
            continue;
        }
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(json::print(*request->find("commands")), c.commands);
    }
}

// Talks whose values the writer must round: pauses of every multiple of 0.05 s up to 2 s, texts starting and
// lasting on multiples of 0.05 s with typing speeds on them too, style values on multiples of 0.0005 and a
// clip volume of 0.125 (written 0.13). `shift` moves every value by further steps, so each rounding case
// meets both halves.
timeline::Project rounding_project(int shift) {
    using namespace timeline::testing;
    auto project = empty_project();
    project.revision = 2;
    std::vector<timeline::Atom> atoms;
    std::int64_t ms = 0;
    constexpr std::string_view kWords[] = {"so", "we", "planted", "roses", "here", "today."};
    // Pause k lasts 50 * (k + shift) ms. With shift 0 the first is 50 ms, halfway between two
    // tenths, and the second 100 ms, exactly on one; with shift 1 the first is 100 ms, so the
    // parts are swapped.
    for (int k = 1; k <= 40; ++k) {
        const std::string id = std::to_string(k);
        // The index runs through the six words, and each k that leaves 5 when divided by 6 gives
        // "today.", the only word with a full stop.
        atoms.push_back(word("w" + id, span(ms, ms + 300, 1000), std::string(kWords[k % 6])));
        ms += 300;
        atoms.push_back(pause("p" + id, span(ms, ms + 50 * k + 50 * shift, 1000)));
        ms += 50 * k + 50 * shift;
    }
    // The division drops the part of a second, so the added seconds keep the video longer than the
    // speech. For shift 0 the words take 12000 ms and the pauses 50 * 820 = 41000 ms, which makes
    // 53000 ms of speech and 55 s of video.
    project.assets.push_back(video_asset("a1", ms / 1000 + 2));
    project.transcripts.push_back(transcript("t1", "a1", 1, std::move(atoms)));
    project.main.push_back(clip("c1", "a1", span(0, ms, 1000)));
    // A second clip over the first two seconds of the same recording, so the same words occur
    // twice in the view and only the clip and its occurrence tell them apart.
    project.main.push_back(clip("c2", "a1", span(0, 2000, 1000)));
    project.main.back().occurrence_id = "c2-occurrence";
    project.main.back().volume = 0.125;
    // Texts must not overlap, so each has a slot of 2000 ms: it starts at most 50 * (6 + 3) = 450
    // ms into it and lasts at most 50 * 25 = 1250 ms, which ends by 1700 ms. The last one is over
    // before 50 s, well inside the first clip.
    for (int k = 0; k < 25; ++k) {
        const std::int64_t start = 2000 * k + 50 * (k % 7 + shift);
        auto text = text_overlay("x" + std::to_string(k), "c1", span(start, start + 50 * (k + 1), 1000),
                                 "Text " + std::to_string(k));
        auto& content = text.content.text();
        // Runs from 83.9925 to 84.0045 and is exactly 84 at k = 15. Values this close to the
        // default matter because a size left out of the file means 84.
        content.font_size = 84 + 0.0005 * (k - 15);
        content.max_width = 0.9 + 0.0005 * (k % 5);
        // Only every third text types; the others have no speed at all, so the round trip also
        // covers a text for which typing is off.
        if (k % 3 == 0) content.typewriter_cps = 15 + 0.05 * (k + shift);
        text.transform.x = 0.5 + 0.0005 * (k + shift);
        text.transform.y = 0.1 + 0.0205 * k;
        text.transform.scale = 1 + 0.0005 * (k % 7);
        project.overlays.push_back(std::move(text));
    }
    return project;
}

// Sending back the view unchanged asks for nothing, whatever the writer rounded.
TEST(EditedView, UnchangedViewIsNoEdit) {
    std::vector<std::pair<std::string, edit::Snapshot>> projects;
    projects.emplace_back("garden", garden());
    projects.emplace_back("talk", snapshot_of(plan::testing::talk_project(4, 5)));
    for (int shift = 0; shift < 4; ++shift)
        projects.emplace_back("rounding " + std::to_string(shift), snapshot_of(rounding_project(shift)));
    for (const auto& [name, snapshot] : projects) {
        SCOPED_TRACE(name);
        const std::string text = lib::view_text(snapshot);
        // The second source wraps the view in a Markdown code fence, as an agent may send it; the
        // fence must neither be an error nor count as a change.
        for (const std::string& source : {text, "```ts\n" + text + "```\n"}) {
            const json::Value answer = edit_answer(snapshot, source);
            EXPECT_EQ(*answer.find("ok"), json::Value(true)) << json::print(answer);
            EXPECT_EQ(answer.find("request"), nullptr) << json::print(answer);
            // Not even a note is allowed: the view names all its lists, so nothing is reported as
            // missing.
            EXPECT_EQ(texts_of(answer.find("steps")), std::vector<std::string>{});
        }
    }
}

// Words drawn from every printable ASCII character, the notation's own among them ({x}, ~~old~~, |, (2s),
// x~~y, backslashes), some cut, some hidden, some retyped, with pauses between: the view of such a project,
// sent back as it is, is no change.
TEST(EditedView, UnchangedViewOfAnyWordsIsNoEdit) {
    using namespace timeline::testing;
    // The fixed seed gives the same random numbers on each run, so a failing round can be
    // repeated. How a distribution maps them to a range is left to the standard library, so
    // another library may draw other words.
    std::mt19937 random(7);
    // Both ends are included, which is why the calls that pick an index pass size - 1.
    const auto pick = [&](std::size_t low, std::size_t high) {
        return std::uniform_int_distribution<std::size_t>(low, high)(random);
    };
    std::string printable;
    // Starts after the space, since a space would split one word into two when the view is read
    // back.
    for (char c = '!'; c <= '~'; ++c) printable += c;
    constexpr std::string_view kNotation[] = {"{x}", "~~old~~", "|", "(2s)", "x~~y", "\\", "a\\", "~",
                                              "}",   "(0.8s)",  "{", "~~",   "\\~",  "(",  "a|b", "2s)"};
    // A third of the words come from the notation list, because single characters drawn at random
    // would seldom form something like "(0.8s)" or "~~old~~" by chance.
    const auto any_word = [&] {
        if (pick(0, 2) == 0) return std::string(kNotation[pick(0, std::size(kNotation) - 1)]);
        std::string text;
        for (std::size_t length = pick(1, 6); length > 0; --length) text += printable[pick(0, printable.size() - 1)];
        return text;
    };
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        auto project = empty_project();
        std::vector<timeline::Atom> atoms;
        std::int64_t ms = 0;
        const std::size_t count = pick(3, 24);
        // Atoms are numbered from 1 to count, and the loop that draws the edits uses the same
        // numbers, so each edit names a word that exists.
        for (std::size_t i = 1; i <= count; ++i) {
            atoms.push_back(word("w" + std::to_string(i), span(ms, ms + 300, 1000), any_word()));
            ms += 300;
            if (pick(0, 4) == 0) {
                atoms.push_back(pause("p" + std::to_string(i), span(ms, ms + 700, 1000)));
                ms += 700;
            }
        }
        project.assets.push_back(video_asset("a1", ms / 1000 + 1));
        project.transcripts.push_back(transcript("t1", "a1", 1, std::move(atoms)));
        project.main.push_back(clip("c1", "a1", span(0, ms, 1000)));
        std::vector<edit::Command> edits;
        for (std::size_t i = 1; i <= count; ++i) {
            const std::vector<std::string> atom{"w" + std::to_string(i)};
            // Six equal chances: one cuts the word, one hides it, one retypes it, and the other
            // three leave it alone, so about half the words stay as they were spoken.
            switch (pick(0, 5)) {
            case 0: edits.push_back(edit::Command{edit::Command::CutWords{"c1-occurrence", atom}}); break;
            // An empty correction hides the word from the captions while it is still spoken, which
            // the view shows in braces.
            case 1: edits.push_back(edit::Command{edit::Command::CorrectWords{"c1-occurrence", atom, ""}}); break;
            // Gives a single atom a text of several words with a bare bar among them. The bar
            // belongs to the typed text, so the view has to write it in a way that is not read
            // back as a caption break.
            case 2:
                edits.push_back(
                    edit::Command{edit::Command::CorrectWords{"c1-occurrence", atom, any_word() + " | " + any_word()}});
                break;
            default: break;
            }
        }
        auto edited = edit::apply_commands(project, edits);
        ASSERT_TRUE(edited.has_value()) << edited.error().message;
        const auto snapshot = snapshot_of(*edited);
        const std::string text = lib::view_text(snapshot);
        const json::Value answer = edit_answer(snapshot, text);
        // Prints the source as well, because the words are random and the answer alone would not
        // show which of them was misread.
        EXPECT_EQ(*answer.find("ok"), json::Value(true)) << json::print(answer) << "\n" << text;
        EXPECT_EQ(answer.find("request"), nullptr) << json::print(answer) << "\n" << text;
    }
}

// A story of distinct words, so that a deleted word can only be the one that was deleted.
timeline::Project story_project() {
    using namespace timeline::testing;
    auto project = empty_project();
    constexpr std::string_view kWords[] = {"We",    "planted", "roses",  "along", "the",  "old",   "stone",
                                           "wall,", "and",     "every",  "June",  "they", "climb", "higher",
                                           "than",  "last",    "year's", "bloom", "ever", "did."};
    std::vector<timeline::Atom> atoms;
    std::int64_t ms = 0;
    // The sentence number is part of each id, since the same twenty words are used for all five
    // sentences and ids must differ.
    for (int sentence = 0; sentence < 5; ++sentence) {
        for (std::size_t w = 0; w < std::size(kWords); ++w) {
            const std::string id = "w" + std::to_string(sentence) + "_" + std::to_string(w);
            atoms.push_back(word(id, span(ms, ms + 250, 1000), std::string(kWords[w])));
            ms += 250;
            // A pause after "wall,", the eighth word. The ninth, "and", is one of those cut by the
            // round trip, so a cut right next to a pause is covered.
            if (w == 7) {
                atoms.push_back(pause("p" + std::to_string(sentence), span(ms, ms + 600, 1000)));
                ms += 600;
            }
        }
    }
    project.assets.push_back(video_asset("a1", ms / 1000 + 1));
    project.transcripts.push_back(transcript("t1", "a1", 1, std::move(atoms)));
    project.main.push_back(clip("c1", "a1", span(0, ms, 1000)));
    return project;
}

// Every say line's text passed through `change`.
std::string with_say_texts(const std::string& text, std::string (*change)(std::string_view)) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find("say(\"", from); at != std::string::npos; at = text.find("say(\"", from)) {
        // Skips the four characters that end the id and open the text: the quote, the comma, the
        // space and the next quote.
        const std::size_t open = text.find("\", \"", at) + 4;
        // Takes the first quote followed by a bracket as the end of the text, which holds for the
        // story's words, as none of them contains a quote.
        const std::size_t close = text.find("\")", open);
        out += text.substr(from, open - from);
        out += change(std::string_view(text).substr(open, close - open));
        // Continues at the closing quote, so that it and everything up to the next say text are
        // copied unchanged in the next round or by the final return.
        from = close;
    }
    return out + text.substr(from);
}

// The texts of the say lines, in order.
std::vector<std::string> say_texts(const std::string& text) {
    std::vector<std::string> says;
    for (std::size_t at = text.find("say(\""); at != std::string::npos; at = text.find("say(\"", at + 1)) {
        const std::size_t open = text.find("\", \"", at) + 4;
        says.push_back(text.substr(open, text.find("\")", open) - open));
    }
    return says;
}

// Every third word of a say text (pauses and breaks not counted) marked, or left out when the mark is empty.
std::string every_third_word(std::string_view say, std::string (*mark)(std::string_view)) {
    std::string out;
    int words = 0;
    for (const auto& piece : view::whitespace_words(say)) {
        const bool word = piece.front() != '(' && piece != "|";
        // The count goes up only for words, because the right side of && is skipped for pauses and
        // breaks. In a story sentence the marked words are "roses", "old", "and", "they", "than"
        // and "bloom".
        const std::string written = word && ++words % 3 == 0 ? mark(piece) : piece;
        // Skipped before the space is added, so a dropped word leaves no double space behind.
        if (written.empty()) continue;
        if (!out.empty()) out += ' ';
        out += written;
    }
    return out;
}

std::string without_revision(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        // Without a line end, find gives npos and the minimum falls back to size - 1, so the last
        // line is taken whole: "abc" gives 3. The result is at least 1, so each round shortens the
        // text and the loop ends.
        const std::size_t end = std::min(text.find('\n'), text.size() - 1) + 1;
        const std::string_view line = text.substr(0, end);
        // The revision stands in two places, the comment at the top and the project's own field;
        // both lines must go for views of different revisions to compare equal.
        if (!line.starts_with("// Tessary project view, revision ") && !line.starts_with("  revision: ")) out += line;
        text.remove_prefix(end);
    }
    return out;
}

// Deleting every third word of every sentence cuts exactly those words; taking the cut marks away again
// gives back the original view (revision lines aside, which count every applied edit).
TEST(EditedView, CutAndRestoreRoundTrip) {
    auto session = edit::Session::create(story_project());
    ASSERT_TRUE(session.has_value());
    const std::string original = lib::view_text(session->snapshot().value());
    // Takes a new snapshot on each call, because an applied edit changes the revision and a view
    // is accepted only at the revision it was made from. An ASSERT in here leaves just the lambda,
    // not the test.
    const auto apply = [&](const std::string& source, std::string_view operation_id) {
        auto outcome = lib::edit_view(session->snapshot().value(), {}, source, operation_id);
        // The message is picked with a check for an empty list, since front() on an empty vector
        // is undefined.
        ASSERT_TRUE(outcome.ok) << (outcome.errors.empty() ? "" : outcome.errors.front());
        ASSERT_TRUE(outcome.request.has_value());
        auto applied = session->apply(*outcome.request);
        ASSERT_TRUE(applied.has_value()) << applied.error().message;
    };

    apply(with_say_texts(original,
                         [](std::string_view say) {
                             return every_third_word(say, [](std::string_view) { return std::string(); });
                         }),
          "cut");
    const std::string cut = lib::view_text(session->snapshot().value());
    // Built from the original view and not from the cut one: cut words stay in the text between
    // tildes, so exactly the words that were deleted should now be marked.
    const std::string want_cut = with_say_texts(original, [](std::string_view say) {
        return every_third_word(say, [](std::string_view word) { return "~~" + std::string(word) + "~~"; });
    });
    EXPECT_EQ(say_texts(cut), say_texts(want_cut));  // the times in the comments are shorter now

    std::string restored_source = cut;
    // The search resumes where the marks were erased. This takes away only cut marks, since no
    // word of the story contains a tilde.
    for (auto at = restored_source.find("~~"); at != std::string::npos; at = restored_source.find("~~", at))
        restored_source.erase(at, 2);
    // Sends the cut view with its marks removed, not the original text: the original still carries
    // the revision from before the cut and would be refused.
    apply(restored_source, "restore");
    EXPECT_EQ(without_revision(lib::view_text(session->snapshot().value())), without_revision(original));
}

// A hostile say line is refused by its line, with the words a line may hold, before any table is built.
TEST(EditedView, HostileSayLineIsRefused) {
    const auto snapshot = garden();
    std::string words;
    // Five bytes 600000 times makes 3000000 bytes; with the 29 bytes of "The beds get sun all
    // morning." that is the 3000029 of the expected message, far over the limit of 262144.
    for (int i = 0; i < 600'000; ++i) words += "bees ";
    const std::string source =
        changed(lib::view_text(snapshot), "say(\"s3\", \"The beds", "say(\"s3\", \"" + words + "The beds");
    const json::Value answer = edit_answer(snapshot, source);
    const auto errors = texts_of(answer.find("errors"));
    // ASSERT, because front() below needs an element. Exactly one error also shows that the line
    // is refused as a whole and not word by word.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front(),
              "line 32: s3: the say line is 3000029 bytes long, more than a sentence can be (at most 262144); a say "
              "line holds only its own sentence's words");
    EXPECT_EQ(answer.find("request"), nullptr);
}

}  // namespace
}  // namespace tessary::agent::diff
