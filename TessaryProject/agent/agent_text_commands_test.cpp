// The text commands against a real project served on its socket, through the agent client, with the edit core's
// agent language running on a copy of the endpoint's session, or on a private session in this process for an
// endpoint that lacks the method.
#include "TessaryProject/agent/client/agent_text_commands.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TessaryProject/agent/agent_server.hpp"
#include "TessaryProject/agent/agent_session.hpp"
#include "TessaryProject/agent/client/agent_client.hpp"
#include "TessaryProject/agent/client/agent_envelope.hpp"
#include "TessaryProject/agent/test_served_project.hpp"
#include "TessaryProject/project_store.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::agent {
namespace {
namespace fs = std::filesystem;
using platform::JsonValue;
using test_support::TemporaryFolder;

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// One agent request over the socket at `socket`, as the command line sends it.
AgentTextCommands::Send send_to(const fs::path& socket) {
    return [socket](std::string_view method, const JsonValue::Object& params) -> project::Result<std::string> {
        const JsonValue request = JsonValue::Object{{"method", method}, {"params", params}};
        return AgentClient::sendToEndpointAt(platform::write_json(request, platform::JsonStyle::compact).value(),
                                             socket);
    };
}

class AgentTextCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* core = std::getenv("TESSARY_TEST_CORE_LIBRARY");
        if (core == nullptr) GTEST_SKIP() << "no edit-core library built";
        m_served = std::make_unique<testing::ServedProject>(m_folder.path(), core);
    }

    fs::path project() const { return m_folder.path() / "Interview.tessary"; }
    // Sends over the socket and keeps the methods asked for.
    AgentTextCommands::Send send() {
        return [this, socket = send_to(m_folder.path() / "p.sock")](
                   std::string_view method, const JsonValue::Object& params) -> project::Result<std::string> {
            m_methods.emplace_back(method);
            return socket(method, params);
        };
    }
    std::vector<std::string> m_methods;

private:
    TemporaryFolder m_folder{"agent-text"};
    std::unique_ptr<testing::ServedProject> m_served;
};

JsonValue parsed(const std::string& line) {
    EXPECT_TRUE(line.ends_with('\n'));
    return platform::parse_json(line).value_or(JsonValue());
}

const JsonValue& at(const JsonValue& value, std::initializer_list<std::string_view> path) {
    static const JsonValue kMissing;
    const JsonValue* step = &value;
    for (std::string_view key : path) {
        step = step->find(key);
        if (!step) return kMissing;
    }
    return *step;
}

