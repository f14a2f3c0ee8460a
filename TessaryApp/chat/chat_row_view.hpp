#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace tessary::ui {
class Spinner;
}

namespace tessary::app {

class ChatMarkdownStream;
class ChatRowText;

// A widget's size hint with its height measured at the width it is shown at (the hint's own width before it is
// shown). Qt measures a layout's height for its hint at the hint's width, which would lay every row's text out at
// a width it is never shown at, and again back at its own, on each pass of the layout.
[[nodiscard]] QSize chat_size_hint_at_width(const QWidget& widget);

// One row of the conversation: its text (a reply rendered from its markdown), a status line and its buttons.
class ChatRowView final : public QWidget {
    Q_OBJECT
public:
    enum class Style { user, reply, error, receipt, question, live };
    struct Action {
        std::string title;
        bool enabled = true;
        std::string tip;
        bool primary = false;
        friend bool operator==(const Action&, const Action&) = default;
    };

    ChatRowView();
    ~ChatRowView() override;
    [[nodiscard]] QSize sizeHint() const override { return chat_size_hint_at_width(*this); }
    // Shows the content; false when it was already on show.
    bool update(Style style, const std::string& text, const std::optional<std::string>& status,
                const std::vector<Action>& actions);
    [[nodiscard]] QString text() const;
    // Takes the text the live row streamed, with its layout, for this new row of the same reply: the reply is
    // then not rendered and laid out again (a long one for a long while). The live row is left without text.
    void takeStreamedText(ChatRowView& live);
    [[nodiscard]] Style style() const { return m_style; }
    // The space above the row's content: the gap to the view before it.
    void setGapBefore(int gap);
    [[nodiscard]] const std::vector<Action>& actions() const { return m_actions; }
    // The live row's busy sign beside its status line; hidden when there is no status, and with reduced motion.
    [[nodiscard]] ui::Spinner* spinner() const { return m_spinner; }
    // Nothing turns: the spinner stays hidden.
    void setReduceMotion(bool reduce);

    // A request's bubble is outlined (the desktop's high-contrast look).
    bool increaseContrast = false;
    // A button was pressed, by its index.
    std::function<void(int)> onAction;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void render();
    void setActions(const std::vector<Action>& actions);
    // Turns the spinner only while it can be seen.
    void updateSpinner();
    void placeBubble();
    // Puts the buttons on the text's line or below it; true when on the line.
    bool placeButtons();

    Style m_style = Style::reply;
    std::string m_text;
    std::optional<std::string> m_status;
    std::vector<Action> m_actions;
    bool m_shown = false;
    int m_gap = 0;
    bool m_inline = false;
    bool m_reduceMotion = false;
    QHBoxLayout* m_line;
    ChatRowText* m_body;
    std::unique_ptr<ChatMarkdownStream> m_stream;  // the streamed text's document, while it streams
    QWidget* m_statusLine;
    ui::Spinner* m_spinner;
    QLabel* m_statusLabel;
    QWidget* m_buttons;
};

}  // namespace tessary::app
