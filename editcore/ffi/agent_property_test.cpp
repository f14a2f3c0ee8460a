// Random agent programs of every operation through the C interface, on varied generated talks: every
// answer is a well-formed plan, the same bytes twice, the session untouched, and a plan's request applied
// with tessary_apply gives exactly the project the plan previewed, and the project's own view sent back with
// "edit" asks for nothing before and after each plan. Seeded, so a failing case reruns alike.
#include "editcore/ffi/tessary_ffi.h"

#include "editcore/ffi/returned_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/agent/lib/entry.hpp"
#include "editcore/agent/lib/json_text.hpp"
#include "editcore/agent/signals/signals.hpp"
#include "editcore/agent/view/project_view.hpp"
#include "editcore/core/codec/record_writer.hpp"
#include "editcore/core/model/test_project.hpp"
#include "editcore/core/session/session.hpp"
#include "editcore/ffi/envelope.hpp"
#include "editcore/ffi/test_talks.hpp"

namespace {

using namespace tessary;
using namespace tessary::agent;
using namespace tessary::timeline::testing;

// What a program may refer to, read from the project view of the session it runs on.
struct Menu {
    std::vector<std::string> sentences;                // aliases, in view order
    std::vector<std::vector<std::string>> live_words;  // texts of each sentence's playing words, as phrases quote them
    std::vector<std::vector<std::string>> cut_words;   // texts of each sentence's cut words
    double seconds = 0;                                // length of the edited video
    std::vector<std::string> clips;                    // aliases, in view order
    std::vector<std::string> texts;                    // aliases of the on-screen texts
};

Menu menu_of(const edit::Snapshot& snapshot) {
    Menu menu;
    const view::ProjectView view = view::build(snapshot.project, snapshot.render_plan);
    menu.seconds = view.duration;
    for (const auto& clip : view.clips) menu.clips.push_back(clip.alias);
    for (const auto& text : view.texts) menu.texts.push_back(text.alias);
    for (const auto& clip : view.clips)
        for (const auto& sentence : clip.sentences) {
            menu.sentences.push_back(sentence.alias);
            auto& live = menu.live_words.emplace_back();
            auto& cut = menu.cut_words.emplace_back();
            for (const auto& unit : sentence.units) {
                if (const auto* word = std::get_if<view::WordUnit>(&unit))
                    live.push_back(view::is_hidden(*word) ? word->spoken : word->text);
                if (const auto* gone = std::get_if<view::CutUnit>(&unit)) cut.push_back(gone->text);
            }
        }
    return menu;
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// A sentence target in one of the forms the language reads; now and then one that names nothing.
std::string random_target(Draw& draw, const Menu& menu) {
    if (menu.sentences.empty() || draw.chance(4))
        return std::string(draw.pick(std::array<std::string_view, 5>{"s0", "x7", "", "s999", "from5-2"}));
    const auto sentence = [&] { return draw.pick(menu.sentences); };
    const auto second = [&](double low) {
        const auto tenths =
            draw.between(static_cast<std::int64_t>(low * 10), static_cast<std::int64_t>(menu.seconds * 10) + 5);
        return std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "");
    };
    switch (draw.below(11)) {
    case 0:
    case 1:
    case 2: return sentence();
    case 3: {
        const std::size_t first = draw.below(menu.sentences.size());
        const std::size_t last = first + draw.below(std::min<std::size_t>(4, menu.sentences.size() - first));
        return menu.sentences[first] + "-" + menu.sentences[last];
    }
    case 4: return sentence() + "," + sentence() + (draw.chance(50) ? "," + sentence() : "");
    case 5: return "first" + std::to_string(draw.between(1, 4));
    case 6: return "last" + std::to_string(draw.between(1, 4));
    case 7: return "from" + second(0);
    case 8: return "before" + second(0);
    case 9: {
        const std::string from = second(0);
        return "from" + from + "-" + second(std::stod(from));
    }
    default: return draw.chance(70) ? "all" : "ALL";
    }
}

// One to three consecutive words of one of the texts, or now and then words the talk never says.
std::string random_phrase(Draw& draw, const std::vector<std::string>& words) {
    if (words.empty() || draw.chance(5)) return "zebra crossing";
    const std::size_t first = draw.below(words.size());
    const std::size_t count = std::min<std::size_t>(words.size() - first, static_cast<std::size_t>(draw.between(1, 3)));
    std::string phrase;
    for (std::size_t i = 0; i < count; ++i) phrase += (i > 0 ? " " : "") + words[first + i];
    return phrase;
}

// A call that cannot run: it does not parse, names nothing or is refused by its binding or its planner.
constexpr std::array<std::string_view, 14> kOddCalls = {"tighten_pauses(9)",
                                                        "set_clip(\"c1\", { volume: \"inf\" })",
                                                        "explode(\"s1\")",
                                                        "cut(",
                                                        "cut(\"s1\"",
                                                        "cut(3)",
                                                        "cut(\"s1\", nth: 0)",
                                                        "cut(\"s1\", \"so\", -2)",
                                                        "fix(\"s1\")",
                                                        "keep_only()",
                                                        "cut({ target: \"s1\", bogus: 1 })",
                                                        "hide_caption(\"s1\")",
                                                        "cut(\"s1\") junk",
                                                        "restore(true)"};

// Seconds written as a number of tenths: "0", "2.5".
std::string tenths(std::int64_t count) {
    return std::to_string(count / 10) + (count % 10 != 0 ? "." + std::to_string(count % 10) : "");
}

// A clip alias of the view, now and then one it does not have.
std::string random_clip(Draw& draw, const Menu& menu) {
    if (menu.clips.empty() || draw.chance(5)) return "c9";
    return draw.pick(menu.clips);
}

// One of the operations that change pauses, arrangement, clips, texts, captions or the whole project.
std::string random_other_call(Draw& draw, const Menu& menu, const std::string& target,
                              const std::vector<std::string>& live) {
    const std::string text_id = menu.texts.empty() || draw.chance(10) ? "t1" : draw.pick(menu.texts);
    switch (draw.below(22)) {
    case 0: return "tighten_pauses(" + (draw.chance(30) ? std::string() : tenths(draw.between(0, 12))) + ")";
    case 1: return "set_pause(" + target + ", " + tenths(draw.between(0, 15)) + ")";
    case 2: return "remove_dead_air(" + (draw.chance(50) ? std::string() : tenths(draw.between(0, 5))) + ")";
    case 3: {
        const std::string where = draw.chance(50) ? "before" : "after";
        return "move(" + target + ", \"" + where + "\", " + in_quotes(random_target(draw, menu)) + ")";
    }
    case 4:
        return "split(" + target + (draw.chance(40) ? ", " + in_quotes(random_phrase(draw, live)) : std::string()) +
               ")";
    case 5: return "mute(" + (draw.chance(40) ? in_quotes(random_clip(draw, menu)) : target) + ")";
    case 6: {
        std::string call = "set_clip(" + in_quotes(random_clip(draw, menu)) + ", { ";
        call += draw.chance(50) ? "sound: false" : "picture: false";
        if (draw.chance(50)) call += ", volume: " + tenths(draw.between(0, 12));
        return call + " })";
    }
    case 7: return "reframe(" + in_quotes(random_clip(draw, menu)) + ", " + (draw.chance(60) ? "true" : "false") + ")";
    case 8:
        return "move_clip(" + in_quotes(random_clip(draw, menu)) + ", " +
               (draw.chance(30) ? std::string("\"last\"") : std::to_string(draw.between(1, 5))) + ")";
    case 9: {
        const std::string start = draw.chance(40) && !menu.sentences.empty() ? in_quotes(draw.pick(menu.sentences))
                                  : draw.chance(20)
                                      ? "-" + tenths(draw.between(10, 40))
                                      : tenths(draw.between(0, static_cast<std::int64_t>(menu.seconds * 10)));
        return "add_text(\"Title " + std::to_string(draw.below(100)) + "\", { start: " + start +
               ", seconds: " + tenths(draw.between(5, 40)) + (draw.chance(30) ? ", typewriter: 15" : "") +
               (draw.chance(30) ? ", position: \"top\"" : "") + " })";
    }
    case 10: {
        std::string call = "edit_text(" + in_quotes(text_id) + ", { ";
        switch (draw.below(4)) {
        case 0: call += "text: \"New words\""; break;
        case 1: call += "start: " + tenths(draw.between(0, static_cast<std::int64_t>(menu.seconds * 10))); break;
        case 2: call += "position: \"bottom\", typewriter: 0"; break;
        default: call += "seconds: " + tenths(draw.between(1, 30));
        }
        return call + " })";
    }
    case 11:
        return "style_text(" + in_quotes(text_id) + ", { size: " + std::to_string(draw.between(20, 200)) +
               (draw.chance(50) ? ", x: 0.3" : "") + (draw.chance(30) ? ", scale: 1.5" : "") + " })";
    case 12: {
        const std::string id = draw.chance(50) ? random_clip(draw, menu) : text_id;
        return "remove(" + in_quotes(id) + ")";
    }
    case 13:
        return "caption_break(" + target +
               (draw.chance(50) ? ", " + in_quotes(random_phrase(draw, live)) : std::string()) + ")";
    case 14:
        return "format(" +
               std::string(draw.pick(
                   std::array<std::string_view, 5>{"\"square\"", "\"16:9\"", "\"portrait\"", "\"4:5\"", "\"huge\""})) +
               ")";
    case 15: return std::string("captions(") + (draw.chance(50) ? "true" : "false") + ")";
    case 16: return "rename(\"Talk " + std::to_string(draw.below(10)) + "\")";
    case 17:
    case 18: {
        const auto percent = draw.between(30, 110);
        return "fit_length(" + tenths(static_cast<std::int64_t>(menu.seconds * static_cast<double>(percent) / 10)) +
               (draw.chance(30) ? ", [" + target + "]" : std::string()) + ")";
    }
    case 19: return "make_rough_reel(" + (draw.chance(50) ? std::string() : "[\"a1\"]") + ")";
    default: return "tighten_pauses(0.2)";
    }
}

// One operation, written positionally, with names, or as one object.
std::string random_call(Draw& draw, const Menu& menu) {
    const std::size_t index = draw.below(menu.sentences.size());
    const bool one = !menu.sentences.empty() && draw.chance(60);  // a phrase inside one named sentence
    const std::string target = in_quotes(one ? menu.sentences[index] : random_target(draw, menu));
    const auto& live = menu.live_words.empty() ? std::vector<std::string>{} : menu.live_words[index];
    if (draw.chance(55)) return random_other_call(draw, menu, target, live);
    switch (draw.below(16)) {
    case 0:
    case 1:
    case 2:
    case 3: return "cut(" + target + ")";
    case 4:
    case 5:
    case 6: {
        const std::string phrase = in_quotes(random_phrase(draw, live));
        const std::string nth = std::to_string(draw.between(1, 2));
        switch (draw.below(4)) {
        case 0: return "cut(" + target + ", " + phrase + ")";
        case 1: return "cut(" + target + ", phrase: " + phrase + ", nth: " + nth + ")";
        case 2: return "cut({ target: " + target + ", phrase: " + phrase + " })";
        default: return "cut(\"all\", " + phrase + ", " + nth + ")";
        }
    }
    case 7:
    case 8:
        switch (draw.below(4)) {
        case 0: return "cut_fillers()";
        case 1: return "cut_fillers([" + in_quotes(draw.pick(kFillers)) + ", " + in_quotes(draw.pick(kWords)) + "])";
        case 2: return "cut_fillers(" + in_quotes(std::string(draw.pick(kFillers)) + ", like") + ")";
        default: return "cut_fillers({ words: [" + in_quotes(draw.pick(kFillers)) + "] })";
        }
    case 9: return "keep_only(" + target + ")";
    case 10:
    case 11: return "restore(" + (draw.chance(30) ? std::string("\"all\"") : target) + ")";
    case 12:
    case 13: {
        const std::string from = in_quotes(random_phrase(draw, live));
        const std::string to =
            in_quotes(draw.chance(15) ? "" : random_phrase(draw, live) + (draw.chance(50) ? "s" : ""));
        return "fix(" + (draw.chance(40) ? std::string("\"all\"") : target) + ", " + from + ", " + to + ")";
    }
    default: return "hide_caption(" + target + ", " + in_quotes(random_phrase(draw, live)) + ")";
    }
}

// One to six calls; now and then one that cannot run, and now and then the program in a code fence.
std::string random_program(Draw& draw, const Menu& menu) {
    const auto calls = static_cast<std::size_t>(draw.between(1, 6));
    const std::size_t odd = draw.chance(12) ? draw.below(calls) : calls;
    std::string program;
    for (std::size_t i = 0; i < calls; ++i)
        program += (i == odd ? std::string(draw.pick(kOddCalls)) : random_call(draw, menu)) + "\n";
    return draw.chance(8) ? "```\n" + program + "```" : program;
}

// One to six tool calls of a language model for the same operations: arguments as an object or as JSON
// text, now and then a name the table spells otherwise or does not know, or arguments that are no object.
json::Value random_tool_calls(Draw& draw, const Menu& menu) {
    json::Value calls = json::Value::array();
    const auto count = draw.between(1, 6);
    for (std::int64_t i = 0; i < count; ++i) {
        const std::size_t index = draw.below(menu.sentences.size());
        const auto& live = menu.live_words.empty() ? std::vector<std::string>{} : menu.live_words[index];
        const std::string target =
            !menu.sentences.empty() && draw.chance(60) ? menu.sentences[index] : random_target(draw, menu);
        json::Value arguments = json::Value::object();
        std::string name;
        switch (draw.below(9)) {
        case 0:
        case 1:
            name = "cut";
            arguments.set("target", target);
            break;
        case 2:
            name = "cut";
            arguments.set("target", target);
            arguments.set("phrase", random_phrase(draw, live));
            if (draw.chance(50)) arguments.set("nth", draw.between(1, 2));
            break;
        case 3:
            name = draw.chance(50) ? "cut_fillers" : "CutFillers";
            if (draw.chance(50)) {
                json::Value words = json::Value::array();
                words.push_back(std::string(draw.pick(kFillers)));
                arguments.set("words", std::move(words));
            }
            break;
        case 4:
            name = draw.chance(50) ? "keep_only" : "restore";
            arguments.set("target", target);
            break;
        case 5:
            name = "fix";
            arguments.set("target", draw.chance(40) ? std::string("all") : target);
            arguments.set("from", random_phrase(draw, live));
            arguments.set("to", random_phrase(draw, live) + "s");
            break;
        case 6:
            name = "hide_caption";
            arguments.set("target", target);
            arguments.set("phrase", random_phrase(draw, live));
            break;
        case 7:
            switch (draw.below(8)) {
            case 0:
                name = "tighten_pauses";
                arguments.set("max", static_cast<double>(draw.between(0, 8)) / 10);
                break;
            case 1: name = "remove_dead_air"; break;
            case 2:
                name = "set_clip";
                arguments.set("clip", random_clip(draw, menu));
                arguments.set("sound", draw.chance(50));
                break;
            case 3:
                name = "add_text";
                arguments.set("text", "Hello");
                arguments.set("start", draw.chance(50) ? json::Value(target) : json::Value(1.5));
                break;
            case 4:
                name = "fit_length";
                arguments.set("seconds", menu.seconds * static_cast<double>(draw.between(40, 100)) / 100);
                break;
            case 5:
                name = "move";
                arguments.set("target", target);
                arguments.set("where", "after");
                arguments.set("anchor", random_target(draw, menu));
                break;
            case 6:
                name = "format";
                arguments.set("preset", "16:9");
                break;
            default: name = "make_rough_reel";
            }
            break;
        default:
            name =
                std::string(draw.pick(std::array<std::string_view, 4>{"explode", "tighten_pauses", "cut", "ops.cut"}));
            if (draw.chance(50))
                arguments = json::Value(std::string("not an object"));
            else
                arguments.set("target", target);
        }
        json::Value call = json::Value::object();
        call.set("name", name);
        call.set("arguments",
                 draw.chance(25) && arguments.is_object() ? json::Value(json::print(arguments)) : arguments);
        calls.push_back(std::move(call));
    }
    return calls;
}

json::Value parsed(std::string_view text) {
    auto value = lib::parse_json(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? std::move(*value) : json::Value();
}

// Checks two long texts are equal, showing where they part.
void expect_same_text(std::string_view got, std::string_view want, std::string_view what) {
    if (got == want) return;
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    const std::size_t from = at > 120 ? at - 120 : 0;
    ADD_FAILURE() << what << " differs at byte " << at << ":\n  got:  " << got.substr(from, 300)
                  << "\n  want: " << want.substr(from, 300);
}

// The snapshot with its revisions set to 0: a plan's scratch session counts revisions of its own.
edit::Snapshot but_revision(edit::Snapshot snapshot) {
    snapshot.project.revision = 0;
    snapshot.render_plan.revision = 0;
    return snapshot;
}

// The view text without the two lines that name the revision.
std::string view_but_revision(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size() - 1) + 1;
        const std::string_view line = text.substr(0, end);
        if (!line.starts_with("// Tessary project view, revision ") && !line.starts_with("  revision: ")) out += line;
        text.remove_prefix(end);
    }
    return out;
}