TEST_F(AgentTextCommandsTest, ViewThenEditAWordAwayAsOneReplayableStep) {
    const auto text = AgentTextCommands::view(false, send());
    ASSERT_TRUE(text) << text.error().log_line();
    EXPECT_EQ(m_methods, std::vector<std::string>{"agent"});
    const std::size_t word = text->find("Hello ");
    ASSERT_NE(word, std::string::npos) << *text;
    std::string edited = *text;
    edited.erase(word, 6);

    const std::string before = file_bytes(project() / "project.json");
    m_methods.clear();
    const auto dry = AgentTextCommands::edit(edited, false, true, std::nullopt, send());
    ASSERT_TRUE(dry) << dry.error().log_line();
    EXPECT_EQ(m_methods, (std::vector<std::string>{"agent", "check"}));
    const JsonValue checked = parsed(*dry);
    EXPECT_EQ(at(checked, {"ok"}), JsonValue(true)) << *dry;
    EXPECT_EQ(at(checked, {"value", "changed"}), JsonValue(true));
    // What changed, never the project: the commands, the steps and the revision the edit would leave.
    EXPECT_EQ(at(checked, {"value", "result", "revision"}), JsonValue(std::uint64_t{4}));
    EXPECT_EQ(at(checked, {"value", "commands"}).as_array().size(), 1u) << *dry;
    EXPECT_EQ(dry->find("renderPlan"), std::string::npos) << *dry;
    EXPECT_EQ(dry->find("\"transcripts\""), std::string::npos) << *dry;
    const std::string id = at(checked, {"value", "operationId"}).as_string();
    EXPECT_EQ(id, AgentTextCommands::defaultOperationId(3, edited));
    EXPECT_EQ(file_bytes(project() / "project.json"), before) << "a dry run changes nothing";

    const auto applied = AgentTextCommands::edit(edited, false, false, std::nullopt, send());
    ASSERT_TRUE(applied) << applied.error().log_line();
    const JsonValue first = parsed(*applied);
    EXPECT_EQ(at(first, {"value", "result", "replayed"}), JsonValue(false)) << *applied;
    EXPECT_EQ(at(first, {"value", "result", "revision"}), JsonValue(std::uint64_t{4}));
    EXPECT_EQ(at(first, {"value", "result", "receipt", "committedRevision"}), JsonValue(std::uint64_t{4}));
    EXPECT_EQ(applied->find("\"transcripts\""), std::string::npos) << *applied;
    EXPECT_NE(file_bytes(project() / "project.json"), before);
    // The same text again was made from revision 3: the edit core refuses it and nothing is sent.
    m_methods.clear();
    const auto stale = AgentTextCommands::edit(edited, false, false, std::nullopt, send());
    ASSERT_TRUE(stale) << stale.error().log_line();
    EXPECT_EQ(at(parsed(*stale), {"error", "code"}), JsonValue("edit_rejected")) << *stale;
    EXPECT_EQ(m_methods, (std::vector<std::string>{"agent"}));
    // A fresh view sent back unedited changes nothing and sends nothing.
    const auto fresh = AgentTextCommands::view(false, send());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->find("Hello "), std::string::npos) << *fresh;
    m_methods.clear();
    const auto unchanged = AgentTextCommands::edit(*fresh, false, false, std::nullopt, send());
    ASSERT_TRUE(unchanged) << unchanged.error().log_line();
    EXPECT_EQ(parsed(*unchanged), parsed(R"({"ok":true,"value":{"changed":false,"operationId":")" +
                                         AgentTextCommands::defaultOperationId(4, *fresh) +
                                         R"(","steps":[]}})"
                                         "\n"))
        << *unchanged;
    EXPECT_EQ(m_methods, (std::vector<std::string>{"agent"}));
}

// An endpoint that lacks "agent" (one of an earlier version) is asked for its project document, and the agent
// language runs on a private session here: the views and the edit come out as the endpoint's own session gives them.
TEST_F(AgentTextCommandsTest, WithoutTheEndpointsAgentMethodTheLanguageRunsHere) {
    const AgentTextCommands::Send endpoint = send();
    const AgentTextCommands::Send earlier = [&](std::string_view method,
                                                const JsonValue::Object& params) -> project::Result<std::string> {
        if (method != "agent") return endpoint(method, params);
        m_methods.emplace_back(method);
        return agentError({"unknown_method", "Unknown agent method: agent."});
    };
    for (const bool outline : {false, true}) {
        SCOPED_TRACE(outline ? "outline" : "view");
        const auto served = AgentTextCommands::view(outline, endpoint);
        const auto local = AgentTextCommands::view(outline, earlier);
        ASSERT_TRUE(served) << served.error().log_line();
        ASSERT_TRUE(local) << local.error().log_line();
        EXPECT_EQ(*local, *served);
    }
    const auto text = AgentTextCommands::view(false, endpoint);
    ASSERT_TRUE(text);
    std::string edited = *text;
    edited.erase(edited.find("Hello "), 6);
    const auto served = AgentTextCommands::edit(edited, false, true, std::nullopt, endpoint);
    m_methods.clear();
    const auto local = AgentTextCommands::edit(edited, false, true, std::nullopt, earlier);
    ASSERT_TRUE(served) << served.error().log_line();
    ASSERT_TRUE(local) << local.error().log_line();
    EXPECT_EQ(*local, *served) << "the same check, under the same operation id";
    EXPECT_EQ(m_methods, (std::vector<std::string>{"agent", "inspect", "signals", "check"}));
    const auto applied = AgentTextCommands::edit(edited, false, false, std::nullopt, earlier);
    ASSERT_TRUE(applied) << applied.error().log_line();
    EXPECT_EQ(at(parsed(*applied), {"value", "result", "revision"}), JsonValue(std::uint64_t{4})) << *applied;
}

