#include "TessaryApp/chat_frame_scheduler.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <QApplication>
#include <QTest>

namespace tessary::app {
namespace {

TEST(ChatFrameScheduler, OnScreenOnlyTheLatestRequestRunsAtTheNextRefresh) {
    QWidget view;
    view.resize(200, 100);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ChatFrameScheduler scheduler(&view);
    EXPECT_EQ(scheduler.frameInterval(), 17) << "the offscreen screen reports 60 Hz";

    std::string drawn;
    for (const char* text : {"a", "ab", "abc"}) scheduler.request([&drawn, text] { drawn += text; });
    EXPECT_EQ(scheduler.frames(), 0) << "a request never redraws at once";
    EXPECT_TRUE(QTest::qWaitFor([&] { return scheduler.frames() == 1; }, 10'000));
    EXPECT_EQ(drawn, "abc") << "replaced requests never ran";

    // The frame's timer stops after its tick: nothing pending means nothing more runs.
    QTest::qWait(50);
    EXPECT_EQ(scheduler.frames(), 1);
    scheduler.request([&drawn] { drawn += "!"; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return scheduler.frames() == 2; }, 10'000));
    EXPECT_EQ(drawn, "abc!");
}

TEST(ChatFrameScheduler, HiddenViewFlushesAtTheNextEventLoopPass) {
    QWidget view;
    ChatFrameScheduler scheduler(&view);
    std::string drawn;
    scheduler.request([&drawn] { drawn += "1"; });
    scheduler.request([&drawn] { drawn += "2"; });
    EXPECT_EQ(drawn, "");
    QCoreApplication::processEvents();
    EXPECT_EQ(drawn, "2");
    EXPECT_EQ(scheduler.frames(), 1);

    // A view that is gone is treated as hidden.
    auto gone = std::make_unique<QWidget>();
    ChatFrameScheduler orphan(gone.get());
    gone.reset();
    orphan.request([&drawn] { drawn += "3"; });
    QCoreApplication::processEvents();
    EXPECT_EQ(drawn, "23");
}

TEST(ChatFrameScheduler, APendingRedrawDiesWithTheScheduler) {
    QWidget view;
    bool ran = false;
    {
        ChatFrameScheduler scheduler(&view);
        scheduler.request([&ran] { ran = true; });
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tessary::app