// A program's plan as the entry answers it on the snapshot, under the given operation id or the default one.
plan::PlanOutcome plan_of(const edit::Snapshot& start, const json::Value& request,
                          const std::optional<std::string>& operation_id) {
    const std::string_view id = operation_id ? std::string_view(*operation_id) : "agent-edit";
    const signals::Signals measured = lib::read_signals(request).value();
    auto outcome = request.find("method")->as_string() == "tools"
                       ? lib::run_tool_calls(start, measured, lib::tools(request.find("source")->as_array()), id)
                       : lib::run_program(start, measured, *lib::edit_source(request), id);
    if (outcome.request && !operation_id) outcome.request->operation_id = lib::default_operation_id(*outcome.request);
    return outcome;
}

// A C session and, beside it, the edit core's own session that every applied plan also goes to: its
// snapshots are what the C session must answer.
struct Sessions {
    TessarySession* c = nullptr;
    std::optional<edit::Session> mirror;

    ~Sessions() { tessary_session_free(c); }
    edit::Snapshot snapshot() const { return mirror->snapshot().value(); }
};

// What a program's plan must be: any well-formed plan, one that succeeds, or one that fails.
enum class Expect { plan, success, failure };

// Runs the program (for "tools", the tool calls as JSON text) on the sessions and checks the plan answer; when it
// carries a request, applies it and checks the result against the plan's preview. Returns the applied request's
// operation id, if any.
std::optional<std::string> check_program(Sessions& sessions, std::string_view method, const std::string& program,
                                         Expect expect = Expect::plan,
                                         const std::optional<std::string>& operation_id = std::nullopt,
                                         const std::optional<json::Value>& measured = std::nullopt) {
    SCOPED_TRACE(std::string(method) + ":\n" + program);
    json::Value request = json::Value::object();
    request.set("method", method);
    if (measured) request.set("signals", *measured);
    request.set("source", method == "tools" ? parsed(program) : json::Value(program));
    if (operation_id) request.set("operationId", *operation_id);
    const std::string request_text = json::print(request);

    const edit::Snapshot start = sessions.snapshot();
    const std::string before = take(tessary_snapshot(sessions.c));
    const std::string answer = take(tessary_agent(sessions.c, request_text.c_str()));
    EXPECT_EQ(take(tessary_agent(sessions.c, request_text.c_str())), answer);
    EXPECT_EQ(take(tessary_snapshot(sessions.c)), before);

    const json::Value envelope = parsed(answer);
    if (envelope.find("ok") == nullptr || *envelope.find("ok") != json::Value(true)) {
        // A program is always answered by a plan, never by a failure of the request.
        ADD_FAILURE() << "not a plan answer: " << answer;
        return std::nullopt;
    }
    const json::Value& value = *envelope.find("value");
    // The answer is the plan of the session's snapshot, so its preview is the plan's `after`.
    auto outcome = plan_of(start, request, operation_id);
    expect_same_text(json::print(value), json::print(lib::plan_answer(outcome)), "plan answer");

    EXPECT_TRUE(expect == Expect::plan || outcome.ok == (expect == Expect::success)) << answer;
    if (!outcome.ok) {
        EXPECT_FALSE(outcome.errors.empty()) << answer;
        EXPECT_EQ(value.find("request"), nullptr) << answer;
        EXPECT_EQ(value.find("lengthAfter"), nullptr) << answer;
        EXPECT_EQ(value.find("lengthBefore"), nullptr) << answer;
        // The first failing call ends the run: every step before it succeeded.
        for (std::size_t i = 0; i < outcome.steps.size(); ++i)
            EXPECT_EQ(outcome.steps[i].ok, i + 1 < outcome.steps.size()) << answer;
        return std::nullopt;
    }
    EXPECT_TRUE(outcome.errors.empty()) << answer;
    EXPECT_FALSE(outcome.steps.empty()) << answer;
    for (const auto& step : outcome.steps) EXPECT_TRUE(step.ok) << answer;
    EXPECT_TRUE(outcome.after.has_value()) << answer;
    EXPECT_EQ(json::print(*value.find("lengthBefore")),
              json::print(json::Value(view::seconds_of(start.render_plan.duration))));
    if (!outcome.request || !outcome.after) return std::nullopt;
    // The caller's operation id, else "agent-edit-<revision>-<8 hexadecimal digits>".
    const std::string default_prefix = "agent-edit-" + std::to_string(start.project.revision) + "-";
    if (operation_id)
        EXPECT_EQ(outcome.request->operation_id, *operation_id);
    else
        EXPECT_TRUE(outcome.request->operation_id.starts_with(default_prefix) &&
                    outcome.request->operation_id.size() == default_prefix.size() + 8)
            << outcome.request->operation_id;

    // Applied through the C interface, the request gives the preview: the project, its render plan, its
    // length and its view, revisions aside.
    const std::string request_json = json::print(*value.find("request"));
    const std::string applied = take(tessary_apply(sessions.c, request_json.c_str()));
    auto mirrored = sessions.mirror->apply(*outcome.request);
    if (!mirrored) {
        ADD_FAILURE() << "the plan's request is refused: " << applied << "\nanswer: " << answer;
        return std::nullopt;
    }
    EXPECT_EQ(applied, ffi::snapshot_envelope(*mirrored)) << "answer: " << answer;
    const edit::Snapshot preview = but_revision(*outcome.after);
    const edit::Snapshot after = but_revision(*mirrored);
    EXPECT_TRUE(after.project == preview.project) << "the applied project is not the preview";
    EXPECT_TRUE(after.render_plan == preview.render_plan) << "the applied render plan is not the preview";
    EXPECT_EQ(json::print(*value.find("lengthAfter")),
              json::print(json::Value(view::seconds_of(mirrored->render_plan.duration))));
    const json::Value view = parsed(take(tessary_agent(sessions.c, R"({"method":"view"})")));
    expect_same_text(view_but_revision(view.find("value")->find("text")->as_string()),
                     view_but_revision(lib::view_text(*outcome.after)), "view");
    // The same request again replays: the session stays where it is.
    EXPECT_EQ(take(tessary_apply(sessions.c, request_json.c_str())), applied);
    return outcome.request->operation_id;
}