// The endpoint keeps the session copy a view ran on for the edit of that view; an edit made in the window between
// them moves the project on, and the view and the edit after it are made on the project as it now is.
TEST(AgentTextCommands, AViewAndAnEditAfterAWindowEditSeeIt) {
    const char* core = std::getenv("TESSARY_TEST_CORE_LIBRARY");
    if (core == nullptr) GTEST_SKIP() << "no edit-core library built";
    TemporaryFolder folder{"agent-window-edit"};
    testing::ServedProject served(folder.path(), core);
    const AgentTextCommands::Send send = send_to(served.socket);
    const auto first = AgentTextCommands::view(false, send);
    ASSERT_TRUE(first) << first.error().log_line();
    EXPECT_NE(first->find("revision 3 "), std::string::npos) << first->substr(0, 200);
    const model::CommandDictionary rename{{"type", JsonValue("rename")}, {"title", JsonValue("Between")}};
    ASSERT_TRUE(
        served.store->submit([&](project::ProjectStore& store, std::stop_token) { return store.apply({rename}, "w"); })
            .get());
    const auto stale = AgentTextCommands::edit(*first, false, false, std::nullopt, send);
    ASSERT_TRUE(stale) << stale.error().log_line();
    EXPECT_EQ(at(parsed(*stale), {"error", "code"}), JsonValue("edit_rejected")) << *stale;
    const auto second = AgentTextCommands::view(false, send);
    ASSERT_TRUE(second) << second.error().log_line();
    EXPECT_NE(second->find("revision 4 "), std::string::npos) << second->substr(0, 200);
    std::string edited = *second;
    edited.erase(edited.find("Hello "), 6);
    const auto applied = AgentTextCommands::edit(edited, false, false, std::nullopt, send);
    ASSERT_TRUE(applied) << applied.error().log_line();
    EXPECT_EQ(at(parsed(*applied), {"value", "result", "revision"}), JsonValue(std::uint64_t{5})) << *applied;
}

// Every leaf of a JSON value by its path ("main/0/omissions/0/id"), an empty array or object as a leaf of its own.
void leaves(const JsonValue& value, const std::string& path, std::map<std::string, JsonValue>& out) {
    if (value.is_object() && !value.as_object().empty()) {
        for (const auto& [key, member] : value.as_object()) leaves(member, path.empty() ? key : path + "/" + key, out);
    } else if (value.is_array() && !value.as_array().empty()) {
        for (std::size_t i = 0; i < value.as_array().size(); ++i)
            leaves(value.as_array()[i], path + "/" + std::to_string(i), out);
    } else {
        out.emplace(path, value);
    }
}

// The paths whose values differ between two documents, added and removed ones included.
std::set<std::string> changed_paths(const JsonValue& before, const JsonValue& after) {
    std::map<std::string, JsonValue> was;
    std::map<std::string, JsonValue> is;
    leaves(before, "", was);
    leaves(after, "", is);
    std::set<std::string> changed;
    for (const auto& [path, value] : was)
        if (auto found = is.find(path); found == is.end() || found->second != value) changed.insert(path);
    for (const auto& [path, value] : is)
        if (!was.contains(path)) changed.insert(path);
    return changed;
}

