/*
 * Checks `read_request` on whole request texts: the forms that decode to one value, the members
 * that may be left out, the wording and position of failures, the nesting limit and the cap on
 * kept commands. Most failure tests are tables of text and expected message, and the columns in
 * them are counted from the exact strings, so a change to a shared head or to `kRemove` shifts
 * them. Rules about meaning, such as an empty command list, belong to the session and are expected
 * to pass here.
 */
#include "editcore/core/request/request.hpp"

#include <gtest/gtest.h>

#include <string>

#include "editcore/core/request/request_fingerprint.hpp"
#include "editcore/core/request/request_members.hpp"

namespace tessary::edit {
namespace {

// Gives the assertions a readable reason: the error's code and message, or "ok" for a request that
// was read.
std::string request_outcome(const Result<Request>& result) {
    if (!result) return result.error().code + ": " + result.error().message;
    return "ok";
}

// Leaves the error code out, so the tables that use it compare only the message and its position.
// A text that unexpectedly reads gives "ok", which matches none of the expected messages.
std::string failure(std::string_view text) {
    const auto result = read_request(text);
    return result ? "ok" : result.error().message;
}

// The text is 101 characters long. The trailing-text cases depend on this: a second value straight
// after it is reported at column 102, and an `x` after one space at column 103.
const std::string kRemove =
    R"({"projectId":"p1","expectedRevision":3,"operationId":"op-1","commands":[{"type":"remove","id":"c1"}]})";

TEST(RequestReader, ReadsTheSameValueFromEveryForm) {
    // The plain object form is checked member by member first and then serves as the yardstick for
    // the other forms.
    const auto want = read_request(kRemove);
    ASSERT_TRUE(want) << request_outcome(want);
    EXPECT_EQ(want->project_id, "p1");
    EXPECT_EQ(want->expected_revision, 3U);
    EXPECT_EQ(want->operation_id, "op-1");
    ASSERT_EQ(want->commands.size(), 1U);
    EXPECT_EQ(want->commands[0], Command{Command::Remove{"c1"}});
    EXPECT_FALSE(want->undo_group);
    EXPECT_FALSE(want->action_name);

    const char* forms[] = {
        R"({"commands":[{"id":"c1","type":"remove"}],"operationId":"op-1","expectedRevision":3,"projectId":"p1"})",
        R"(["p1",3,"op-1",[{"type":"remove","id":"c1"}]])",
        R"(["p1",3,"op-1",[["remove","c1"]]])",
        (" \t\r\n{ \"\\u0070rojectId\" : \"p\\u0031\" , \"expectedRevision\" : 3 , \"operationId\" : \"op-1\" ,\n"
         " \"commands\" : [ { \"type\" : \"remove\" , \"id\" : \"c1\" } ] }\n "),
    };
    for (const char* form : forms) {
        SCOPED_TRACE(form);
        const auto request = read_request(form);
        ASSERT_TRUE(request) << request_outcome(request);
        EXPECT_EQ(*request, *want);
    }
}

TEST(RequestReader, OptionalMembers) {
    // In the positional form the fifth element is the undo group and the sixth the action name, so
    // a name without a group can be given only in the object form.
    const auto both = read_request(R"(["p1",0,"op",[],"g","Tidy"])");
    ASSERT_TRUE(both) << request_outcome(both);
    EXPECT_EQ(both->undo_group, "g");
    EXPECT_EQ(both->action_name, "Tidy");
    // Five elements are enough: the sixth is simply absent, which is not the same as an empty
    // string.
    const auto group_only = read_request(R"(["p1",0,"op",[],"g"])");
    ASSERT_TRUE(group_only) << request_outcome(group_only);
    EXPECT_EQ(group_only->undo_group, "g");
    EXPECT_FALSE(group_only->action_name);
    // An empty command list and empty strings read; the session judges them.
    const auto empty =
        read_request(R"({"projectId":"","expectedRevision":9007199254740992,"operationId":"","commands":[],)"
                     R"("actionName":""})");
    ASSERT_TRUE(empty) << request_outcome(empty);
    EXPECT_EQ(empty->expected_revision, 9007199254740992U);
    EXPECT_EQ(empty->action_name, "");
    // This is 2^64 - 1, the largest revision the reader takes. A double cannot hold it exactly, so
    // the value must be kept as an integer the whole way. `Session::apply_request` applies its
    // own, separate check to the expected revision.
    const auto largest = read_request(R"(["p",18446744073709551615,"op",[]])");
    ASSERT_TRUE(largest) << request_outcome(largest);
    EXPECT_EQ(largest->expected_revision, 18446744073709551615U);
}

TEST(RequestReader, Failures) {
    // The list follows the order of the member table, so adding or moving a member there changes
    // this message.
    const std::string keys =
        "expected one of `projectId`, `expectedRevision`, `operationId`, `commands`, `undoGroup`, `actionName`";
    struct Case {
        const char* name;
        std::string text;
        std::string want;  // message with its position
    };
    // Positions show where the reader stood when it gave up. A wrong value is placed at its end:
    // in `{"undoGroup":null}` the null ends at column 17. An unknown or repeated key is placed at
    // the end of the key, before its value is read. A missing member is noticed at the closing
    // brace, column 39 in the case without `operationId`, and the first one in table order is
    // named.
    const Case cases[] = {
        {"empty text", "", "EOF while parsing a value at line 1 column 0"},
        {"blank text", "  \n ", "EOF while parsing a value at line 2 column 1"},
        {"open brace", "{", "EOF while parsing an object at line 1 column 1"},
        {"byte order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"a string", R"("x")", "invalid type: string \"x\", expected struct Request at line 1 column 3"},
        {"null", "null", "invalid type: null, expected struct Request at line 1 column 4"},
        {"no members", "{}", "missing field `projectId` at line 1 column 2"},
        {"no operationId and no commands", R"({"projectId":"p1","expectedRevision":3})",
         "missing field `operationId` at line 1 column 39"},
        {"undoGroup null", R"({"undoGroup":null})", "invalid type: null, expected a string at line 1 column 17"},
        {"actionName number", R"({"actionName":1})",
         "invalid type: integer `1`, expected a string at line 1 column 15"},
        {"projectId null", R"({"projectId":null})", "invalid type: null, expected a string at line 1 column 17"},
        {"negative revision", R"({"expectedRevision":-1})",
         "invalid value: integer `-1`, expected u64 at line 1 column 22"},
        {"float revision", R"({"expectedRevision":3.0})",
         "invalid type: floating point `3.0`, expected u64 at line 1 column 23"},
        {"revision beyond 64 bits", R"({"expectedRevision":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 40"},
        {"string revision", R"({"expectedRevision":"3"})",
         "invalid type: string \"3\", expected u64 at line 1 column 23"},
        {"unknown member", R"({"projectId":"p1","note":"x"})",
         "unknown field `note`, " + keys + " at line 1 column 24"},
        {"key case", R"({"ProjectId":"p1"})", "unknown field `ProjectId`, " + keys + " at line 1 column 12"},
        {"commands twice", R"({"commands":[],"commands":[]})", "duplicate field `commands` at line 1 column 25"},
        {"escaped duplicate", R"({"projectId":"p","\u0070rojectId":"p"})",
         "duplicate field `projectId` at line 1 column 33"},
        {"commands an object", R"({"commands":{}})", "invalid type: map, expected a sequence at line 1 column 12"},
        {"commands null", R"({"commands":null})", "invalid type: null, expected a sequence at line 1 column 16"},
        {"three elements", R"(["p1",3,"op-1"])",
         "invalid length 3, expected struct Request with 6 elements at line 1 column 15"},
        {"empty array", "[]", "invalid length 0, expected struct Request with 6 elements at line 1 column 2"},
        {"null undo group in the array", R"(["p1",3,"op-1",[],"g",null])",
         "invalid type: null, expected a string at line 1 column 26"},
        {"seven elements", R"(["p1",3,"op-1",[],"g","a",1])", "trailing characters at line 1 column 27"},
        {"trailing comma in the array", R"(["p1",3,"op-1",[],"g","a",])", "trailing comma at line 1 column 27"},
        {"text after the request", kRemove + " x", "trailing characters at line 1 column 103"},
        {"second value", kRemove + "{}", "trailing characters at line 1 column 102"},
        {"unclosed command list", R"(["p1",3,"op-1",[)", "EOF while parsing a list at line 1 column 16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = read_request(c.text);
        // Must stop the test: reading the error of a result that holds a value is undefined.
        ASSERT_FALSE(result);
        // One code covers both broken JSON and a well-formed text of the wrong shape; only the
        // message tells them apart.
        EXPECT_EQ(result.error().code, "invalid_json");
        EXPECT_EQ(result.error().message, c.want);
    }
}

TEST(RequestReader, CommandFailuresArePlacedAfterTheCommand) {
    // The head is 72 characters on one line, so the first command starts at column 73.
    // `{"type":"remove"}` takes 17 characters and ends at column 89, which puts the bracket or
    // comma after it at column 90.
    const std::string head = R"({"projectId":"p1","expectedRevision":3,"operationId":"op-1","commands":[)";
    struct Case {
        const char* name;
        std::string commands;
        std::string want;
    };
    // Two kinds of position are kept apart here. A member that is missing or wrong for its command
    // is reported one step late, at the next character the reader looks at. A bad `type` is
    // reported at once, so `{"type":"nope","id":[` fails at column 86 and the broken list behind
    // it is not reached.
    const Case cases[] = {
        // A held member's failure is noticed only once the reader has moved past the command.
        {"last command: the closing bracket", R"({"type":"remove"}]})", "missing field `id` at line 1 column 90"},
        {"a later command follows: the white space after the comma", R"({"type":"remove"}, {"type":"undo"}]})",
         "missing field `id` at line 1 column 91"},
        {"a later command follows directly: the comma", R"({"type":"remove"},{"type":"undo"}]})",
         "missing field `id` at line 1 column 90"},
        {"the next command is not even JSON", R"({"type":"remove"},{broken)", "missing field `id` at line 1 column 90"},
        {"positional command", R"(["remove"]]})",
         "invalid length 0, expected struct variant Command::Remove with 1 element at line 1 column 83"},
        // Failures in the command's own text stand where the reader stopped.
        {"unknown word", R"({"type":"Remove","id":"c1"}]})",
         "unknown variant `Remove`, expected one of `register_asset`, `append`, `trim`, `split`, `remove`, "
         "`reorder`, `cut_units`, `cut_words`, `restore_cut`, `set_pause_edge`, `correct_words`, `reset_words`, "
         "`set_flags`, `set_volume`, `add_overlay`, `update_overlay`, `add_text`, `set_text`, `set_typewriter`, "
         "`set_text_style`, `set_transform`, `set_captions`, `set_output`, `set_caption_override`, "
         "`attach_transcript`, `identify_asset`, `relink_asset`, `adopt_external`, `rename`, `set_asset_title`, "
         "`set_caption_break`, `undo`, `redo` at line 1 column 88"},
        {"word not a string", R"({"type":7}]})",
         "invalid type: integer `7`, expected variant identifier at line 1 column 81"},
        {"type twice", R"({"type":"remove","type":"remove"}]})", "duplicate field `type` at line 1 column 95"},
        {"no type", R"({"id":"c1"}]})", "missing field `type` at line 1 column 83"},
        {"empty array", "[]]}", "missing field `type` at line 1 column 74"},
        {"bare word", R"("undo"]})",
         "invalid type: string \"undo\", expected internally tagged enum Command at line 1 column 78"},
        {"null", "null]}", "invalid type: null, expected internally tagged enum Command at line 1 column 76"},
        {"syntax error in a held member wins", R"({"type":"remove","id":"c1","x":[1,})",
         "expected value at line 1 column 107"},
        {"the word ends the read", R"({"type":"nope","id":[})",
         "unknown variant `nope`, expected one of `register_asset`, `append`, `trim`, `split`, `remove`, "
         "`reorder`, `cut_units`, `cut_words`, `restore_cut`, `set_pause_edge`, `correct_words`, `reset_words`, "
         "`set_flags`, `set_volume`, `add_overlay`, `update_overlay`, `add_text`, `set_text`, `set_typewriter`, "
         "`set_text_style`, `set_transform`, `set_captions`, `set_output`, `set_caption_override`, "
         "`attach_transcript`, `identify_asset`, `relink_asset`, `adopt_external`, `rename`, `set_asset_title`, "
         "`set_caption_break`, `undo`, `redo` at line 1 column 86"},
        {"second line",
         "\n"
         R"({"type":"remove"}])"
         "\n}",
         "missing field `id` at line 2 column 18"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The commands text also carries the end of the request, so a case can leave it broken or
        // unfinished.
        EXPECT_EQ(failure(head + c.commands), c.want);
    }
}

TEST(RequestReader, NestingCountsFromTheRequest) {
    // The request object and the command list take two of the 127 levels; the command itself a third.
    const auto nested = [](int depth) {
        // The brackets stand in for the `id` of a remove command. They are balanced, so the text
        // is valid JSON at any depth and only the nesting limit or the type of `id` can make it
        // fail.
        return R"({"projectId":"p","expectedRevision":0,"operationId":"o","commands":[{"type":"remove","id":)" +
               std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']') +
               "}]}";
    };
    // 3 + 124 = 127 levels are still allowed, so the failure is about the type of `id`. Only the
    // start of the message is compared, which leaves out the position.
    EXPECT_EQ(failure(nested(124)).substr(0, 37), "invalid type: sequence, expected a st");
    // One bracket more makes 128 levels, and the limit is reported instead of the wrong type.
    EXPECT_EQ(failure(nested(125)).substr(0, 24), "recursion limit exceeded");
}

// Longer command lists than any request may hold are read and checked whole but kept only to one command
// past the limit, which the session refuses as it refuses the whole list.
TEST(RequestReader, CommandsPastTheLimitAreCheckedNotKept) {
    // Keeping one command more than allowed is what lets the session tell a list that is too long
    // from one exactly at the limit: `apply_request` refuses any list of that size, even one made
    // up of relinks.
    const std::string head = R"({"projectId":"p1","expectedRevision":3,"operationId":"op-1","commands":[)";
    // Builds the inside of a command list; the comma goes before every command but the first, so
    // the caller can append another one.
    const auto undos = [](std::size_t count) {
        std::string list;
        for (std::size_t i = 0; i < count; ++i) list += i == 0 ? R"({"type":"undo"})" : R"(,{"type":"undo"})";
        return list;
    };
    struct Case {
        const char* name;
        std::size_t commands;
        std::size_t kept;
        std::size_t most_room;  // for commands, allocated
    };
    // Taken from the reader's own list form, so the expected room follows if the size of a short
    // list changes.
    constexpr std::size_t kShort = codec::CommandListForm::kShortList;
    // The step to watch is at `kShort`: up to that many commands the room may not exceed it, and
    // one more command allows the full room at once. Three times the limit still keeps only the
    // limit plus one.
    const Case cases[] = {
        {"a few", 3, 3, kShort},
        {"as many as the first room", kShort, kShort, kShort},
        {"one more than the first room", kShort + 1, kShort + 1, kMaxRequestCommands + 1},
        {"at the limit", kMaxRequestCommands, kMaxRequestCommands, kMaxRequestCommands + 1},
        {"one past the limit", kMaxRequestCommands + 1, kMaxRequestCommands + 1, kMaxRequestCommands + 1},
        {"far past the limit", 3 * kMaxRequestCommands, kMaxRequestCommands + 1, kMaxRequestCommands + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_request(head + undos(c.commands) + "]}");
        // Lists past the limit must read without error, since refusing them is left to the
        // session.
        ASSERT_TRUE(read) << request_outcome(read);
        // The surplus commands are dropped silently, so the size tells a caller that there were
        // too many but not how many.
        EXPECT_EQ(read->commands.size(), c.kept);
        // Kept commands take no more room than the most that can be kept, and a short list only a little.
        EXPECT_LE(read->commands.capacity(), c.most_room);
    }
    // A failing command past the limit fails where it stands.
    const std::string failing = head + undos(2 * kMaxRequestCommands) + R"(,{"type":"remove"}]})";
    // The failure is noticed at the bracket after the bad command. The text ends in `]}`, so that
    // bracket is the last character but one, and its column counted from 1 is the size less one.
    // Reaching it shows that commands beyond the kept ones are still checked.
    EXPECT_EQ(failure(failing), "missing field `id` at line 1 column " + std::to_string(failing.size() - 1));
}

TEST(RequestReader, ReadingIsDeterministic) {
    // Mixes object and positional commands and lists the unit ids out of order, so a reader that
    // sorted or regrouped anything would be easier to notice.
    const std::string text =
        R"({"projectId":"p1","expectedRevision":7,"operationId":"op","commands":[{"type":"cut_units","unitIds":["u2","u1"]},)"
        R"({"type":"set_volume","id":"c1","volume":0.25},["set_output","square"]],"undoGroup":"g"})";
    const auto first = read_request(text);
    ASSERT_TRUE(first) << request_outcome(first);
    for (int i = 0; i < 3; ++i) {
        const auto again = read_request(text);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *first);
        // The canonical text is compared too, because the fingerprint that recognises a retry is
        // made from it.
        EXPECT_EQ(request_fingerprint_json(*again), request_fingerprint_json(*first));
    }
}

}  // namespace
}  // namespace tessary::edit
