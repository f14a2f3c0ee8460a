#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include "TessaryApp/chat/chat_input_field.hpp"
#include "TessaryApp/chat/chat_model_setup_view.hpp"
#include "TessaryApp/chat/chat_row_view.hpp"
#include "TessaryApp/chat/chat_scroll_follower.hpp"
#include "TessaryApp/chat/models/chat_controller.hpp"

class QHBoxLayout;
class QLabel;

class QTextEdit;
class QToolButton;
class QVBoxLayout;

namespace tessary::ui {
class Spinner;
}

namespace tessary::app {

class ChatFrameScheduler;

// The rows stacked top to bottom inside the panel's scroll area; assistive clients meet it as a group.
class ChatTranscriptView final : public QWidget {
    Q_OBJECT
public:
    ChatTranscriptView() = default;
    [[nodiscard]] QSize sizeHint() const override { return chat_size_hint_at_width(*this); }
};

// The chat sidebar's panel: the model's setup while it is not ready, then the conversation with its live row
// and the compose box. Turns input into controller calls and shows the controller's state. Main thread only.
class ChatPanelView final : public QWidget, public chat::ChatView {
    Q_OBJECT
public:
    ChatPanelView();
    ~ChatPanelView() override;

    // The controller whose state the panel shows; none detaches it.
    void setController(chat::ChatController* controller) { m_controller = controller; }
    // Whether the editor holds a project (the field is enabled only then).
    std::function<bool()> hasProject;
    // The download buttons.
    std::function<void()> onDownload;
    std::function<void()> onPause;
    std::function<void()> onCancelDownload;
    // The chat model's name and the note under the setup buttons.
    void setModelTexts(const std::string& modelName, const std::string& note);

    void refresh(bool rows) override;
    void updateLive(const std::string& text, const std::optional<std::string>& status) override;
    void announce(const std::string& text) override;
    void requestFrame(std::function<void()> action) override;
    void dropFrames() override;

    [[nodiscard]] ChatInputField* input() const { return m_input; }
    [[nodiscard]] QToolButton* sendButton() const { return m_send; }
    [[nodiscard]] QWidget* composeBox() const { return m_composeBox; }
    [[nodiscard]] QWidget* setupSection() const { return m_setup; }
    [[nodiscard]] QLabel* stateLine() const { return m_setup->stateLine(); }
    [[nodiscard]] QWidget* emptyState() const { return m_emptyState; }
    // The rows on show in order (the live row last while a turn runs).
    [[nodiscard]] std::vector<ChatRowView*> rowViews() const;
    [[nodiscard]] ChatRowView* liveRow() const { return m_liveRow; }
    [[nodiscard]] ChatFrameScheduler& frames();
    // What the panel announced, newest last (no platform announcement exists here).
    std::function<void(const std::string&)> onAnnounce;

    // Sends the field's text, or stops the working turn.
    void submit();

    [[nodiscard]] ChatJumpButton* jumpButton() const { return m_jump; }
    // Whether the transcript sticks to its bottom as rows and streamed text arrive.
    [[nodiscard]] bool isFollowing() const { return m_follower->isFollowing(); }
    // Whether the jump button is meant to show (it may still be fading).
    [[nodiscard]] bool isJumpShown() const { return m_follower->isJumpShown(); }
    // The clock of the rule that a click landing right after a send does not stop the new turn.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    // Scrolls and fades happen at once and the live row shows no spinner (Qt offers no system setting to read).
    bool reduceMotion = false;
    // Outlines the request bubbles; on by default under a high-contrast desktop theme (Qt reports no setting).
    bool increaseContrast = qEnvironmentVariable("GTK_THEME").contains("HighContrast", Qt::CaseInsensitive);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void syncRows();
    void updateSendButton();
    void perform(int action, const std::string& entryID);
    void inputChanged();
    void useSuggestion(const QString& text);

    chat::ChatController* m_controller = nullptr;
    ChatModelSetupView* m_setup;  // shown while the model is not ready
    QWidget* m_conversation;
    QScrollArea* m_scroll;
    QWidget* m_transcript;
    QVBoxLayout* m_rowsLayout;
    QWidget* m_emptyState;
    QLabel* m_emptyBody;
    ChatRowView* m_liveRow;
    ChatComposeBox* m_composeBox;
    ChatInputField* m_input;
    QToolButton* m_send;
    bool m_stopLook = false;
    ChatJumpButton* m_jump;
    ChatScrollFollower* m_follower = nullptr;  // a child of the panel, made once its parts are laid out
    std::optional<std::chrono::steady_clock::time_point> m_sentAt;
    bool m_mouseUp = false;  // the send button's press being handled came from the left mouse button
    std::map<std::string, ChatRowView*> m_rows;
    std::vector<QWidget*> m_shown;
    QPointer<ChatFrameScheduler> m_frames;
};

}  // namespace tessary::app
