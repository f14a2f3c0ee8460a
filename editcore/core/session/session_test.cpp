/*
 * Checks a session from the outside: small helpers build commands and wrap them in requests, the
 * requests go through apply, and the answers, errors and remaining state are compared with what is
 * expected. A request names the revision it expects, so within a test the numbers form a chain: a
 * successful change moves the next request's number up by one, while a refused request or one that
 * changes nothing leaves it. Refusals are tested by observing the session before and after and
 * comparing the two. The later tests look at undo steps, operation records and the storage that
 * copies share, partly by comparing addresses instead of values.
 */
#include "editcore/core/session/session.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editcore/core/edit/apply_commands.hpp"
#include "editcore/core/edit/test_edits.hpp"

namespace tessary::edit {
namespace {

using namespace timeline::testing;
using edit::testing::base_project;

Command rename(std::string title) { return Command{Command::Rename{std::move(title)}}; }
Command register_asset(std::string id) { return Command{Command::RegisterAsset{video_asset(std::move(id))}}; }
Command undo() { return Command{Command::Undo{}}; }
Command redo() { return Command{Command::Redo{}}; }
// Names the occurrence by its own id, "c1-occurrence", and not by the clip id "c1" that trims,
// restores and pause edges use in this file.
Command correct_atom(std::string atom, std::string text) {
    return Command{Command::CorrectWords{"c1-occurrence", {std::move(atom)}, std::move(text)}};
}
// Two relinks built here differ in nothing but the asset id, so a list of them counts as distinct
// or repeated purely by the ids passed in.
Command relink(std::string asset_id) {
    return Command{Command::RelinkAsset{
        std::move(asset_id), {timeline::LocatorKind::relative, "media/x.mov"}, std::string(64, 'a')}};
}

// The project id has to match the one in base_project, or the request is refused as wrong_project
// before anything else is looked at. Undo group and action name stay at their defaults; tests that
// need them set them on the result.
Request request(std::string operation_id, std::uint64_t revision, std::vector<Command> commands) {
    Request result;
    result.project_id = "project-1";
    result.expected_revision = revision;
    result.operation_id = std::move(operation_id);
    result.commands = std::move(commands);
    return result;
}

// Calls value() without looking at the result first, so a project passed in must pass the
// validation in Session::create. Tests that expect a refusal at opening cannot use this helper.
Session new_session(timeline::Project project = base_project()) { return Session::create(std::move(project)).value(); }

// Uses EXPECT because googletest's ASSERT macros return without a value and so do not compile in a
// function that returns one. After a failure the caller goes on with an empty snapshot, so further
// expectations in the same test may fail as a consequence; the first message is the one to read.
Snapshot apply_ok(Session& session, Request r) {
    auto result = session.apply(std::move(r));
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().code + ": " + result.error().message);
    return result ? *result : Snapshot{};
}

// Everything a failing request must leave as it was.
struct Observed {
    // Carries the project, the compiled plan, whether undo and redo are possible and the names of
    // their actions, so a change in one of these shows up in the comparison.
    Snapshot snapshot;
    // The stacks and records are compared by size here; the action names of the next undo and redo
    // come in through the snapshot.
    std::size_t undo = 0, redo = 0, operations = 0;
    std::optional<std::string> group;
    // Being defaulted, the comparison covers every member, so a field added to this struct joins
    // the checks without further work.
    friend bool operator==(const Observed&, const Observed&) = default;
};
// Takes a const session, yet the snapshot may refresh the mutable plan cache. That is allowed
// because the cache does not show in answers.
Observed observe(const Session& session) {
    return {session.snapshot().value(), session.undo_stack().size(), session.redo_stack().size(),
            session.operations().size(), session.last_undo_group()};
}

// The setup request gives the session one undo step, one recorded id ("first") and revision 1.
// Rows therefore use revision 1 when the revision is not what they test. Where a row breaks two
// rules at once, the expected code tells which check has to run first.
TEST(Session, ChecksRunInOrderAndLeaveTheSessionAsItWas) {
    Session session = new_session();
    apply_ok(session, request("first", 0, {rename("One")}));

    // An empty message means that the row checks the error code alone.
    struct Case {
        const char* name;
        Request request;
        std::string_view code;
        std::string_view message;
    };
    // Takes the request by value and returns the changed copy, so a row can alter one field within
    // a single expression and no row affects another.
    const auto with = [](Request r, auto change) {
        change(r);
        return r;
    };
    // Forty characters but 80 bytes in UTF-8, as each accented letter takes two. A limit counted
    // in bytes would refuse this text, so accepting it further down shows that characters are
    // counted; one more "e" makes the 41 that must fail.
    const std::string forty_accents = [] {
        std::string text;
        for (int i = 0; i < 40; ++i) text += "é";
        return text;
    }();
    // One more than the 128 commands allowed when they are not all relinks of distinct assets.
    std::vector<Command> renames(129, rename("x"));
    std::vector<Command> relinks;
    // The remainder makes the last id repeat the first: i = 0 to 127 give a0 to a127, and i = 128
    // gives a0 again. With 129 relinks over 128 assets the larger allowance for distinct assets
    // does not apply.
    for (int i = 0; i < 129; ++i) relinks.push_back(relink("a" + std::to_string(i % 128)));
    // What the request reader keeps of a longer list: one more distinct relink than a request may hold.
    std::vector<Command> past_the_limit;
    for (std::size_t i = 0; i <= kMaxRequestCommands; ++i) past_the_limit.push_back(relink("a" + std::to_string(i)));
    // Some rows fix the order of the checks. The first has a wrong project and an empty id and
    // must answer wrong_project. The reused id comes with revision 7, which is stale as well, and
    // must answer operation_conflict. An undo beside a metadata command must answer with the
    // mixing error, not the standalone one. The revision 9007199254740992 is 2^53, one above the
    // largest safe integer. In the last row the rename succeeds before the correction fails, so a
    // leaked working copy would show the title "Changed".
    const Case cases[] = {
        {"wrong project (before the id check)",
         with(request("", 1, {rename("x")}), [](Request& r) { r.project_id = "other"; }), "wrong_project",
         "Request projectId does not match this session"},
        {"empty operation id", request("", 1, {rename("x")}), "invalid_project",
         "IDs must contain 1 to 256 bytes without control characters"},
        {"control character in the undo group",
         with(request("op", 1, {rename("x")}), [](Request& r) { r.undo_group = "a\x7f"; }), "invalid_project",
         "IDs must contain 1 to 256 bytes without control characters"},
        {"leading space in the action name",
         with(request("op", 1, {rename("x")}), [](Request& r) { r.action_name = " Cut"; }), "invalid_request",
         "An actionName needs 1 to 40 characters without control characters or edge spaces"},
        {"trailing no-break space",
         with(request("op", 1, {rename("x")}), [](Request& r) { r.action_name = "Cut\u00a0"; }), "invalid_request",
         "An actionName needs 1 to 40 characters without control characters or edge spaces"},
        {"tab inside", with(request("op", 1, {rename("x")}), [](Request& r) { r.action_name = "C\tut"; }),
         "invalid_request", "An actionName needs 1 to 40 characters without control characters or edge spaces"},
        {"41 characters",
         with(request("op", 1, {rename("x")}), [&](Request& r) { r.action_name = forty_accents + "e"; }),
         "invalid_request", "An actionName needs 1 to 40 characters without control characters or edge spaces"},
        {"revision beyond the safe range", request("op", 9007199254740992ULL, {rename("x")}), "invalid_project",
         "Expected revision must be a JavaScript-safe integer"},
        {"no command", request("op", 1, {}), "invalid_request",
         "A request needs 1 to 128 commands, or up to 10000 distinct-asset relinks"},
        {"129 authored commands", request("op", 1, renames), "invalid_request",
         "A request needs 1 to 128 commands, or up to 10000 distinct-asset relinks"},
        {"129 relinks with a repeated asset", request("op", 1, relinks), "invalid_request",
         "A request needs 1 to 128 commands, or up to 10000 distinct-asset relinks"},
        {"more commands than a request keeps", request("op", 1, past_the_limit), "invalid_request",
         "A request needs 1 to 128 commands, or up to 10000 distinct-asset relinks"},
        {"reused id, other request (before the revision check)", request("first", 7, {rename("Two")}),
         "operation_conflict", "Operation ID was already used for a different request"},
        {"stale revision", request("op", 0, {rename("x")}), "stale_revision",
         "Expected revision 0, current revision is 1"},
        {"metadata mixed with authored", request("op", 1, {register_asset("a2"), rename("x")}), "invalid_request",
         "Metadata commands cannot be mixed with authored edits"},
        {"undo beside a metadata command", request("op", 1, {undo(), register_asset("a2")}), "invalid_request",
         "Metadata commands cannot be mixed with authored edits"},
        {"external adoption not alone",
         request("op", 1, {rename("x"), Command{Command::AdoptExternal{base_project()}}}), "invalid_request",
         "External adoption must be the only command"},
        {"undo beside an authored command", request("op", 1, {rename("x"), undo()}), "invalid_command",
         "Undo and redo must be a standalone request"},
        {"redo with nothing to redo", request("op", 1, {redo()}), "nothing_to_redo", "No authored edit to redo"},
        {"a later command fails", request("op", 1, {rename("Changed"), correct_atom("nope", "x")}), "unknown_atom", ""},
    };
    // Taken once and compared after each row, so a row that altered the session is reported under
    // its own name.
    const Observed before = observe(session);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = session.apply(c.request);
        // Has to stop the test on success, because the next line reads an error that would not
        // exist.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, c.code);
        if (!c.message.empty()) {
            EXPECT_EQ(result.error().message, c.message);
        }
        EXPECT_EQ(observe(session), before);
    }