// Measured silences for every asset of the project: a few ordered stretches, some inside pauses.
json::Value random_signals(Draw& draw, const timeline::Project& project) {
    json::Value assets = json::Value::object();
    for (const auto& asset : project.assets) {
        json::Value silences = json::Value::array();
        std::int64_t ms = draw.between(0, 400);
        const std::int64_t end = asset.duration.value * 1000 / asset.duration.timescale;
        while (ms + 200 < end && silences.as_array().size() < 40) {
            const std::int64_t length = draw.between(100, 1600);
            json::Value range = json::Value::object();
            json::Value start = json::Value::object();
            start.set("value", ms);
            start.set("timescale", 1000);
            json::Value stop = json::Value::object();
            stop.set("value", std::min(ms + length, end));
            stop.set("timescale", 1000);
            range.set("start", std::move(start));
            range.set("end", std::move(stop));
            silences.push_back(std::move(range));
            ms += length + draw.between(200, 3000);
        }
        json::Value entry = json::Value::object();
        entry.set("silences", std::move(silences));
        assets.set(asset.id.str(), std::move(entry));
    }
    json::Value signals = json::Value::object();
    signals.set("assets", std::move(assets));
    return signals;
}

// The session's own view sent back unchanged through "edit" asks for nothing, whatever the writer rounded.
void check_unchanged_view(Sessions& sessions) {
    const json::Value view = parsed(take(tessary_agent(sessions.c, R"({"method":"view"})")));
    json::Value request = json::Value::object();
    request.set("method", "edit");
    request.set("source", view.find("value")->find("text")->as_string());
    const std::string answer = take(tessary_agent(sessions.c, json::print(request).c_str()));
    const json::Value envelope = parsed(answer);
    const json::Value* value = envelope.find("value");
    ASSERT_NE(value, nullptr) << answer;
    EXPECT_EQ(*value->find("ok"), json::Value(true)) << answer;
    EXPECT_EQ(value->find("request"), nullptr) << answer;
}

