/*
 * Wraps the transcript in a scroll area and lays a find bar over its top edge, making room for it
 * with a viewport margin. Button clicks, edits of the search text and the finder actions handed
 * over by the transcript end in step, replace or setFindBarVisible. The matches are not stored:
 * step and replace find them afresh in the document, and only the index m_current carries over
 * between steps. A match found becomes the transcript's selection, which is also what a single
 * replacement looks for, so a step normally comes before a replace.
 */
#include "TessaryApp/transcript/transcript_scroll_view.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "QuorvelUI/editor_colors.hpp"
#include "TessaryApp/kit/models/main_menu.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/transcript/transcript_find.hpp"
#include "TessaryApp/transcript/transcript_view.hpp"

namespace tessary::app {
namespace {

constexpr int kBarHeight = 34;  // one row
constexpr int kRowSpacing = 4;
constexpr int kFieldMinimumWidth = 160;

}  // namespace

TranscriptScrollView::TranscriptScrollView(TranscriptView* view, QWidget* parent)
    : QScrollArea(parent),
      m_view(view),
      m_bar(new QWidget(this)),
      m_search(new QLineEdit(m_bar)),
      m_replace(new QLineEdit(m_bar)),
      m_count(new QLabel(m_bar)),
      m_inSelection(new QCheckBox(QStringLiteral("In selection"), m_bar)),
      m_replaceButton(new QPushButton(QStringLiteral("Replace"), m_bar)),
      m_replaceAllButton(new QPushButton(QStringLiteral("Replace All"), m_bar)) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // The scroll area takes ownership of the view and makes it a child of its viewport, so the
    // view must live on the heap and not be deleted elsewhere.
    setWidget(view);
    m_bar->setObjectName(QStringLiteral("transcriptFindBar"));
    m_bar->setAutoFillBackground(true);
    QPalette palette = m_bar->palette();
    palette.setColor(QPalette::Window, ui::EditorColors::chromeBackground().resolve(this));
    m_bar->setPalette(palette);
    // Finding on the first row, replacing on a second one: in one row beside seven buttons the fields were
    // squeezed to a few letters.
    auto* rows = new QVBoxLayout(m_bar);
    rows->setContentsMargins(8, 4, 8, 4);
    rows->setSpacing(kRowSpacing);
    auto* findRow = new QHBoxLayout;
    auto* replaceRow = new QHBoxLayout;
    rows->addLayout(findRow);
    rows->addLayout(replaceRow);
    m_search->setPlaceholderText(QStringLiteral("Find"));
    m_search->setClearButtonEnabled(true);
    m_replace->setPlaceholderText(QStringLiteral("Replace"));
    auto* previous = new QPushButton(QStringLiteral("‹"), m_bar);
    auto* next = new QPushButton(QStringLiteral("›"), m_bar);
    previous->setAccessibleName(QStringLiteral("Previous"));
    next->setAccessibleName(QStringLiteral("Next"));
    auto* done = new QPushButton(QStringLiteral("Done"), m_bar);
    for (QLineEdit* field : {m_search, m_replace}) field->setMinimumWidth(kFieldMinimumWidth);
    findRow->addWidget(m_search, 1);
    for (QWidget* w : std::initializer_list<QWidget*>{m_count, previous, next, done}) findRow->addWidget(w);
    replaceRow->addWidget(m_replace, 1);
    for (QWidget* w : std::initializer_list<QWidget*>{m_replaceButton, m_replaceAllButton, m_inSelection})
        replaceRow->addWidget(w);
    m_bar->hide();
    // An index into the matches of the old text means nothing for the new one. With -1, step
    // starts from the caret instead of moving on from that index.
    connect(m_search, &QLineEdit::textChanged, this, [this] {
        m_current = -1;
        step(true);
    });
    connect(m_search, &QLineEdit::returnPressed, this, [this] { step(true); });
    connect(previous, &QPushButton::clicked, this, [this] { step(false); });
    connect(next, &QPushButton::clicked, this, [this] { step(true); });
    connect(m_replaceButton, &QPushButton::clicked, this, [this] { replace(false); });
    connect(m_replaceAllButton, &QPushButton::clicked, this, [this] { replace(true); });
    connect(done, &QPushButton::clicked, this, [this] { setFindBarVisible(false, false); });
    view->onFinderAction = [this](int tag) { performFinderAction(tag); };
}

// False too while the window around the bar is hidden, since isVisible depends on the parents as
// well.
bool TranscriptScrollView::isFindBarVisible() const { return m_bar->isVisible(); }