    // The boundaries that pass: 40 non-ASCII characters, 129 relinks of distinct assets reach the relinks.
    auto named =
        session.apply(with(request("named", 1, {rename("y")}), [&](Request& r) { r.action_name = forty_accents; }));
    // Expecting revision 1 here also confirms that none of the refused rows advanced it. This
    // request moves it to 2, which is what the batch below expects.
    ASSERT_TRUE(named.has_value()) << named.error().message;
    EXPECT_EQ(named->undo_action, forty_accents);
    std::vector<Command> distinct;
    for (int i = 0; i < 129; ++i) distinct.push_back(relink("a" + std::to_string(i)));
    auto batch = session.apply(request("batch", 2, distinct));
    ASSERT_FALSE(batch.has_value());
    // The code that does come back is left open. What matters is that it is not the one for a bad
    // command count, so 129 distinct relinks got past that check although they exceed 128.
    EXPECT_NE(batch.error().code, "invalid_request");
}

// A request whose command in the middle fails answers with that command's error, the error each command gives
// when the whole project is checked after it on the state the one before left, and leaves the session as it
// was. Cuts, restores and pause edges are checked by what they changed; the rows mix them with other commands.
TEST(Session, AFailingCommandInsideARequestAnswersAsWholeChecksDo) {
    // Cuts address the occurrence, while restores and pause edges address the clip. The pause edge
    // helper is tied to pause p1 of transcript t1.
    const auto cut = [](std::string atom) { return Command{Command::CutWords{"c1-occurrence", {std::move(atom)}}}; };
    const auto restore = [](std::string id) { return Command{Command::RestoreCut{"c1", std::move(id)}}; };
    const auto pause_edge = [](edit::PauseEdge edge, std::int64_t second) {
        return Command{Command::SetPauseEdge{"c1", "t1", "p1", edge, at(second)}};
    };
    // A still in front of the talk makes the reel as long as exact time allows, with w1 cut or p1 kept as [4,4].
    const auto at_the_limit = [](bool w1_cut) {
        // The talk fills exactly what the still leaves free. With w1 cut it lasts 59 and the still
        // takes the maximum minus 59; restoring the cut [1,2] adds 1 and goes over. With p1 kept
        // as [4,4] the talk lasts 58; moving the left edge to 3 keeps [3,4], which again adds 1.
        // If the length of the talk in base_project changes, 58 and 59 must change with it.
        timeline::Project project = base_project();
        project.assets.push_back(image_asset("img"));
        timeline::MainSegment still = clip("c0", "img", {at(0), at(time::kMaxSafeInteger - (w1_cut ? 59 : 58))});
        still.play_audio = false;
        // Inserting in front moves the talk from index 0 to index 1, which is why the lines below
        // edit main[1].
        project.main.insert(project.main.begin(), still);
        if (w1_cut)
            project.main[1].omissions.push_back({"cut-w1", span(1, 2), "t1", {"w1"}});
        else
            project.main[1].pauses.push_back({"t1", "p1", span(4, 4)});
        return project;
    };
    struct Case {
        const char* name;
        timeline::Project project;
        std::vector<Command> commands;
        std::string_view code;
        std::string_view message;
    };
    // In each row a further command follows the failing one. A check put off until the end of the
    // list must still report the middle command's error and not something found in a later state.
    // In the first pause row the edge at 2 lies outside the pause; in the last row, setting the
    // right edge to 4 changes nothing, since it is already there, and the left edge is what
    // overflows.
    const Case cases[] = {
        {"a cut of an atom the occurrence does not show",
         base_project(),
         {cut("w1"), cut("nope"), cut("w3")},
         "unknown_atom",
         "Selected atom is not visible in this occurrence"},
        {"a word cut twice",
         base_project(),
         {cut("w1"), rename("x"), cut("w1"), cut("w3")},
         "unknown_atom",
         "Selected atom is not visible in this occurrence"},
        {"a restore of a cut the clip lacks",
         base_project(),
         {cut("w1"), restore("nope"), cut("w3")},
         "unknown_cut",
         "This clip has no omission with that ID"},
        {"a pause edge outside its pause",
         base_project(),
         {cut("w1"), pause_edge(edit::PauseEdge::left, 2), cut("w3")},
         "invalid_pause_edge",
         "Pause edges must remain ordered within the original pause source"},
        {"a trim after a cut leaves the clip's domain",
         base_project(),
         {cut("w1"), Command{Command::Trim{"c1", span(0, 61)}}, cut("w3")},
         "invalid_project",
         "Clip source must fit its recoverable original source domain"},
        {"a restored cut makes the reel too long",
         at_the_limit(true),
         {rename("x"), restore("cut-w1"), rename("y")},
         "time_overflow",
         "Exact time is outside the supported safe-integer range"},
        {"a widened pause makes the reel too long",
         at_the_limit(false),
         {pause_edge(edit::PauseEdge::right, 4), pause_edge(edit::PauseEdge::left, 3), rename("y")},
         "time_overflow",
         "Exact time is outside the supported safe-integer range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same commands one at a time, each with a whole check of the project it leaves.
        timeline::Project whole = c.project;
        // Holds the reference answer: the error of the first command that fails when the list is
        // run one command at a time.
        std::optional<CoreError> first_error;
        for (const Command& command : c.commands) {
            // Each call works on the project left by the calls before it, so the second cut of w1
            // meets a clip where w1 is already gone. The loop stops at the first error, since
            // later commands would run on a state that no request could reach.
            if (auto applied = apply_commands(whole, command); !applied) {
                first_error = applied.error();
                break;
            }
        }
        // A row whose commands all succeed would prove nothing, and the optional is dereferenced
        // below.
        ASSERT_TRUE(first_error.has_value());

        // Opens from the row's own project, because the loop above has already changed its working
        // copy.
        Session session = new_session(c.project);
        auto result = session.apply(request("op", 0, c.commands));
        ASSERT_FALSE(result.has_value());
        // Compares the whole error with the reference. The code and message are then checked
        // against the row as well, so the two paths cannot pass by agreeing on the same wrong
        // answer.
        EXPECT_EQ(result.error(), *first_error);
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(session.project(), c.project);
        EXPECT_TRUE(session.undo_stack().empty());
        EXPECT_TRUE(session.operations().empty());
    }
}

// An adopted project whose caption breaks are many more than a project may hold, or with records of no such
// limit, written in their short positional form: the request is refused for the length of its canonical text,
// as when every element was kept.
TEST(Session, AdoptingLongPositionalListsIsRefusedForTheRequestLength) {
    struct Long {
        const char* name;
        const char* head;  // ends where the list's elements begin
        const char* element;
        int count;
        const char* tail;  // closes the list and the project
    };
    // The written texts stay far below 32 MiB (33,554,432 bytes). With its comma an element takes
    // 8, 14 or 25 bytes, giving about 9.6, 9.8 and 8.75 million bytes. The refusal depends on the
    // longer canonical form, which has to average more than about 28, 48 or 96 bytes per element
    // for these counts. Lowering a count may bring the canonical text under the limit and make the
    // row fail.
    const Long cases[] = {
        {"caption breaks", R"("captionBreaks":[)", R"(["",""])", 1'200'000, "]"},
        {"corrections", R"("corrections":[)", R"(["","",[],""])", 700'000, "]"},
        {"cuts of one clip", R"("main":[["c","o","a",[[0,1],[1,1]],[[0,1],[1,1]],[)", R"(["",[[0,1],[0,1]],"",[]])",
         350'000, R"(],[],true,true,1,[0.5,0.5,1,"fit"]]])"},
    };
    for (const Long& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text =
            R"({"projectId":"project-1","expectedRevision":0,"operationId":"adopt","commands":[{"type":"adopt_external",)"
            R"("project":{"schemaVersion":6,"id":"project-1","title":"T","revision":0,"assets":[],)"
            R"("overlays":[],"transcripts":[],"captionSettings":{"enabled":true,"fontSize":64.0,)"
            R"("x":0.5,"y":0.82,"maxWidth":0.84},"captionOverrides":[],"output":{"width":1080,"height":1920,)"
            R"("fps":30,"audioSampleRate":48000},)";
        // A row supplies one list itself, so the empty version of that list must be left out or
        // the key would appear twice. The caption row gets both empty lists, the corrections row
        // gets an empty main, and the main row gets empty corrections.
        if (std::string_view(c.head).find("\"main\"") == std::string_view::npos) text += R"("main":[],)";
        if (std::string_view(c.head).find("\"corrections\"") == std::string_view::npos) text += R"("corrections":[],)";
        text += c.head;
        text += c.element;
        // The first element is already in place, so starting at 1 puts a comma before each further
        // one and yields exactly the wanted count without a trailing comma.
        for (int i = 1; i < c.count; ++i) text.append(",").append(c.element);
        text += c.tail;
        // Closes the project, the command, the command list and the request, in that order.
        text += "}}]}";
        auto read = read_request(text);
        // Reading has to succeed, otherwise the refusal would come from the reader and the
        // session's own length check would go untested.
        ASSERT_TRUE(read) << read.error().message;
        Session session = new_session();
        const Observed before = observe(session);
        auto refused = session.apply(std::move(*read));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), CoreError::create("invalid_request", "Request exceeds 32 MiB"));
        EXPECT_EQ(observe(session), before);
    }
}

// Covers both ends: a session with no step to undo, and one whose revision has no safe successor.
TEST(Session, UndoOnEmptyHistoryAndRevisionOverflow) {
    Session session = new_session();
    auto result = session.apply(request("op", 0, {undo()}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "nothing_to_undo");
    EXPECT_EQ(result.error().message, "No authored edit to undo");

    timeline::Project last = base_project();
    // This is 2^53 - 1, the largest safe integer. The request below expects the same number, so it
    // passes the range and staleness checks and fails only when the revision would have to
    // advance.
    last.revision = 9007199254740991ULL;
    Session at_limit = new_session(last);
    auto overflow = at_limit.apply(request("op", 9007199254740991ULL, {rename("x")}));
    ASSERT_FALSE(overflow.has_value());
    EXPECT_EQ(overflow.error().code, "revision_overflow");
    EXPECT_EQ(overflow.error().message, "Project revision reached the safe-integer limit");
}

// Undo and redo are requests like others and move the revision forward: the edit gives 1, its undo
// 2 and the redo 3, although the title goes back and forth.
TEST(Session, EditUndoRedoMoveTheRevisionAndTheHistory) {
    Session session = new_session();
    const Snapshot edited = apply_ok(session, request("rename", 0, {rename("New title")}));
    EXPECT_EQ(edited.project.revision, 1u);
    // The plan carries the revision of the project it was compiled from, so both must move
    // together.
    EXPECT_EQ(edited.render_plan.revision, 1u);
    EXPECT_TRUE(edited.can_undo);
    EXPECT_FALSE(edited.can_redo);
    EXPECT_EQ(edited.undo_action, "Rename");
    EXPECT_EQ(edited.redo_action, std::nullopt);

    const Snapshot undone = apply_ok(session, request("undo", 1, {undo()}));
    EXPECT_EQ(undone.project.revision, 2u);
    EXPECT_EQ(undone.project.title, "Untitled");
    EXPECT_FALSE(undone.can_undo);
    // An undone step keeps its name, which now labels the redo.
    EXPECT_EQ(undone.redo_action, "Rename");

    Snapshot redone = apply_ok(session, request("redo", 2, {redo()}));
    EXPECT_EQ(redone.project.revision, 3u);
    // Apart from the revision, redo gives back exactly what the edit gave.
    redone.project.revision = edited.project.revision;
    // The revision is stored in the project and in the plan. Both are set back from 3 to 1, or the
    // comparison of the whole snapshots would fail on the number alone.
    redone.render_plan.revision = edited.render_plan.revision;
    EXPECT_EQ(redone, edited);
}

TEST(Session, UndoGroupsJoinFollowingRequests) {
    Session session = new_session();
    // Fills in the optional group and name, so the requests below differ in little but these and
    // the title.
    const auto grouped = [](std::string id, std::uint64_t revision, std::string title, std::optional<std::string> group,
                            std::optional<std::string> action) {
        Request r = request(std::move(id), revision, {rename(std::move(title))});
        r.undo_group = std::move(group);
        r.action_name = std::move(action);
        return r;
    };
    apply_ok(session, grouped("1", 0, "A", "typing", "Typing"));
    // Same group as the request directly before, so no new step is made. The entry keeps the name
    // given by the first request, "Typing", and this request's name is dropped.
    apply_ok(session, grouped("2", 1, "AB", "typing", "Ignored"));
    EXPECT_EQ(session.undo_stack().size(), 1u);
    EXPECT_EQ(session.undo_stack().back().action_name, "Typing");
    apply_ok(session, grouped("3", 2, "ABC", std::nullopt, std::nullopt));
    // Names the group again, but the request before had none, so nothing is joined. The three
    // steps are now requests 1 and 2 together, then 3, then 4.
    apply_ok(session, grouped("4", 3, "ABCD", "typing", std::nullopt));
    EXPECT_EQ(session.undo_stack().size(), 3u);  // a request without the group in between starts new steps
    EXPECT_EQ(session.last_undo_group(), "typing");

    apply_ok(session, request("u1", 4, {undo()}));
    apply_ok(session, request("u2", 5, {undo()}));
    // The third undo takes back requests 1 and 2 at once, passing over the title "A" in between.
    const Snapshot first_step_undone = apply_ok(session, request("u3", 6, {undo()}));
    EXPECT_EQ(first_step_undone.project.title, "Untitled");  // the state before the first grouped request
    EXPECT_EQ(first_step_undone.redo_action, "Typing");
    // The group was "typing" before the undos. Undoing clears it, so the history no longer
    // remembers a group to join.
    EXPECT_EQ(session.last_undo_group(), std::nullopt);
}

// Registering an asset advances the revision but is not an authored edit, so it neither adds an
// undo step nor clears the redo history.
TEST(Session, MetadataRequestsMakeNoStepAndKeepRedo) {
    Session session = new_session();
    apply_ok(session, request("rename", 0, {rename("A")}));
    apply_ok(session, request("undo", 1, {undo()}));
    Request metadata = request("register", 2, {register_asset("a2")});
    // A name is accepted on a metadata request but labels nothing, as there is no step to carry
    // it; the redo still reads "Rename".
    metadata.action_name = "Named for nothing";
    const Snapshot registered = apply_ok(session, metadata);
    EXPECT_EQ(registered.project.revision, 3u);
    EXPECT_FALSE(registered.can_undo);
    EXPECT_EQ(registered.redo_action, "Rename");  // a pending redo survives

    // Redo and undo move authored fields only: the asset registered after the step stays.
    apply_ok(session, request("redo", 3, {redo()}));
    const Snapshot undone = apply_ok(session, request("undo again", 4, {undo()}));
    // One asset from base_project and the registered a2. Restoring an older state whole, assets
    // included, would leave one.
    EXPECT_EQ(undone.project.assets.size(), 2u);
    EXPECT_EQ(undone.project.title, "Untitled");

    // An authored edit empties the redo history.
    const Snapshot edited = apply_ok(session, request("rename again", 5, {rename("B")}));
    EXPECT_FALSE(edited.can_redo);
}

TEST(Session, RepeatedOperationIdAnswersFromItsRecord) {
    Session session = new_session();
    const Request first = request("rename", 0, {rename("A")});
    const Snapshot answer = apply_ok(session, first);
    apply_ok(session, request("other", 1, {rename("B")}));

    // The request still expects revision 0 while the session is at 2. It is answered all the same,
    // because the operation id is looked up before the revision is compared.
    auto replayed = session.apply(first);
    ASSERT_TRUE(replayed.has_value());
    EXPECT_EQ(*replayed, answer);  // the first answer, old revision and plan included
    EXPECT_EQ(session.project().title, "B");
    EXPECT_EQ(session.project().revision, 2u);

    // Sends the first request again under the same id with one field changed. A failed ASSERT in
    // here leaves just the lambda, so the other variants still run.
    const auto conflict = [&](auto change) {
        Request changed = first;
        change(changed);
        auto result = session.apply(changed);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, "operation_conflict");
    };
    conflict([](Request& r) { r.commands = {rename("C")}; });
    conflict([](Request& r) { r.expected_revision = 2; });
    // "Rename" is also the name the edit gets by default, so the effect would be the same. It is a
    // conflict nevertheless, because the fingerprint covers the request as written and not its
    // result.
    conflict([](Request& r) { r.action_name = "Rename"; });
}

TEST(Session, CopyWithoutHistoryStartsItsOwn) {
    Session session = new_session();
    apply_ok(session, request("rename", 0, {rename("A")}));
    apply_ok(session, request("again", 1, {rename("B")}));
    apply_ok(session, request("undo", 2, {undo()}));  // both histories hold a step
    const Snapshot before = session.snapshot().value();

    Session fresh = session.without_history();
    EXPECT_EQ(fresh.project(), session.project());
    EXPECT_TRUE(fresh.undo_stack().empty());
    EXPECT_TRUE(fresh.redo_stack().empty());
    EXPECT_TRUE(fresh.operations().empty());
    // Only the plan is compared as a whole with the original's, since the undo and redo fields of
    // the two snapshots are meant to differ.
    Snapshot now = fresh.snapshot().value();
    EXPECT_EQ(now.render_plan, before.render_plan);
    EXPECT_FALSE(now.can_undo);

    // An operation id the original recorded is new to the copy: it applies instead of replaying, and the
    // original is untouched.
    const Snapshot applied = apply_ok(fresh, request("rename", 3, {rename("C")}));
    EXPECT_EQ(applied.project.title, "C");
    EXPECT_EQ(applied.undo_action, "Rename");
    EXPECT_EQ(fresh.undo_stack().size(), 1u);
    EXPECT_EQ(session.snapshot().value(), before);
    // The undo is recorded like the two renames, which makes three. The request applied to the
    // copy adds nothing here.
    EXPECT_EQ(session.operations().size(), 3u);
}

// A session that keeps no history edits forward only: nothing to undo, no record to replay, answers that say
// nothing can be undone, and copies that keep the setting; keeping history again starts an empty one.
TEST(Session, WithoutHistoryKeepsNoStepsNorRecords) {
    Session session = new_session();
    apply_ok(session, request("rename", 0, {rename("A")}));
    // Turning the history off also drops what was already kept: the rename above had left one step
    // and one record.
    session.keep_history(false);
    EXPECT_TRUE(session.undo_stack().empty());
    EXPECT_TRUE(session.operations().empty());

    const Snapshot renamed = apply_ok(session, request("again", 1, {rename("B")}));
    EXPECT_FALSE(renamed.can_undo);
    EXPECT_FALSE(renamed.undo_action.has_value());
    EXPECT_TRUE(session.undo_stack().empty());
    EXPECT_TRUE(session.operations().empty());
    const auto undone = session.apply(request("undo", 2, {undo()}));
    ASSERT_FALSE(undone.has_value());
    EXPECT_EQ(undone.error().code, "nothing_to_undo");
    // The same id again is a new request: it applies on the current revision.
    EXPECT_EQ(apply_ok(session, request("again", 2, {rename("C")})).project.revision, 3u);

    // The copy goes on to revision 4 by itself; the original stays at 3, which the request after
    // the copy relies on.
    Session copy = session;
    apply_ok(copy, request("copy", 3, {rename("D")}));
    EXPECT_TRUE(copy.undo_stack().empty());

    session.keep_history(true);
    const Snapshot kept = apply_ok(session, request("kept", 3, {rename("E")}));
    EXPECT_TRUE(kept.can_undo);
    EXPECT_EQ(session.undo_stack().size(), 1u);
    EXPECT_EQ(session.operations().size(), 1u);
    // The new history starts at the title held when keeping was turned on again, so one undo goes
    // from "E" back to "C" and no further step exists.
    EXPECT_EQ(apply_ok(session, request("undo", 4, {undo()})).project.title, "C");
}

// A session asked for the plan alone answers what apply answers, its project read where the session keeps it: with
// and without a history, for a request that changes the project, one that changes nothing and a refused one.
TEST(Session, AnsweringWithThePlanIsAnsweringWithASnapshot) {
    for (const bool history : {true, false}) {
        SCOPED_TRACE(history ? "with a history" : "without a history");
        // Two sessions receive the same requests side by side, one per way of answering, so a
        // difference can come only from the call used.
        Session by_snapshot = new_session();
        Session by_plan = new_session();
        by_snapshot.keep_history(history);
        by_plan.keep_history(history);
        // The second request renames to the title already in place, so the revision stays at 1,
        // and the third is refused for expecting 0. That is why the last one again expects 1.
        const std::vector<Request> requests = {
            request("cut", 0, {Command{Command::CutWords{"c1-occurrence", {"w1"}}}}),
            request("same", 1, {rename("Untitled")}),
            request("stale", 0, {rename("B")}),
            request("rename", 1, {rename("B")}),
        };
        for (const Request& sent : requests) {
            SCOPED_TRACE(sent.operation_id);
            const Result<Snapshot> snapshot = by_snapshot.apply(sent);
            const Result<compile::RenderPlan> plan = by_plan.apply_answering_plan(sent);
            // Checked first and with ASSERT, so that below both results are known to hold an error
            // or both a value.
            ASSERT_EQ(plan.has_value(), snapshot.has_value());
            if (!snapshot) {
                EXPECT_EQ(plan.error(), snapshot.error());
                continue;
            }
            EXPECT_EQ(*plan, snapshot->render_plan);
            EXPECT_EQ(by_plan.project(), snapshot->project);
            EXPECT_EQ(*by_plan.shared_project(), snapshot->project);
        }
        EXPECT_EQ(by_plan.undo_stack().size(), by_snapshot.undo_stack().size());
        EXPECT_EQ(by_plan.operations().size(), by_snapshot.operations().size());
    }
}

// The base title is already "Untitled", so this rename leaves the project as it was. The request
// succeeds without a new revision or undo step, yet its id is recorded and a repeat gets the same
// answer.
TEST(Session, RequestThatChangesNothingIsRecordedWithoutARevision) {
    Session session = new_session();
    const Request same = request("same", 0, {rename("Untitled")});
    const Snapshot answer = apply_ok(session, same);
    EXPECT_EQ(answer.project.revision, 0u);
    EXPECT_FALSE(answer.can_undo);
    EXPECT_EQ(session.operations().count("same"), 1u);
    auto again = session.apply(same);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, answer);
}