// A program chosen for a case, and what its plan must be.
struct Given {
    std::string program;
    Expect expect = Expect::plan;
};

// Opens the talk, runs one random program and applies it, then a second on the edited session; the given
// programs take the place of the first random ones.
void check_case(std::uint64_t seed, const std::vector<Given>& given = {}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Draw draw(seed);
    const timeline::Project project = generate_talk(draw);
    Sessions sessions;
    sessions.c = tessary_session_new(json::print(codec::to_value(project)).c_str());
    ASSERT_NE(sessions.c, nullptr) << take(tessary_last_error());
    auto mirror = edit::Session::create(project);
    ASSERT_TRUE(mirror.has_value());
    sessions.mirror = std::move(*mirror);
    std::vector<std::string> ids;
    for (std::size_t round = 0; round < 2; ++round) {
        check_unchanged_view(sessions);
        const Menu menu = menu_of(sessions.snapshot());
        Expect expect = Expect::plan;
        std::string method = "ops";
        std::string program;
        if (round < given.size()) {
            program = given[round].program;
            expect = given[round].expect;
        } else if (const std::size_t index = draw.below(menu.sentences.size());
                   draw.chance(20) && !menu.live_words.empty() && !menu.live_words[index].empty()) {
            // Words of a sentence it still shows, quoted from its view: the first match is always found.
            const std::string phrase = random_phrase(draw, menu.live_words[index]);
            program = "cut(" + in_quotes(menu.sentences[index]) + ", " + in_quotes(phrase) + ", 1)";
            expect = phrase == "zebra crossing" ? Expect::plan : Expect::success;
        } else if (draw.chance(20)) {
            method = "tools";
            program = json::print(random_tool_calls(draw, menu));
        } else {
            program = random_program(draw, menu);
        }
        std::optional<std::string> operation_id;
        if (draw.chance(10)) operation_id = "agent-op-" + std::to_string(round);
        std::optional<json::Value> measured;
        if (draw.chance(40)) measured = random_signals(draw, project);
        if (auto id = check_program(sessions, method, program, expect, operation_id, measured)) {
            for (const auto& earlier : ids) EXPECT_NE(*id, earlier);
            ids.push_back(*id);
        }
        if (::testing::Test::HasFailure()) return;
    }
    check_unchanged_view(sessions);
}

