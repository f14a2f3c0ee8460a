#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QScrollArea;

namespace tessary::app {

// The round button over the transcript that brings back the latest message.
class ChatJumpButton final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 28;
    explicit ChatJumpButton(QWidget* parent);
    [[nodiscard]] QAbstractButton* button() const { return m_button; }
    std::function<void()> onPress;

private:
    QAbstractButton* m_button;
};

// Keeps the chat's transcript at its bottom as rows and streamed text arrive, until the user scrolls away; then
// the jump button fades in over the transcript's foot and, pressed, scrolls back and follows again. Main thread.
class ChatScrollFollower final : public QObject {
    Q_OBJECT
public:
    // `scroll` shows `transcript` inside `conversation` (the face the button belongs to), all within `panel`,
    // whose child `jump` is the button. `reduceMotion` says whether scrolls and fades happen at once.
    ChatScrollFollower(QWidget& panel, QWidget& conversation, QScrollArea& scroll, QWidget& transcript,
                       ChatJumpButton& jump, std::function<bool()> reduceMotion);

    [[nodiscard]] bool isFollowing() const { return m_following; }
    // Whether the jump button is meant to show (it may still be fading).
    [[nodiscard]] bool isJumpShown() const { return m_jumpShown; }
    // Follows from now on (a request was sent).
    void startFollowing() { m_following = true; }
    // The transcript changed height: keeps the bottom in view while following, and shows the button while not.
    void follow();
    // Shows or hides the jump button for where the transcript is now.
    void updateJump();
    // Puts the button at the foot of the transcript, centred in the panel.
    void placeJump();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scrollToBottom();
    void clipScrolled();
    void jumpToBottom();
    [[nodiscard]] int distanceFromBottom() const;

    QWidget& m_panel;
    QWidget& m_conversation;
    QScrollArea& m_scroll;
    QWidget& m_transcript;
    std::function<bool()> m_reduceMotion;
    ChatJumpButton* m_jump;  // a child of the panel
    QGraphicsOpacityEffect* m_jumpOpacity;
    QPointer<QPropertyAnimation> m_fade;
    QPointer<QPropertyAnimation> m_jumpScroll;
    bool m_following = true;
    bool m_scrollingItself = false;
    bool m_jumping = false;
    bool m_jumpShown = false;
};

}  // namespace tessary::app
