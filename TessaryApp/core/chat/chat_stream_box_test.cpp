#include "TessaryApp/core/chat/chat_stream_box.hpp"

#include <gtest/gtest.h>

namespace tessary::chat {
namespace {

using BoxEvent = ChatStreamBox::Event::Kind;

// However many events arrive, the panel is asked for one redraw until it takes the state; an outline asks for
// none and counts no version.
TEST(ChatStreamBox, SignalsOncePerTakeAndNeverForAnOutline) {
    int signals = 0;
    ChatStreamBox box([&] { ++signals; });
    box.report({BoxEvent::outline, "clip 1: 0:00-0:04"});
    EXPECT_EQ(signals, 0);
    EXPECT_EQ(box.state().version, 0);
    EXPECT_EQ(box.state().outline, "clip 1: 0:00-0:04");
    EXPECT_EQ(box.state().status, "Thinking\u2026");

    std::string raw;
    for (int i = 0; i < 10; ++i) box.update(raw += "word ");
    EXPECT_EQ(signals, 1);
    const ChatStreamBox::State taken = box.take();
    EXPECT_EQ(taken.version, 10);
    EXPECT_EQ(taken.raw, raw);
    EXPECT_EQ(taken.status, std::nullopt) << "visible words replace the status line";

    box.report({BoxEvent::outline, "clip 1 and 2"});
    EXPECT_EQ(signals, 1) << "an outline after a take still asks for nothing";
    box.report({BoxEvent::checking, ""});
    EXPECT_EQ(signals, 2);
    EXPECT_EQ(box.take().status, "Checking the edit\u2026");
}

}  // namespace
}  // namespace tessary::chat
