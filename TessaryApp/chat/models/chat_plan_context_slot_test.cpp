#include "TessaryApp/chat/models/chat_plan_context_slot.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tessary::app::chat {
namespace {

using tessary::chat::ChatPlanContext;

// A slot is lent to one planning thread at a time: a turn that finds it lent waits for it, or gives up on a stop
// with nothing borrowed.
TEST(PlanContextSlot, LendsToOneThreadAtATime) {
    PlanContextSlot slot;
    std::stop_source stopped;
    stopped.request_stop();
    std::optional<ChatPlanContext> borrowed;
    EXPECT_FALSE(slot.take(stopped.get_token(), borrowed)) << "still being made";

    slot.give(std::nullopt);
    EXPECT_TRUE(slot.take(stopped.get_token(), borrowed)) << "given back: a stopped turn still takes what is free";
    EXPECT_FALSE(borrowed) << "its making failed: the borrower makes it";
    EXPECT_FALSE(slot.take(stopped.get_token(), borrowed)) << "lent to the first borrower";

    bool waited = false;
    std::jthread waiter([&](std::stop_token stop) { waited = slot.take(stop, borrowed); });
    slot.give(std::nullopt);
    waiter.join();
    EXPECT_TRUE(waited);

    std::jthread stoppedWaiter([&](std::stop_token stop) { waited = slot.take(stop, borrowed); });
    stoppedWaiter.request_stop();
    stoppedWaiter.join();
    EXPECT_FALSE(waited) << "a stop ends the wait for a lent slot";
}

TEST(PlanContextSlot, KnownToolsKeepTheFirstSchema) {
    KnownTools known;
    EXPECT_EQ(known.get(), nullptr);
    const auto first = std::make_shared<const platform::JsonValue>(platform::JsonValue::Array{});
    known.keep(first);
    known.keep(std::make_shared<const platform::JsonValue>(platform::JsonValue::Object{}));
    EXPECT_EQ(known.get(), first);
}

}  // namespace
}  // namespace tessary::app::chat
