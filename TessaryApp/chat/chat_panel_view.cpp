/*
 * Builds the chat panel and keeps its widgets in step with the controller. State flows out through
 * refresh, which picks the setup or the conversation face and lets syncRows match entries to row
 * widgets by id. Input flows back through submit and perform, which call the controller and leave
 * the rows to a later refresh. Streamed text takes a shorter path: updateLive touches just the
 * live row, and only once syncRows has placed it last. m_rows holds the row of each entry and
 * m_shown the widgets on show in order; syncRows brings both up to date before it deletes dropped
 * rows.
 */
#include "TessaryApp/chat/chat_panel_view.hpp"

#include <algorithm>

#include <QAbstractTextDocumentLayout>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "QuorvelUI/spinner.hpp"
#include "TessaryApp/chat/chat_accessibility.hpp"
#include "TessaryApp/chat/chat_frame_scheduler.hpp"
#include "TessaryApp/chat/chat_markdown_document.hpp"
#include "TessaryApp/chat/chat_model_setup_view.hpp"
#include "TessaryApp/chat/chat_row_content.hpp"
#include "TessaryApp/chat/chat_scroll_follower.hpp"
#include "TessaryApp/chat/chat_text_label.hpp"
#include "TessaryApp/kit/qt_text.hpp"

namespace tessary::app {

using chat::EntryKind;
using chat::ModelState;
using chat::TurnState;

namespace {

// UTF-8 text with static storage: the button handlers keep the bare pointers, so these strings
// must outlive the panel.
const char* const kExamples[] = {"Cut the ums, uhs and long pauses",
                                 "Cut everything after the first minute",
                                 "Cut the last sentence",
                                 "Turn the captions off",
                                 "Add the title \u201cDay one\u201d for 3 seconds",
                                 "Mute the first clip",
                                 "Lower the first clip\u2019s volume to 50%",
                                 "Split the clip before the last sentence",
                                 "Move the last sentence to the start"};

}  // namespace

// --- Panel ----------------------------------------------------------------------------------------------------

ChatPanelView::ChatPanelView()
    : m_setup(new ChatModelSetupView),
      m_conversation(new QWidget),
      m_scroll(new QScrollArea),
      m_transcript(new ChatTranscriptView),
      m_rowsLayout(new QVBoxLayout(m_transcript)),
      m_emptyState(new QWidget),
      m_emptyBody(chat_text_label("", 12, false, true)),
      m_liveRow(new ChatRowView),
      m_composeBox(new ChatComposeBox),
      m_input(new ChatInputField),
      m_send(new QToolButton),
      m_jump(new ChatJumpButton(this)) {
    // The members above are initialized in the header's declaration order, so m_transcript has to
    // stay declared ahead of m_rowsLayout, which is constructed on it.
    installChatAccessibility();
    setAccessibleName("Chat");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The setup face.
    outer->addWidget(m_setup);
    // The forwarders read the panel's callbacks when a button is used, not now, so the owner may
    // set them after construction. The check matters because calling an empty std::function
    // throws.
    m_setup->onDownload = [this] {
        if (onDownload) onDownload();
    };
    m_setup->onPause = [this] {
        if (onPause) onPause();
    };
    m_setup->onCancelDownload = [this] {
        if (onCancelDownload) onCancelDownload();
    };

    // The empty state: what to ask, each example fills the field.
    auto* emptyLayout = new QVBoxLayout(m_emptyState);
    emptyLayout->setContentsMargins(12, 12, 12, 12);
    emptyLayout->setSpacing(4);
    emptyLayout->addWidget(chat_text_label("Edit by asking", 13, true, false));
    emptyLayout->addWidget(m_emptyBody);
    emptyLayout->addSpacing(12);
    emptyLayout->addWidget(chat_text_label("Try asking", 11, true, true));
    for (const char* example : kExamples) {
        auto* button = new QPushButton(QString::fromUtf8(example));
        button->setFlat(true);
        button->setStyleSheet("text-align: left;");
        button->setToolTip("Write this in the message field");
        button->setAccessibleName(QString::fromUtf8(example));
        button->setAccessibleDescription("Fills the message field without sending");
        connect(button, &QPushButton::clicked, this, [this, example] { useSuggestion(QString::fromUtf8(example)); });
        emptyLayout->addWidget(button);
    }
    emptyLayout->addSpacing(12);
    emptyLayout->addWidget(
        chat_text_label("Each request is one Undo step (Ctrl+Z). Chat runs on this computer, and nothing "
                        "leaves it.",
                        10, false, true));
    m_emptyState->setAccessibleName("Chat suggestions");

    // The conversation face.
    auto* conversation = new QVBoxLayout(m_conversation);
    conversation->setContentsMargins(0, 0, 0, 12);
    conversation->setSpacing(4);
    m_rowsLayout->setContentsMargins(0, 16, 0, 16);
    m_rowsLayout->setSpacing(0);
    // This stretch stays the layout's last item: syncRows inserts rows at indexes from 0 up, ahead
    // of it, so a short conversation sits at the top instead of spreading over the height.
    m_rowsLayout->addStretch(1);
    m_transcript->setAccessibleName("Conversation");
    m_scroll->setWidget(m_transcript);
    // The scroll area sets the transcript's width to the viewport's, so rows wrap to the panel and
    // need no horizontal bar.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar keeps its room: one that came and went with the rows' height would change their width, and every
    // row would be measured and laid out again at the other width each time (a long reply for seconds).
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    conversation->addWidget(m_scroll, 1);
    auto* box = new QHBoxLayout(m_composeBox);
    box->setContentsMargins(12, 8, 4, 8);
    box->setSpacing(4);
    box->addWidget(m_input, 1);
    box->addWidget(m_send, 0, Qt::AlignBottom);
    conversation->addWidget(m_composeBox);
    conversation->setContentsMargins(12, 0, 12, 12);
    outer->addWidget(m_conversation);
    m_liveRow->hide();
    m_emptyState->hide();

    m_send->setText("\u2191");
    m_send->setToolTip("Send (Return)");
    m_send->setAccessibleName("Send");
    m_send->setFixedSize(24, 24);
    // A mouse click, a key press on the button and its shortcut all arrive here as clicked; submit
    // decides between sending and stopping.
    connect(m_send, &QToolButton::clicked, this, [this] { submit(); });
    // Return must not reach submit during a working turn, where submit would stop the turn instead
    // of sending.
    m_input->onReturn = [this] {
        if (m_controller && (m_controller->turn() == TurnState::idle || m_controller->turn() == TurnState::confirming))
            submit();
    };
    // Returns true only when Escape stopped a working turn, and false when there was nothing to
    // stop.
    m_input->onEscape = [this] {
        if (!m_controller || m_controller->turn() != TurnState::working) return false;
        m_controller->stop();
        return true;
    };
    connect(m_input, &QPlainTextEdit::textChanged, this, [this] { inputChanged(); });
    m_input->setFixedHeight(m_input->measure());

    // Following: the transcript sticks to its bottom until the user scrolls away; the jump button brings it back.
    m_follower = new ChatScrollFollower(*this, *m_conversation, *m_scroll, *m_transcript, *m_jump,
                                        [this] { return reduceMotion; });
    // Both filters feed eventFilter: the button's tells submit whether a click came from the
    // mouse, the field's drives the compose box's focus look.
    m_send->installEventFilter(this);
    m_input->installEventFilter(this);
}

ChatPanelView::~ChatPanelView() = default;

// Made on first use and owned by the panel. The QPointer turns null if the scheduler is deleted,
// and the next call then makes a new one.
ChatFrameScheduler& ChatPanelView::frames() {
    if (!m_frames) m_frames = new ChatFrameScheduler(this);
    return *m_frames;
}

void ChatPanelView::setModelTexts(const std::string& modelName, const std::string& note) {
    m_setup->setModelTexts(modelName, note);
}

// Brings the whole panel in line with the controller; without one it works from a default
// ModelState. With rows false the entries are taken as unchanged, and only the jump button is
// updated.
void ChatPanelView::refresh(bool rows) {
    const ModelState state = m_controller ? m_controller->modelState() : ModelState{};
    const bool ready = state.isReady();
    // Where the keyboard is before the setup's buttons go: a button that hides hands the focus on to whatever
    // follows it, maybe outside the panel.
    const QWidget* focus = window()->focusWidget();
    const bool focusHere = !focus || focus == this || isAncestorOf(focus);
    // Read before the visibility changes below. isHidden tells whether the setup itself was
    // hidden, even while the whole panel is off screen, so this holds just for the refresh that
    // swaps the faces and later ones do not take the focus again.
    const bool becameReady = ready && !m_setup->isHidden();
    m_conversation->setVisible(ready);
    m_setup->setVisible(!ready);
    const bool project = hasProject && hasProject();
    // Comes before setFocus below, since a disabled widget does not accept the focus.
    m_input->setEnabled(ready && project);
    const QString placeholder = project ? "Ask for an edit" : "Open a project to ask for edits";
    if (m_input->placeholderText() != placeholder) m_input->setPlaceholderText(placeholder);
    m_setup->showState(state, m_controller ? m_controller->modelInstall().modelSource() : nullptr);
    // The chat just became usable: the keyboard goes to the field, unless the user is busy elsewhere.
    if (becameReady && focusHere && isVisible()) m_input->setFocus(Qt::OtherFocusReason);
    const bool stopLook =
        m_controller && (m_controller->turn() == TurnState::working || m_controller->turn() == TurnState::applying);
    // Touches the button only when its look changes, not on each refresh. While applying it keeps
    // the stop look, but updateSendButton disables it.
    if (stopLook != m_stopLook) {
        m_stopLook = stopLook;
        m_send->setText(stopLook ? "\u25A0" : "\u2191");
        m_send->setToolTip(stopLook ? "Stop (Ctrl+.)" : "Send (Return)");
        m_send->setAccessibleName(stopLook ? "Stop" : "Send");
        // Has to follow setText, which replaces the button's shortcut with the one its text
        // defines, here none.
        m_send->setShortcut(stopLook ? QKeySequence("Ctrl+.") : QKeySequence());
    }
    updateSendButton();
    if (rows)
        syncRows();
    else
        m_follower->updateJump();
}

// Reuses the row of each entry whose id is known, makes rows for new ones and deletes those left
// over. Without a controller the rows stay as they are.
void ChatPanelView::syncRows() {
    if (!m_controller) return;
    const std::vector<chat::Entry>& entries = m_controller->entries();
    const TurnState turn = m_controller->turn();
    std::map<std::string, ChatRowView*> rows;
    std::vector<QWidget*> shown;
    for (const chat::Entry& entry : entries) {
        ChatRowView* row = nullptr;
        if (auto found = m_rows.find(entry.id); found != m_rows.end()) {
            row = found->second;
            // Taking each reused row out leaves m_rows with just the rows whose entries are gone.
            m_rows.erase(found);
        } else {
            row = new ChatRowView;
            // As wide as it will be shown: a row is laid out at its own width before the transcript gives it one.
            row->resize(m_transcript->width(), row->height());
            // Captures the id, not the entry: the entries may have changed by the time a button is
            // pressed, so perform looks it up again.
            row->onAction = [this, id = entry.id](int action) { perform(action, id); };
            // The reply the live row streamed keeps the text laid out there.
            if (entry.kind == EntryKind::reply && &entry == &entries.back() && !m_shown.empty() &&
                m_shown.back() == m_liveRow)
                row->takeStreamedText(*m_liveRow);
        }
        rows[entry.id] = row;
        // Worked out again for old rows too, since their buttons depend on the turn and on being
        // last. A failed request that showed Try Again loses it as soon as the turn goes from idle
        // to working.
        const ChatRowContent content = chat_row_content(
            entry, {.isLast = &entry == &entries.back(),
                    .turn = turn,
                    .canRetry = m_controller->canRetry(),
                    .canUndo = [this](const chat::EditKey& key) { return m_controller->canUndo(key); }});
        if (row->increaseContrast != increaseContrast) {
            row->increaseContrast = increaseContrast;
            // The flag is a plain field, so a repaint has to be asked for. The call is qualified
            // because ChatRowView's own update hides QWidget's.
            row->QWidget::update();
        }
        row->update(content.style, content.text, std::nullopt, content.actions);
        shown.push_back(row);
    }
    // The old rows are only set aside here. m_shown still points at them, and the loop below has
    // to take them out of the layout before they can be deleted.
    std::map<std::string, ChatRowView*> gone = std::exchange(m_rows, std::move(rows));
    if (entries.empty() && m_controller->modelState().isReady()) {
        const bool project = hasProject && hasProject();
        m_emptyBody->setText(project ? "Ask for an edit in plain words. Chat can cut or bring back speech, fix "
                                       "captions, add on-screen text and change clips."
                                     : "Open a project, then ask for edits like these.");
        shown.push_back(m_emptyState);
    }
    // The live row comes after all entries and drops out of the list once the turn is neither
    // working nor applying.
    if (m_controller->live() && (turn == TurnState::working || turn == TurnState::applying)) {
        m_liveRow->setReduceMotion(reduceMotion);
        m_liveRow->update(ChatRowView::Style::live, m_controller->live()->text, m_controller->live()->status, {});
        shown.push_back(m_liveRow);
    }
    // Rearranges only when the widgets or their order differ. Going from [a, live] to [a, b], the
    // first loop removes and hides live, then a goes to index 0 and b to index 1, with the stretch
    // still behind them.
    if (shown != m_shown) {
        for (QWidget* widget : m_shown)
            if (std::ranges::find(shown, widget) == shown.end()) {
                m_rowsLayout->removeWidget(widget);
                widget->hide();
            }
        for (std::size_t i = 0; i < shown.size(); ++i) {
            m_rowsLayout->removeWidget(shown[i]);
            // Inserting also makes the transcript the widget's parent, so rows made without one
            // are owned from here on.
            m_rowsLayout->insertWidget(static_cast<int>(i), shown[i]);
            shown[i]->show();
        }
        m_shown = std::move(shown);
    }
    // The gap before each row: wide before the user's next request, narrow between a reply and its receipt.
    for (std::size_t i = 1; i < m_shown.size(); ++i) {
        // Null for the suggestions, which take no gap; a row right after them has no style before
        // it and gets 12.
        auto* row = qobject_cast<ChatRowView*>(m_shown[i]);
        if (!row) continue;
        const auto* before = qobject_cast<ChatRowView*>(m_shown[i - 1]);
        row->setGapBefore(chat_row_gap(row->style(), before ? std::optional(before->style()) : std::nullopt));
    }
    // The loop above starts at 1, so the first row is set here. A row that used to follow another
    // may now be first and must lose its old gap.
    if (!m_shown.empty())
        if (auto* first = qobject_cast<ChatRowView*>(m_shown.front())) first->setGapBefore(0);
    for (auto& [id, row] : gone) delete row;  // rows of entries that are gone, out of the layout by now
    // Last, so that the follower works with the final rows and gaps.
    m_follower->follow();
}

std::vector<ChatRowView*> ChatPanelView::rowViews() const {
    std::vector<ChatRowView*> list;
    for (QWidget* widget : m_shown)
        if (auto* row = qobject_cast<ChatRowView*>(widget)) list.push_back(row);
    return list;
}

// Text that arrives while the live row is not the last widget on show is dropped: before a refresh
// has placed it, or after the turn took it away.
void ChatPanelView::updateLive(const std::string& text, const std::optional<std::string>& status) {
    if (m_shown.empty() || m_shown.back() != m_liveRow) return;
    m_liveRow->setReduceMotion(reduceMotion);
    if (m_liveRow->update(ChatRowView::Style::live, text, status, {})) {
        // The row's new height reaches the transcript and the scroll now rather than over the next passes of the
        // event loop, each of which would paint the row again: a frame's text, height and scroll make one paint.
        for (int level = 0; level < 2; ++level) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // After the layout passes, because the scroll range must already include the new height
        // for the bottom to be the real one.
        m_follower->follow();
    }
}

void ChatPanelView::announce(const std::string& text) {
    // Qt offers no announcement request here; the hook lets assistive glue and tests hear it.
    if (!text.empty() && onAnnounce) onAnnounce(text);
}

void ChatPanelView::requestFrame(std::function<void()> action) { frames().request(std::move(action)); }

// An empty action stands for no frame. Without a scheduler nothing can be pending, so none is made
// for this.
void ChatPanelView::dropFrames() {
    if (m_frames) m_frames->request({});
}

// Enabled while working, where the button stops the turn, and disabled while applying. In the
// other states it needs a controller that can send and text that is more than whitespace. Both
// refresh and inputChanged call it, as either side can change the answer.
void ChatPanelView::updateSendButton() {
    bool enabled = false;
    if (m_controller) {
        switch (m_controller->turn()) {
        case TurnState::working: enabled = true; break;
        case TurnState::applying: enabled = false; break;
        default: enabled = m_controller->canSend() && !m_input->toPlainText().trimmed().isEmpty();
        }
    }
    if (m_send->isEnabled() != enabled) m_send->setEnabled(enabled);
}

void ChatPanelView::submit() {
    if (!m_controller) return;
    // Read and reset ahead of every later return, so a mouse release counts for one call only. If
    // a click sends at 0 ms, a second click at 200 ms finds the turn working and is ignored, while
    // one at 500 ms stops it.
    const bool mouseUp = std::exchange(m_mouseUp, false);
    if (m_controller->turn() == TurnState::working) {
        // A click that lands right after a send (a double click on the button) does not stop the new turn; the
        // keyboard always does.
        if (m_sentAt && now() - *m_sentAt < std::chrono::milliseconds(400) && mouseUp) return;
        return m_controller->stop();
    }
    if (!m_controller->canSend()) return;
    // Taken before the field is cleared. Clearing emits textChanged, so inputChanged shrinks the
    // field and updates the button.
    const QString text = m_input->toPlainText();
    if (text.trimmed().isEmpty()) return;
    m_input->clear();
    // Undo in the field cannot bring the sent text back.
    m_input->document()->clearUndoRedoStacks();
    // Following starts before the send, so the rows it brings scroll into view even if the user
    // had scrolled up.
    m_follower->startFollowing();
    // Set ahead of send, so the time is in place for any click that finds the new turn working.
    m_sentAt = now();
    m_controller->send(text.toStdString());
}

// Runs a row's button. An id that is no longer among the entries does nothing.
void ChatPanelView::perform(int action, const std::string& entryID) {
    if (!m_controller) return;
    const std::vector<chat::Entry>& entries = m_controller->entries();
    const auto entry = std::ranges::find(entries, entryID, &chat::Entry::id);
    if (entry == entries.end()) return;
    switch (entry->kind) {
    case EntryKind::applied: return m_controller->undoEdit(entryID);
    case EntryKind::error: return m_controller->retry();
    // Action 0 is Apply because chat_row_content adds it first; any other number declines.
    // Changing the order there means changing this test.
    case EntryKind::confirm: return action == 0 ? m_controller->confirm() : m_controller->stop();
    default: return;
    }
}

void ChatPanelView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!m_follower) return;  // a resize while the panel is being made
    m_follower->placeJump();
    // A new width wraps the rows differently and changes their height, so the bottom has to be
    // found again.
    m_follower->follow();
}

