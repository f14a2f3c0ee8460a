/*
 * Checks when a chat plan asks before applying and which texts it shows, using hand-built plans,
 * and then runs AgentCompile on a session loaded from a test project. plan_with() builds the
 * minimum a length check needs; the tests add the preview, reply or suggested flag themselves. The
 * last test shares one session among its calls and ends by comparing the project with the snapshot
 * taken at the start, so its order matters.
 */
#include "TessaryApp/core/chat/chat_plan.hpp"

#include "test-support/files.hpp"

#include <gtest/gtest.h>

namespace tessary::chat {
namespace {

// With `request` false the plan has lengths but nothing to apply, which separates the measured
// share from the need to ask.
ChatPlan plan_with(std::optional<double> before, std::optional<double> after, bool request = true) {
    ChatPlan plan;
    AgentCompile compiled;
    compiled.ok = true;
    if (request) compiled.request = "{}";
    compiled.lengthBefore = before;
    compiled.lengthAfter = after;
    plan.compiled = compiled;
    return plan;
}

TEST(ChatPlan, WhenToAskAndWhat) {
    struct Case {
        const char* name;
        ChatPlan plan;
        std::optional<double> fraction;
        bool asks;
        std::string question;
    };
    // Lengths of 0 and 0 give a share of 0, so only the suggested flag can make this plan ask.
    ChatPlan suggested = plan_with(0, 0);
    suggested.suggested = true;
    const std::string unmeasured = "This changes the video, and its new length couldn\u2019t be measured. Apply it?";
    const Case cases[] = {
        {"a quarter removed", plan_with(100, 75), 0.25, false, "This removes about 25% of the video. Apply it?"},
        {"a little more", plan_with(100, 74.9), 0.251, true, "This removes about 25% of the video. Apply it?"},
        {"longer", plan_with(100, 120), 0.0, false, "This removes about 0% of the video. Apply it?"},
        {"nothing before", plan_with(0, 0), 0.0, false, "This removes about 0% of the video. Apply it?"},
        {"suggested", suggested, 0.0, true, "This removes about 0% of the video. Apply it?"},
        {"no lengths", plan_with(std::nullopt, std::nullopt), std::nullopt, true, unmeasured},
        {"no request", plan_with(100, 10, false), 0.9, false, "This removes about 90% of the video. Apply it?"},
        {"nothing compiled", ChatPlan{}, std::nullopt, false, unmeasured},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fallback of -1 is far from each expected share, so a missing one fails the check
        // instead of passing as 0.
        if (c.fraction)
            EXPECT_NEAR(c.plan.removedFraction().value_or(-1), *c.fraction, 1e-9);
        else
            EXPECT_EQ(c.plan.removedFraction(), std::nullopt);
        EXPECT_EQ(c.plan.needsConfirmation(), c.asks);
        EXPECT_EQ(c.plan.confirmationQuestion(), c.question);
    }

    // 100 to 60 gives 40%. The sentence count is used because no cut word lies in another
    // sentence, so the 5 words go unmentioned.
    ChatPlan previewed = plan_with(100, 60);
    ChatChanges changes;
    changes.cutWords = 5;
    changes.cutSentences = 1;
    changes.cutPassages = 1;
    changes.cutStart = 5;
    changes.cutEnd = 12;
    changes.pauses = 2;
    changes.addedTexts = 1;
    previewed.preview = changes;
    EXPECT_EQ(previewed.confirmationQuestion(),
              "This cuts 1 sentence from 0:05 to 0:12, changes 2 pauses and adds 1 text (about 40% of the video). "
              "Apply it?");
    changes.cutWordsInOtherSentences = 2;
    // The preview holds its own copy of the changes, so it is set again; 2 words in other
    // sentences switch the text to a word count.
    previewed.preview = changes;
    EXPECT_EQ(previewed.confirmationQuestion(),
              "This cuts 5 words from 0:05 to 0:12, changes 2 pauses and adds 1 text (about 40% of the video). "
              "Apply it?");
}

TEST(ChatPlan, ReplyText) {
    ChatPlan plan;
    EXPECT_EQ(plan.summary(), "Done.");
    plan.compiled = AgentCompile{};
    plan.compiled->steps = {
        {"cut", true, "Cut s1."}, {"mute", false, "No such clip."}, {"cut", true, "Used cut_fillers."}};
    // The failed step leaves no text. With an empty outline s1 has no quote and reads "that
    // sentence".
    EXPECT_EQ(plan.summary(), "Cut that sentence. Used cut filler words.");
    // A reply takes the place of the step messages, although these are still there.
    plan.reply = "Muted c9.";
    EXPECT_EQ(plan.summary(), "Muted that clip.");
}

TEST(AgentCompile, RequestsOnAScratchSession) {
    auto session =
        model::CoreSession::create(test_support::read_file("../../../project-model/testdata/edit-tour-project.json"));
    ASSERT_TRUE(session) << session.error().message;
    const model::Snapshot before = session->snapshot().value();

    auto empty = AgentCompile::compile(*session, {}, "chat-test", std::nullopt);
    ASSERT_TRUE(empty) << empty.error().description();
    EXPECT_TRUE(empty->steps.empty());

    auto cut = AgentCompile::compile(*session, {{"cut", R"({"target":"s2"})"}, {"cut", "not json"}}, "chat-test",
                                     std::nullopt);
    ASSERT_TRUE(cut) << cut.error().description();
    EXPECT_FALSE(cut->ok);  // the second call went as {} and was refused
    EXPECT_FALSE(cut->errors.empty());

    // The same first call alone succeeds, so the refusal above came from the second.
    auto good = AgentCompile::compile(*session, {{"cut", R"({"target":"s2"})"}}, "chat-test", std::nullopt);
    ASSERT_TRUE(good) << good.error().description();
    EXPECT_TRUE(good->ok);
    EXPECT_TRUE(good->request);
    ASSERT_TRUE(good->lengthBefore && good->lengthAfter);
    EXPECT_LT(*good->lengthAfter, *good->lengthBefore);

    auto outline = AgentCompile::text(*session, "outline", std::nullopt);
    ASSERT_TRUE(outline);
    EXPECT_NE(outline->find("s2"), std::string::npos);

    auto prose = AgentCompile::prose(*session, "Nothing to do here.");
    ASSERT_TRUE(prose);
    EXPECT_EQ(prose->first, "Nothing to do here.");
    EXPECT_TRUE(prose->second.empty());

    auto refused = AgentCompile::run(*session, {{"method", platform::JsonValue("no_such_method")}}, std::nullopt);
    ASSERT_FALSE(refused);
    ASSERT_TRUE(refused.error().core());
    EXPECT_EQ(refused.error().core()->code, "agent_failed");

    // The agent entry never changed the session it ran on.
    EXPECT_EQ(session->snapshot().value().project, before.project);
    // Arguments given as a string, even one that holds an object, yield no call.
    EXPECT_EQ(ChatToolCall::fromJson(platform::parse_json(R"({"name":"cut","arguments":"{}"})").value()), std::nullopt);
}

}  // namespace
}  // namespace tessary::chat
