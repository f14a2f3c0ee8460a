// The transcript caret's blink on a bare widget: it turns off and on while it blinks, and every restart shows it at
// once, blinking or not.
#include "TessaryApp/transcript/transcript_caret_blink.hpp"

#include <QWidget>

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

TEST(TranscriptCaretBlink, TurnsWhileBlinkingAndShowsAtOnceOnEveryRestart) {
    QWidget view;
    TranscriptCaretBlink caret(view);
    caret.drawnAt(QRectF(10, 10, 2, 20));
    EXPECT_TRUE(caret.shown());
    EXPECT_FALSE(caret.blinking()) << "nothing blinks before the view has the focus";

    caret.restart(true);
    EXPECT_TRUE(caret.blinking());
    // The turns are taken directly: waiting out the real interval would only make the test slow.
    caret.turn();
    EXPECT_FALSE(caret.shown()) << "a blinking caret turns off";
    caret.turn();
    EXPECT_TRUE(caret.shown()) << "and on again";
    caret.turn();

    caret.restart(true);
    EXPECT_TRUE(caret.shown()) << "a caret that moved shows at once";
    EXPECT_TRUE(caret.blinking());

    caret.restart(false);
    EXPECT_TRUE(caret.shown()) << "a selection, or a view without the focus, shows the caret steady";
    EXPECT_FALSE(caret.blinking());
}

}  // namespace
}  // namespace tessary::app
