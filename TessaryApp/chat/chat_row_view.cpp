#include "TessaryApp/chat/chat_row_view.hpp"

#include <algorithm>
#include <map>

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextBlock>
#include <QTextEdit>
#include <QVBoxLayout>

#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/hover_button.hpp"
#include "QuorvelUI/spinner.hpp"
#include "TessaryApp/chat/chat_accessibility.hpp"
#include "TessaryApp/chat/chat_markdown_document.hpp"
#include "TessaryApp/kit/qt_text.hpp"

namespace tessary::app {

// A body text that is as tall as its wrapped text and selectable.
class ChatRowText final : public QTextEdit {
public:
    ChatRowText() {
        setReadOnly(true);
        setFrameStyle(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        viewport()->setAutoFillBackground(false);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        QSizePolicy policy = sizePolicy();
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        document()->setDocumentMargin(0);
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                [this] { updateGeometry(); });
        connect(document(), &QTextDocument::contentsChanged, this, [this] {
            m_measured.clear();
            m_hugs.clear();
        });
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // A bubble is as wide as its text within the width offered: its height is the text's at that width, or
        // its last line would be cut when the text wraps once more at the narrower width it is given.
        if (hugs) width = hugWidth(std::min(width, maximumWidth()));
        // The shown text answers for the width it is laid out at; other widths are measured once each, on a
        // copy, until the text changes: laying the shown text out at each width the layout asks about would
        // repaint it on every pass of the event loop, as the view lays it out back at its own width.
        const QTextDocument* doc = document();
        if (doc->textWidth() == width) return static_cast<int>(std::ceil(doc->size().height()));
        // A streamed text changes every frame, and copying all of it to measure it would cost the whole frame:
        // it is laid out at the width asked about, where the row is about to put it.
        if (!isVisible() || streamed) {
            // Not shown yet: the text is laid out where the row is about to put it, once.
            const_cast<QTextDocument*>(doc)->setTextWidth(width);
            return static_cast<int>(std::ceil(doc->size().height()));
        }
        if (const auto found = m_measured.find(width); found != m_measured.end()) return found->second;
        const std::unique_ptr<QTextDocument> copy(doc->clone());
        copy->setTextWidth(width);
        const int height = static_cast<int>(std::ceil(copy->size().height()));
        if (m_measured.size() >= 8) m_measured.clear();
        m_measured.emplace(width, height);
        return height;
    }
    QSize sizeHint() const override {
        if (!hugs) return {200, laidOutHeight()};
        const int width = hugWidth(maximumWidth());
        return {width, heightForWidth(width)};
    }
    bool hugs = false;      // a request's bubble hugs its text
    bool streamed = false;  // a running turn's text, changed every frame
    QSize minimumSizeHint() const override { return {40, laidOutHeight()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        // The text edit lays its whole text out again on every resize, a taller one too; laid out at this width
        // already, the text stays as it is.
        if (document()->textWidth() != viewport()->width()) QTextEdit::resizeEvent(event);
        updateGeometry();
    }

private:
    // The height at the width the text is laid out at (none before it is): asking at the widget's width before it
    // is shown, or at a guess, would lay a long text out at a width it never takes.
    int laidOutHeight() const {
        const qreal laidOut = document()->textWidth();
        return laidOut > 0 ? heightForWidth(static_cast<int>(laidOut)) : 0;
    }

    // The width of the longest line of the text wrapped within `within`, rounded up, at most `within`: what a
    // bubble takes. Measured on a copy, once per width until the text changes.
    int hugWidth(int within) const {
        within = std::max(within, 1);
        if (const auto found = m_hugs.find(within); found != m_hugs.end()) return found->second;
        const std::unique_ptr<QTextDocument> copy(document()->clone());
        copy->setTextWidth(within);
        const int width = std::clamp(static_cast<int>(std::ceil(copy->idealWidth())), 1, within);
        if (m_hugs.size() >= 8) m_hugs.clear();
        m_hugs.emplace(within, width);
        return width;
    }

    mutable std::map<int, int> m_measured;  // heights measured on a copy, by width, until the text changes
    mutable std::map<int, int> m_hugs;      // bubble widths, by the width offered, until the text changes
};

namespace {

// A row's action: the kit's quiet text button; the primary one is filled with the accent and titled in white,
// darker under the pointer and darker still while pressed.
class ChatActionButton final : public ui::HoverButton {
public:
    explicit ChatActionButton(const QString& title) {
        set_look(Look::text);
        setText(title);
        setPrimary(false, true);
    }
    [[nodiscard]] bool primary() const { return m_primary; }
    void setPrimary(bool primary, bool force = false) {
        if (primary == m_primary && !force) return;
        m_primary = primary;
        // 12 pt, the primary semibold.
        QFont font = this->font();
        font.setPointSizeF(12);
        font.setWeight(primary ? QFont::DemiBold : QFont::Normal);
        setFont(font);
        updateGeometry();
        update_tint();
    }
    QColor base_tint() const override {
        if (m_primary && isEnabled()) return Qt::white;
        return HoverButton::base_tint();
    }
    std::optional<QColor> fill_color() const override {
        if (!m_primary || !isEnabled()) return HoverButton::fill_color();
        const QColor accent = ui::EditorColors::accent().resolve(this);
        const double toBlack = isDown() ? 0.25 : is_hovered() ? 0.12 : 0;
        return QColor::fromRgbF(static_cast<float>(accent.redF() * (1 - toBlack)),
                                static_cast<float>(accent.greenF() * (1 - toBlack)),
                                static_cast<float>(accent.blueF() * (1 - toBlack)), accent.alphaF());
    }

private:
    bool m_primary = false;
};

// The live row's spinner. It paints the background under it itself, so each turn repaints its own 14 pt square
// and not the row's streamed text behind it.
class OpaqueSpinner final : public ui::Spinner {
public:
    OpaqueSpinner() { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // What shows through the row: the nearest ancestor that fills its background.
            const QWidget* behind = parentWidget();
            while (behind && !behind->autoFillBackground() && !behind->isWindow()) behind = behind->parentWidget();
            QPainter painter(this);
            painter.fillRect(rect(), behind ? behind->palette().brush(behind->backgroundRole()) : palette().window());
        }
        ui::Spinner::paintEvent(event);
    }
};

}  // namespace

QSize chat_size_hint_at_width(const QWidget& widget) {
    const QLayout* layout = widget.layout();
    if (!layout) return widget.QWidget::sizeHint();
    const QMargins margins = widget.contentsMargins();
    QSize hint = layout->sizeHint() + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    if (layout->hasHeightForWidth())
        hint.setHeight(widget.heightForWidth(widget.width() > 0 ? widget.width() : hint.width()));
    return hint;
}

ChatRowView::~ChatRowView() = default;

ChatRowView::ChatRowView()
    : m_body(new ChatRowText),
      m_statusLine(new QWidget),
      m_spinner(new OpaqueSpinner),
      m_statusLabel(new QLabel),
      m_buttons(new QWidget) {
    installChatAccessibility();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(4);
    // The text's line: a short receipt keeps its buttons on it.
    m_line = new QHBoxLayout;
    m_line->setContentsMargins(0, 0, 0, 0);
    m_line->setSpacing(8);
    m_line->addWidget(m_body);
    layout->addLayout(m_line);
    // The status line: the spinner, 6 pt, the status in 12 pt secondary text.
    auto* status = new QHBoxLayout(m_statusLine);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(6);
    m_spinner->setFixedSize(14, 14);
    status->addWidget(m_spinner, 0, Qt::AlignVCenter);
    status->addWidget(m_statusLabel, 1);
    QFont statusFont = m_statusLabel->font();
    statusFont.setPointSizeF(12);
    m_statusLabel->setFont(statusFont);
    m_statusLabel->setMinimumHeight(16);
    layout->addWidget(m_statusLine);
    auto* buttons = new QHBoxLayout(m_buttons);
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(6);
    layout->addWidget(m_buttons);
    QPalette palette = m_statusLabel->palette();
    palette.setColor(QPalette::WindowText, ui::TextColors::secondary(m_statusLabel));
    m_statusLabel->setPalette(palette);
    m_statusLine->hide();
    m_buttons->hide();
}

bool ChatRowView::update(Style style, const std::string& text, const std::optional<std::string>& status,
                         const std::vector<Action>& actions) {
    if (m_shown && style == m_style && text == m_text && status == m_status && actions == m_actions) return false;
    const bool textChanged = !m_shown || style != m_style || text != m_text;
    m_shown = true;
    m_style = style;
    m_text = text;
    m_status = status;
    const bool actionsChanged = actions != m_actions;
    if (textChanged) render();
    // Only the live row shows a status line.
    const bool statusShown = style == Style::live && status.has_value();
    if (statusShown && m_statusLabel->text() != qt(*status)) m_statusLabel->setText(qt(*status));
    if (m_statusLine->isHidden() == statusShown) m_statusLine->setVisible(statusShown);
    updateSpinner();
    if (actionsChanged) setActions(actions);
    // Assistive technology reads who speaks in each row.
    const QString speaker = style == Style::user ? "You" : "Chat";
    if (accessibleName() != speaker) setAccessibleName(speaker);
    placeBubble();
    return true;
}

void ChatRowView::setActions(const std::vector<Action>& actions) {
    // New titles make new buttons; otherwise the buttons are brought up to date where they stand.
    const auto titles = [](const std::vector<Action>& list) {
        std::vector<std::string> made;
        for (const Action& action : list) made.push_back(action.title);
        return made;
    };
    QLayout* layout = m_buttons->layout();
    if (titles(actions) != titles(m_actions)) {
        while (QLayoutItem* item = layout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (std::size_t i = 0; i < actions.size(); ++i) {
            auto* button = new ChatActionButton(qt(actions[i].title));
            button->set_action([this, i] {
                if (onAction) onAction(static_cast<int>(i));
            });
            layout->addWidget(button);
        }
        static_cast<QHBoxLayout*>(layout)->addStretch(1);
        m_buttons->setVisible(!actions.empty());
    }
    for (std::size_t i = 0; i < actions.size(); ++i) {
        auto* button = static_cast<ChatActionButton*>(layout->itemAt(static_cast<int>(i))->widget());
        if (button->isEnabled() != actions[i].enabled) button->setEnabled(actions[i].enabled);
        // Removed when there is none.
        const std::optional<QString> tip =
            actions[i].tip.empty() ? std::nullopt : std::optional<QString>(qt(actions[i].tip));
        if (button->tip() != tip) button->set_tip(tip);
        button->setPrimary(actions[i].primary);
    }
    m_actions = actions;
}

QString ChatRowView::text() const { return m_body->toPlainText(); }

void ChatRowView::takeStreamedText(ChatRowView& live) {
    if (live.m_style != Style::live || !live.m_stream || live.m_text.empty() || m_stream) return;
    // The two text edits change rows: this one gets the live row's, laid out at the same width already.
    ChatRowText* mine = m_body;
    ChatRowText* streamed = live.m_body;
    m_line->removeWidget(mine);
    live.m_line->removeWidget(streamed);
    m_line->insertWidget(0, streamed);
    live.m_line->insertWidget(0, mine);
    m_body = streamed;
    live.m_body = mine;
    m_stream = std::move(live.m_stream);
    live.m_text.clear();
    live.m_body->hide();
    live.placeBubble();
}

void ChatRowView::setGapBefore(int gap) {
    m_gap = gap;
    placeBubble();
}

void ChatRowView::placeBubble() {
    // A request sits in a bubble on the right, at most 85 % of the row wide, its text 12 pt in from the bubble's
    // sides and 8 pt from its top and bottom.
    const bool user = m_style == Style::user;
    const QMargins margins = user ? QMargins(24, m_gap + 8, 24, 8) : QMargins(12, m_gap, 12, 0);
    if (layout()->contentsMargins() != margins) layout()->setContentsMargins(margins);
    const bool inline_ = placeButtons();
    m_body->hugs = user || inline_;
    m_line->setAlignment(m_body, user ? Qt::AlignRight : inline_ ? Qt::AlignLeft | Qt::AlignVCenter : Qt::Alignment());
    int widest = user ? std::max(40, static_cast<int>(std::floor((width() - 24) * 0.85)) - 24) : QWIDGETSIZE_MAX;
    if (inline_) widest = std::max(1, width() - 24 - m_buttons->sizeHint().width() - 8);
    if (m_body->maximumWidth() != widest) {
        m_body->setMaximumWidth(widest);
        m_body->updateGeometry();
    }
}

bool ChatRowView::placeButtons() {
    // A receipt's buttons share its line when both fit side by side, 8 pt apart, and the text is at most 2 pt
    // taller than the buttons; otherwise they go 8 pt below the text.
    bool fits = false;
    if (m_style == Style::receipt && !m_actions.empty() && !m_text.empty()) {
        const int room = width() - 24;
        const std::unique_ptr<QTextDocument> copy(m_body->document()->clone());
        copy->setTextWidth(std::max(room, 1));
        const int textWidth = std::min(static_cast<int>(std::ceil(copy->idealWidth())), room);
        const int textHeight = static_cast<int>(std::ceil(copy->size().height()));
        int buttonHeight = 0;
        for (const QAbstractButton* button : m_buttons->findChildren<QAbstractButton*>())
            buttonHeight = std::max(buttonHeight, button->sizeHint().height());
        fits = m_buttons->sizeHint().width() + textWidth + 8 <= room && textHeight <= buttonHeight + 2;
    }
    if (fits == m_inline) return fits;
    m_inline = fits;
    auto* column = static_cast<QVBoxLayout*>(layout());
    if (fits) {
        column->removeWidget(m_buttons);
        m_buttons->layout()->setContentsMargins(0, 0, 0, 0);
        m_line->addWidget(m_buttons, 0, Qt::AlignVCenter);
        m_line->addStretch(1);
    } else {
        m_line->removeWidget(m_buttons);
        delete m_line->takeAt(m_line->count() - 1);  // the stretch after the buttons
        m_buttons->layout()->setContentsMargins(0, 4, 0, 0);
        column->addWidget(m_buttons);
    }
    return fits;
}

void ChatRowView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeBubble();
}

void ChatRowView::setReduceMotion(bool reduce) {
    if (reduce == m_reduceMotion) return;
    m_reduceMotion = reduce;
    updateSpinner();
}

void ChatRowView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateSpinner();
}