// An edited view changes in project.json what the edit changed and nothing else: a number the agent left as it
// read it never becomes a move, whatever was cut or moved before it (the view gives texts in seconds of the
// edited video, where a cut before a text or a clip moved ahead of its clip moves it while its anchor stays).
TEST(AgentTextCommands, AnEditedViewChangesOnlyWhatTheEditChangedInProjectJson) {
    const char* core = std::getenv("TESSARY_TEST_CORE_LIBRARY");
    if (core == nullptr) GTEST_SKIP() << "no edit-core library built";
    struct Case {
        const char* name;
        std::function<std::string(std::string view)> edit;
        std::vector<std::string> changes;  // the prefixes of every path that may change, one of which must
    };
    const auto replacing = [](std::string from, std::string to) {
        return [from, to](std::string view) {
            const std::size_t at = view.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            return at == std::string::npos ? view : view.replace(at, from.size(), to);
        };
    };
    const Case cases[] = {
        {"cut a word before the text", replacing("Welcome to the studio.", "Welcome to the"), {"main/0/omissions"}},
        {"restore a cut word", replacing("~~the~~", "the"), {"main/1/omissions"}},
        {"correct a word", replacing("we share it", "we shared it"), {"corrections"}},
        {"break a caption", replacing("we cut the words", "we cut | the words"), {"captionBreaks"}},
        {"move the text", replacing("start: 4.9,", "start: 6.5,"), {"overlays/0/anchor"}},
        {"put the second clip first",
         [](std::string v) {
             const std::size_t first = v.find("    // c1");
             const std::size_t second = v.find("    // c2");
             const std::size_t end = v.find("    ]),\n  ],") + std::string_view("    ]),\n").size();
             return v.substr(0, first) + v.substr(second, end - second) + v.substr(first, second - first) +
                    v.substr(end);
         },
         {"main"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder{"agent-view-edits"};
        testing::ServedProject served(folder.path(), core, "two-clips-and-a-text.json");
        const AgentTextCommands::Send send = send_to(served.socket);
        const auto view = AgentTextCommands::view(false, send);
        ASSERT_TRUE(view) << view.error().log_line();
        const JsonValue before = platform::parse_json(file_bytes(served.project / "project.json")).value();
        const auto edited = AgentTextCommands::edit(c.edit(*view), false, false, std::nullopt, send);
        ASSERT_TRUE(edited) << edited.error().log_line();
        ASSERT_EQ(at(parsed(*edited), {"ok"}), JsonValue(true)) << *edited;
        const JsonValue after = platform::parse_json(file_bytes(served.project / "project.json")).value();

        bool expected = false;
        for (const std::string& path : changed_paths(before, after)) {
            if (path == "revision" || path == "schemaVersion") continue;
            const bool allowed = std::ranges::any_of(
                c.changes, [&](const std::string& prefix) { return path == prefix || path.starts_with(prefix + "/"); });
            EXPECT_TRUE(allowed) << path << " changed";
            expected = expected || allowed;
        }
        EXPECT_TRUE(expected) << "the edit changed nothing it was meant to";
        if (std::string(c.name) == "put the second clip first") {
            // Only the order: each clip as it was.
            const auto& main = after.find("main")->as_array();
            ASSERT_EQ(main.size(), 2u);
            EXPECT_EQ(main[0], before.find("main")->as_array()[1]);
            EXPECT_EQ(main[1], before.find("main")->as_array()[0]);
        }
    }
}

// A plan of more commands than one request holds (130 sentence cuts) is sent as requests in turn that the user
// undoes as one step; a dry run checks the first and changes nothing; a plan stopped on the way by an edit
// made in between says how many of its requests were committed, and sending it again goes on from there.
TEST(AgentTextCommands, APlanOfSeveralRequestsIsOneStep) {
    const char* core = std::getenv("TESSARY_TEST_CORE_LIBRARY");
    if (core == nullptr) GTEST_SKIP() << "no edit-core library built";
    TemporaryFolder folder{"agent-requests"};
    testing::ServedProject served(folder.path(), core, "140-sentences-project.json");
    std::function<void(std::string_view method)> between = [](std::string_view) {};
    const AgentTextCommands::Send to_socket = send_to(served.socket);
    const AgentTextCommands::Send send = [&](std::string_view method,
                                             const JsonValue::Object& params) -> project::Result<std::string> {
        auto reply = to_socket(method, params);
        between(method);
        return reply;
    };
    std::string program;
    for (int sentence = 1; sentence <= 130; ++sentence) program += "cut(\"s" + std::to_string(sentence) + "\")\n";
    const auto omissions = [&] {
        const JsonValue file = platform::parse_json(file_bytes(served.project / "project.json")).value();
        return file.find("main")->as_array().front().find("omissions")->as_array().size();
    };
    // An edit as the window makes it, through the store.
    const auto store_apply = [&](const model::CommandDictionary& command, const std::string& id) {
        return served.store
            ->submit([&](project::ProjectStore& store, std::stop_token) { return store.apply({command}, id); })
            .get();
    };

    const auto dry = AgentTextCommands::edit(program, true, true, "plan", send);
    ASSERT_TRUE(dry) << dry.error().log_line();
    EXPECT_EQ(at(parsed(*dry), {"ok"}), JsonValue(true)) << dry->substr(0, 400);
    EXPECT_EQ(at(parsed(*dry), {"value", "requests"}), JsonValue(2));
    EXPECT_EQ(omissions(), 0u);

    const auto applied = AgentTextCommands::edit(program, true, false, "plan", send);
    ASSERT_TRUE(applied) << applied.error().log_line();
    const JsonValue reply = parsed(*applied);
    EXPECT_EQ(at(reply, {"ok"}), JsonValue(true)) << applied->substr(0, 400);
    EXPECT_EQ(at(reply, {"value", "requests"}), JsonValue(2));
    EXPECT_EQ(at(reply, {"value", "commands"}).as_array().size(), 130u);
    EXPECT_EQ(at(reply, {"value", "result", "revision"}), JsonValue(3)) << "two requests on revision 1";
    EXPECT_EQ(at(reply, {"value", "applied"}), JsonValue()) << "said only of a plan stopped on the way";
    EXPECT_EQ(omissions(), 130u);
    const auto undone = store_apply({{"type", JsonValue("undo")}}, "undo-1");
    ASSERT_TRUE(undone) << undone.error().log_line();
    EXPECT_EQ(omissions(), 0u) << "one undo takes back both requests";

    // An edit of the window's lands between the two requests of a new plan: the second is stale.
    std::string another;
    for (int sentence = 1; sentence <= 130; ++sentence) another += "cut(\"s" + std::to_string(sentence) + "\")\n";
    another += "rename(\"Many cuts\")\n";
    int applies = 0;
    between = [&](std::string_view method) {
        if (method == "apply" && ++applies == 1) {
            EXPECT_TRUE(store_apply({{"type", JsonValue("rename")}, {"title", JsonValue("In between")}}, "between"));
        }
    };
    const auto stopped = AgentTextCommands::edit(another, true, false, "stopped", send);
    ASSERT_TRUE(stopped) << stopped.error().log_line();
    const JsonValue refused = parsed(*stopped);
    EXPECT_EQ(at(refused, {"ok"}), JsonValue(false)) << stopped->substr(0, 400);
    EXPECT_EQ(at(refused, {"error", "code"}), JsonValue("stale_revision"));
    EXPECT_EQ(at(refused, {"value", "applied"}), JsonValue(1));
    EXPECT_EQ(at(refused, {"value", "requests"}), JsonValue(2));
}

TEST_F(AgentTextCommandsTest, ARejectedEditSendsNothing) {
    const auto rejected = AgentTextCommands::edit("this is not a project view (", false, false, "op-1", send());
    ASSERT_TRUE(rejected) << rejected.error().log_line();
    const JsonValue reply = parsed(*rejected);
    EXPECT_EQ(at(reply, {"ok"}), JsonValue(false)) << *rejected;
    EXPECT_EQ(at(reply, {"error", "code"}), JsonValue("edit_rejected"));
    EXPECT_EQ(at(reply, {"value", "operationId"}), JsonValue("op-1"));
    EXPECT_EQ(m_methods, (std::vector<std::string>{"agent"}));
}

TEST(AgentTextCommands, TheProjectOfAnInspectReply) {
    struct Case {
        const char* reply;
        const char* code;  // none: the project is returned
        const char* message;
    };
    const Case cases[] = {
        {R"({"ok":true,"value":{"snapshot":{"project":{"id":"p"}}}})", nullptr, nullptr},
        {R"({"ok":true,"value":{"snapshot":{}}})", "inspect_failed", "The project could not be inspected."},
        {R"({"ok":false,"error":{"code":"","message":"x"}})", "inspect_failed", "The project could not be inspected."},
        {R"({"ok":false,"error":{"code":"app_not_open","message":"Tessary isn't open."}})", "app_not_open",
         "Tessary isn't open."},
        {R"({"ok":false,"error":{"code":"no_project"}})", "no_project", "The project could not be inspected."},
        {"[]", "inspect_failed", "The project could not be inspected."},
        {"not json", "inspect_failed", "The project could not be inspected."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const auto project = AgentTextCommands::inspectedProject(c.reply);
        if (!c.code) {
            ASSERT_TRUE(project);
            EXPECT_EQ(project->at("id"), JsonValue("p"));
            continue;
        }
        ASSERT_FALSE(project);
        EXPECT_EQ(project.error(), (project::StoreError{c.code, c.message}));
    }
    const std::string id = AgentTextCommands::defaultOperationId(12, "say(\"hi\")");
    EXPECT_TRUE(id.starts_with("agent-edit-12-"));
    EXPECT_EQ(id.size(), std::string("agent-edit-12-").size() + 16);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 14), std::string::npos);
    EXPECT_NE(id, AgentTextCommands::defaultOperationId(12, "say(\"ho\")"));
}

}  // namespace
}  // namespace tessary::agent