// Only observes and passes each event on. A filter runs before the watched widget handles the
// event, so m_mouseUp is set by the time the button's release emits clicked and submit reads it.
bool ChatPanelView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_input && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        m_composeBox->setFocused(event->type() == QEvent::FocusIn);
    } else if (watched == m_send) {
        // Which press the button's click comes from: Qt keeps no current event to ask.
        switch (event->type()) {
        case QEvent::MouseButtonRelease:
            // Only the left button clicks; releasing another one clears the flag.
            m_mouseUp = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
            break;
        case QEvent::MouseButtonPress:
        case QEvent::KeyPress:
        case QEvent::KeyRelease: m_mouseUp = false; break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Runs on each edit of the field, typed or set by code: caps the text, fits the height and updates
// the send button.
void ChatPanelView::inputChanged() {
    const QString text = m_input->toPlainText();
    if (m_controller && !text.trimmed().isEmpty()) m_controller->requestWillBeSent();
    // size counts UTF-16 units and is a cheap first test. An emoji can take two units, so only the
    // split into characters decides whether the text is too long.
    if (text.size() > ChatInputField::kMaxCharacters) {
        const std::vector<std::string> characters = chat_markdown::characters(text.toStdString());
        if (characters.size() > ChatInputField::kMaxCharacters) {
            std::string kept;
            for (std::size_t i = 0; i < ChatInputField::kMaxCharacters; ++i) kept += characters[i];
            // Without the blocker setPlainText would emit textChanged and enter this method again.
            // The height and button code below runs for the shortened text anyway.
            const QSignalBlocker block(m_input);
            m_input->setPlainText(qt(kept));
            // setPlainText puts the cursor at the start, which would send the next typed letters
            // to the front.
            m_input->moveCursor(QTextCursor::End);
        }
    }
    const int height = m_input->measure();
    if (m_input->height() != height) m_input->setFixedHeight(height);
    // Past six lines the field scrolls.
    const bool capped = m_input->document()->size().height() > 6;
    // A plain text document reports its height in lines, not pixels, so exactly six lines still
    // show no bar and a seventh brings it.
    m_input->setVerticalScrollBarPolicy(capped ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    updateSendButton();
}

// Replaces whatever the field holds, and does nothing while the field is disabled, as without a
// project. The text change runs inputChanged, which enables the send button if the controller can
// send.
void ChatPanelView::useSuggestion(const QString& text) {
    if (!m_input->isEnabled() || !m_input->isVisible()) return;
    m_input->setPlainText(text);
    m_input->setFocus();
    m_input->moveCursor(QTextCursor::End);
}

}  // namespace tessary::app