void ChatRowView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateSpinner();
}

void ChatRowView::updateSpinner() {
    // A hidden row's spinner stops too: its timer would only wake the loop.
    const bool spins = m_style == Style::live && m_status && !m_reduceMotion && isVisible();
    if (spins == m_spinner->is_spinning() && spins != m_spinner->isHidden()) return;
    if (spins) {
        m_spinner->start();
    } else {
        m_spinner->stop();
    }
}

void ChatRowView::paintEvent(QPaintEvent*) {
    if (m_style != Style::user || m_text.empty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::EditorColors::subtleFill().resolve(this));
    const QRectF bubble = QRectF(m_body->geometry().adjusted(-12, -8, 12, 8));
    painter.drawRoundedRect(bubble, 8, 8);
    if (increaseContrast) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette().color(QPalette::Mid), 1));
        painter.drawRoundedRect(bubble.adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
    }
}

void ChatRowView::render() {
    QColor colour = ui::TextColors::label(this);
    if (m_style == Style::error) colour = QColor(0xd7, 0x3a, 0x2f);
    if (m_style == Style::receipt) colour = ui::TextColors::secondary(this);
    m_body->streamed = m_style == Style::live;
    if (m_style == Style::live) {
        // The streamed text: each chunk rewrites only the blocks that changed, usually the last, and the text
        // edit lays out and repaints only those.
        if (!m_stream) m_stream = std::make_unique<ChatMarkdownStream>();
        m_stream->update(*m_body->document(), m_text, chat_markdown::Style{}, colour, true);
    } else if (m_style == Style::reply && m_stream) {
        // The reply its live row streamed: only the blocks that read otherwise once it is whole are rewritten.
        m_stream->update(*m_body->document(), m_text, chat_markdown::Style{}, colour, false);
        m_stream.reset();
    } else if (m_style == Style::reply) {
        renderChatMarkdown(*m_body->document(), m_text, chat_markdown::Style{}, colour, false);
    } else {
        m_stream.reset();
        m_body->setPlainText(qt(m_text));
        QTextCharFormat format;
        format.setForeground(colour);
        // Receipts and notes read small beside the conversation's 13 pt.
        QFont font = m_body->font();
        font.setPointSizeF(m_style == Style::receipt ? 11 : 13);
        format.setFont(font);
        QTextCursor all(m_body->document());
        all.select(QTextCursor::Document);
        all.mergeCharFormat(format);
    }
    m_body->setVisible(!m_text.empty());
    m_body->updateGeometry();
}

}  // namespace tessary::app
