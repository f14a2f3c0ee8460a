#pragma once

#include <vector>

#include <QScrollArea>

#include "TessaryApp/kit/models/transcript_text.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tessary::app {

class TranscriptView;

// The scroll view around the transcript with its find bar: search, previous and next match, replace, Replace
// All, in selection, and Done. The bar never edits the text: replacements become caption corrections through the
// view. Closing the bar while typing in it puts the keyboard back into the transcript.
class TranscriptScrollView : public QScrollArea {
    Q_OBJECT
public:
    explicit TranscriptScrollView(TranscriptView* view, QWidget* parent = nullptr);

    [[nodiscard]] TranscriptView* transcript() const { return m_view; }
    [[nodiscard]] QWidget* findBar() const { return m_bar; }
    [[nodiscard]] bool isFindBarVisible() const;
    [[nodiscard]] QLineEdit* searchField() const { return m_search; }
    [[nodiscard]] QLineEdit* replaceField() const { return m_replace; }
    // Runs a finder action by the shell's find tag (show, next, previous, replace, Replace All, hide).
    void performFinderAction(int tag);

    // The shell's find tags beyond those of the Find menu.
    static constexpr int kReplaceAllTag = 4;
    static constexpr int kReplaceTag = 5;
    static constexpr int kReplaceAllInSelectionTag = 8;
    static constexpr int kHideFindTag = 11;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setFindBarVisible(bool visible, bool replacing);
    // Each match of the search field's text in the transcript's document, in order.
    [[nodiscard]] std::vector<TextRange> matches() const;
    void step(bool forward);
    void replace(bool all);
    [[nodiscard]] int barHeight() const;
    void placeBar();

    TranscriptView* m_view;
    QWidget* m_bar;
    QLineEdit* m_search;
    QLineEdit* m_replace;
    QLabel* m_count;
    QCheckBox* m_inSelection;
    QPushButton* m_replaceButton;
    QPushButton* m_replaceAllButton;
    int m_current = -1;
};

}  // namespace tessary::app
