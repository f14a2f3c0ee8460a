#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "TessaryProject/library/library_search_result.hpp"

class QLabel;

namespace tessary::app {

class LibrarySearchIcons;

// The small "Says" or "Shows" tag of a result row: a symbol and a word on a rounded, tinted background.
class LibrarySearchTag : public QWidget {
    Q_OBJECT
public:
    // With `icons` its symbol comes from their cache (none until they are ready); without, it is drawn here.
    explicit LibrarySearchTag(LibrarySearchIcons* icons = nullptr, QWidget* parent = nullptr);

    // "shows" gives "Shows" with a picture symbol; any other kind "Says" with a speech bubble.
    void configure(std::string_view kind);
    // Light text on a white translucent fill in a selected, focused row; secondary text on a faint fill otherwise.
    void updateColors(bool selected);
    [[nodiscard]] bool isSelected() const { return m_selected; }
    [[nodiscard]] QString text() const;
    [[nodiscard]] const QString& symbolName() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateSymbol();

    QPointer<LibrarySearchIcons> m_icons;
    QLabel* m_icon;
    QLabel* m_label;
    QString m_symbol;
    bool m_selected = false;
};

// One row of the library's search results: the sentence with the query's words in semibold (or a picture hit's
// source name), the source and time under it with the kind's tag, and for a picture hit its still.
class LibrarySearchCell : public QWidget {
    Q_OBJECT
public:
    // `icons`: where its tag's symbol comes from (see LibrarySearchTag).
    explicit LibrarySearchCell(LibrarySearchIcons* icons = nullptr, QWidget* parent = nullptr);

    // A spoken sentence; `showsKind` (pictures are searched too) shows the "Says" tag and prefixes the tip.
    void configure(const project::LibrarySearchHit& hit, std::string_view query, bool showsKind);
    // A picture moment: its source's name, times and an empty still until one arrives.
    void configure(const project::LibraryPictureHit& hit, std::string_view query);
    // The still of the hit shown, when it is still this cell's hit and the cell shows a still.
    void setStill(const std::string& resultID, const QImage& image);
    // The sentence as rich text, the words the query highlights in semibold.
    [[nodiscard]] static QString highlightedSentence(std::string_view text, std::string_view query);
    // Follows the row's selection: light texts while the row is selected in the focused table.
    void updateColors(bool emphasized);

    [[nodiscard]] const std::optional<std::string>& resultID() const { return m_resultID; }
    [[nodiscard]] QLabel* sentence() const { return m_sentence; }
    [[nodiscard]] QLabel* detail() const { return m_detail; }
    [[nodiscard]] LibrarySearchTag* kindTag() const { return m_tag; }
    [[nodiscard]] QLabel* still() const { return m_still; }

private:
    QLabel* m_sentence;
    QLabel* m_detail;
    LibrarySearchTag* m_tag;
    QLabel* m_still;
    std::optional<std::string> m_resultID;
};

}  // namespace tessary::app