// The undo removes the correction from the current project, so a check of that project alone would
// let the replacement through. The redo history still refers to the transcript and has to be
// looked at too.
TEST(Session, TranscriptReplacementIsRefusedWhileHistoryUsesIt) {
    Session session = new_session();
    apply_ok(session, request("correct", 0, {correct_atom("w1", "Hi")}));
    apply_ok(session, request("undo", 1, {undo()}));  // only the redo entry holds the correction now
    timeline::Transcript newer = base_project().transcripts.front();
    // The transcript differs from the current one just in its id and generation; its words are the
    // same, and the replacement is refused all the same.
    newer.id = "t2";
    newer.generation = 2;
    const Command attach{Command::AttachTranscript{newer}};
    auto refused = session.apply(request("attach", 2, {attach}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "transcript_has_edits");
    EXPECT_EQ(refused.error().message,
              "Replacing this transcript would invalidate wording or source edits in undo history");
}

// What is compared here is whether records hold the same shared object, not whether contents are
// equal. Two equal copies would fail, which is the point: a long session must not store unchanged
// parts again with every operation.
TEST(Session, RecordsShareUnchangedParts) {
    Session session = new_session();
    apply_ok(session, request("1", 0, {rename("A")}));
    apply_ok(session, request("2", 1, {rename("B")}));
    apply_ok(session, request("3", 2, {register_asset("a2")}));
    const auto& records = session.operations();
    const OperationRecord& one = records.at("1");
    const OperationRecord& two = records.at("2");
    const OperationRecord& three = records.at("3");
    EXPECT_EQ(one.project.sources, two.project.sources);  // the same sources, held once
    // Registering an asset changes the sources, so the third record needs its own.
    EXPECT_NE(two.project.sources, three.project.sources);
    EXPECT_EQ(one.project.main.front(), three.project.main.front());  // an unchanged clip, held once
    EXPECT_EQ(session.undo_stack().front().main.front(), one.project.main.front());
    // Replaying puts the project together again from its stored parts. The third record is the
    // latest operation, so the result must equal the session's current project.
    EXPECT_EQ(three.replay().value().project, session.project());
}

// An edit copies the project, its answer copies it again and the history keeps its sources: none of them copies a
// transcript's atoms, and changing one copy's atoms leaves every other as it was.
TEST(Session, CopiesShareTranscriptAtomsUntilOneChangesThem) {
    Session session = new_session();
    // Keeps the address of the atom list as it was at opening; the checks below compare addresses
    // to show that no copy was made.
    const std::vector<timeline::Atom>* opened = &session.project().transcripts.front().atoms.items();
    const std::size_t count = opened->size();
    // With more than one atom, a list that was emptied or cut to one element by mistake would be
    // noticed in the size check at the end.
    ASSERT_GT(count, 1U);
    // Cutting a word changes the clip and not the transcript, so even this edit has no reason to
    // copy the atoms.
    const Snapshot cut = apply_ok(session, request("1", 0, {Command{Command::CutWords{"c1-occurrence", {"w1"}}}}));
    const Snapshot renamed = apply_ok(session, request("2", 1, {rename("A")}));
    const std::vector<timeline::Atom>* atoms = &session.project().transcripts.front().atoms.items();
    EXPECT_EQ(opened, atoms);
    EXPECT_EQ(&cut.project.transcripts.front().atoms.items(), atoms);
    EXPECT_EQ(&renamed.project.transcripts.front().atoms.items(), atoms);
    EXPECT_EQ(&session.operations().at("1").project.sources->transcripts.front().atoms.items(), atoms);

    timeline::Project changed = session.project();
    // Asking for the list through edit() gives this project a list of its own before the text
    // changes. Writing to the shared one instead would alter the session, its records and the
    // earlier answers together.
    changed.transcripts.front().atoms.edit().front().text = "changed";
    EXPECT_NE(&changed.transcripts.front().atoms.items(), atoms);
    EXPECT_NE(changed.transcripts, session.project().transcripts);
    EXPECT_EQ(session.project().transcripts, cut.project.transcripts);
    EXPECT_NE(session.project().transcripts.front().atoms.front().text, "changed");
    timeline::Project emptied = session.project();
    // Replacing the whole list is the other way to change it, and it too must affect this one copy
    // alone.
    emptied.transcripts.front().atoms = std::vector<timeline::Atom>{};
    EXPECT_TRUE(emptied.transcripts.front().atoms.empty());
    EXPECT_EQ(emptied.transcripts.front().atoms, timeline::AtomList{});
    EXPECT_EQ(session.project().transcripts.front().atoms.size(), count);
}

}  // namespace
}  // namespace tessary::edit