// Seeds per run: fewer under AddressSanitizer, which looks for memory faults along the same paths at about
// ten times the cost. TESSARY_AGENT_PROPERTY_SEEDS=<first>:<count> runs other seeds, for a longer search.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kSeeds = 40;
#else
constexpr std::uint64_t kSeeds = 150;
#endif

TEST(TessaryAgentProperty, RandomProgramsPlanAndApplyAsPreviewed) {
    std::uint64_t first = 1;
    std::uint64_t count = kSeeds;
    if (const char* seeds = std::getenv("TESSARY_AGENT_PROPERTY_SEEDS"))
        (void)std::sscanf(seeds, "%" SCNu64 ":%" SCNu64, &first, &count);  // unreadable: the defaults stay
    for (std::uint64_t seed = first; seed < first + count; ++seed) {
        check_case(seed);
        if (::testing::Test::HasFailure()) return;  // one failing seed is enough to read
    }
}

// Cases the random search met, kept as they are: each row names its seed's talk and the programs run on it.
TEST(TessaryAgentProperty, ChosenPrograms) {
    struct Row {
        const char* name;
        std::uint64_t seed;
        std::vector<Given> programs;
    };
    const Row rows[] = {
        // s19 reads "look look to naïve and it’s (0.8s) Um, simple, end."
        {"a phrase quotes a hidden word by its spoken text",
         1687,
         {{R"(hide_caption("s19", "naïve"))", Expect::success}, {R"(cut("s19", "to naïve and", 1))", Expect::success}}},
        // s18 reads "to to the (0.3s) the it’s look ...": the edit core corrects no words across a pause, and the
        // step ends with its refusal.
        {"a caption fix across a pause fails its step",
         1687,
         {{R"(hide_caption("s18", "the the"))", Expect::failure},
          {R"(fix("all", "the the", "the"))", Expect::failure}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        check_case(row.seed, row.programs);
    }
}

}  // namespace