void TranscriptScrollView::performFinderAction(int tag) {
    switch (tag) {
    case kShowReplaceInterface: setFindBarVisible(true, true); break;
    case kNextMatch: step(true); break;
    case kPreviousMatch: step(false); break;
    case kReplaceTag: replace(false); break;
    case kReplaceAllTag: replace(true); break;
    case kReplaceAllInSelectionTag:
        // The box stays ticked afterwards, so a later Replace All keeps to the selection too until
        // it is cleared.
        m_inSelection->setChecked(true);
        replace(true);
        break;
    case kHideFindTag: setFindBarVisible(false, false); break;
    // A tag not named above opens the bar, and keeps the replace row if that is already showing.
    default: setFindBarVisible(true, m_replace->isVisible() && isFindBarVisible()); break;
    }
}

void TranscriptScrollView::setFindBarVisible(bool visible, bool replacing) {
    // Replacing needs somewhere to send the corrections.
    const bool editable = static_cast<bool>(m_view->onCorrectMany);
    // Set before the bar is placed, because barHeight reads whether the replace field is hidden.
    for (QWidget* w : std::initializer_list<QWidget*>{m_replace, m_replaceButton, m_replaceAllButton, m_inSelection})
        w->setVisible(replacing && editable);
    if (visible) {
        m_bar->show();
        setViewportMargins(0, barHeight(), 0, 0);
        placeBar();
        m_search->setFocus(Qt::ShortcutFocusReason);
        m_search->selectAll();
        return;
    }
    // Asked before the bar hides, since hiding a widget takes the focus away from it. The scroll
    // view's own focus widget is asked as well because the application has none while its windows
    // are inactive.
    const bool typingInBar = m_bar->isAncestorOf(focusWidget()) || m_bar->isAncestorOf(QApplication::focusWidget());
    m_bar->hide();
    setViewportMargins(0, 0, 0, 0);
    if (typingInBar && m_view->isVisible()) m_view->setFocus(Qt::OtherFocusReason);
}

// isHidden is the field's own state, where isVisible would also be false under a hidden parent.
// One row takes 34. Two take 2 * 34 - 8 + 4 = 64: the 8 is the top and bottom margin, counted in
// both rows but needed once.
int TranscriptScrollView::barHeight() const {
    return m_replace->isHidden() ? kBarHeight : 2 * kBarHeight - 8 + kRowSpacing;
}

void TranscriptScrollView::placeBar() { m_bar->setGeometry(0, 0, width(), barHeight()); }

void TranscriptScrollView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // The bar lies outside the area that the scroll view arranges, so its width has to follow by
    // hand.
    placeBar();
}

std::vector<TextRange> TranscriptScrollView::matches() const {
    return transcript_find_matches(m_view->model().editing.document.string(), m_search->text());
}

// Selects the next or previous match, wrapping at both ends. The index is applied to a list found
// afresh, and the modulo brings it back into range when matches have gone: index 7 with 3 left
// steps forward to 8 % 3 = 2.
void TranscriptScrollView::step(bool forward) {
    const std::vector<TextRange> matches = this->matches();
    if (matches.empty()) {
        m_count->setText(m_search->text().isEmpty() ? QString() : QStringLiteral("Not found"));
        m_current = -1;
        return;
    }
    const int count = static_cast<int>(matches.size());
    if (m_current < 0) {
        // The first match at or after the caret.
        const int caret = m_view->model().editing.caret;
        // With matches at 5, 20 and 40, a caret at 25 stops the loop at index 2, while a caret at
        // 50 runs off the end and wraps to 0.
        m_current = 0;
        while (m_current < count && matches[static_cast<std::size_t>(m_current)].location < caret) ++m_current;
        if (m_current == count) m_current = 0;
        // Going back takes the match before that one: index 1 for the caret at 25, and from index
        // 0 the last, (0 + 3 - 1) % 3 = 2.
        if (!forward) m_current = (m_current + count - 1) % count;
    } else {
        m_current = (m_current + (forward ? 1 : count - 1)) % count;
    }
    const TextRange match = matches[static_cast<std::size_t>(m_current)];
    m_count->setText(QStringLiteral("%1 of %2").arg(m_current + 1).arg(count));
    m_view->model().select(match.location, match.end(), true, true, true);
}

void TranscriptScrollView::replace(bool all) {
    std::vector<TextRange> matches = this->matches();
    const std::u16string replacement = utf16(m_replace->text());
    if (all) {
        if (m_inSelection->isChecked()) {
            const TextRange selection = m_view->model().editing.selection();
            // Keeps only matches wholly inside the selection: with 10 to 20 selected, one from 15
            // to 20 stays and one from 18 to 22 is dropped.
            std::erase_if(matches, [&](const TextRange& m) {
                return m.location < selection.location || m.end() > selection.end();
            });
        }
    } else {
        const TextRange selection = m_view->model().editing.selection();
        // A single replacement needs the selection to be exactly a match, as step leaves it. Any
        // other selection empties the list and ends in the beep.
        std::erase_if(matches, [&](const TextRange& m) { return !(m == selection); });
    }
    if (matches.empty()) {
        QApplication::beep();
        return;
    }
    m_view->model().replaceMatches(matches, {replacement}, all);
}

}  // namespace tessary::app
