#pragma once

#include <memory>
#include <optional>

#include <QImage>
#include <QWidget>

#include "QuorvelUI/calm_tip.hpp"
#include "QuorvelUI/calm_tip_storage.hpp"
#include "QuorvelUI/hover_tracker.hpp"

class QLabel;

namespace tessary::ui {
class Spinner;
}

namespace tessary::app {

// A tile's poster: the source's thumbnail filling a rounded portrait frame, or a placeholder symbol without one.
class LibraryPosterView : public QWidget {
    Q_OBJECT
public:
    explicit LibraryPosterView(QWidget* parent = nullptr);

    [[nodiscard]] const QString& symbolName() const { return m_symbolName; }
    void setSymbolName(const QString& name);
    [[nodiscard]] const std::optional<QImage>& thumbnail() const { return m_thumbnail; }
    void setThumbnail(std::optional<QImage> image);
    // Whether the placeholder symbol shows (exactly while there is no thumbnail).
    [[nodiscard]] bool showsPlaceholder() const { return !m_thumbnail; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbolName = QStringLiteral("film");
    std::optional<QImage> m_thumbnail;
};

// A small dark badge over a poster: an optional symbol or spinner, then a one-line text cut at its end.
class LibraryBadge : public QWidget {
    Q_OBJECT
public:
    explicit LibraryBadge(QWidget* parent = nullptr);

    [[nodiscard]] QString text() const { return m_text; }
    void setText(const QString& text);
    // The symbol in front of the text (none hides it) and its tint.
    void setSymbol(const std::optional<QString>& symbolName, const QColor& tint);
    [[nodiscard]] const std::optional<QString>& symbolName() const { return m_symbol; }
    [[nodiscard]] const QColor& tint() const { return m_tint; }
    void setSpinning(bool spinning);
    [[nodiscard]] bool isSpinning() const;
    [[nodiscard]] QLabel* label() const { return m_label; }
    // The width the badge asks for: the text's own width, the symbol's or spinner's room and the margins.
    [[nodiscard]] int naturalWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutParts();

    QString m_text;
    std::optional<QString> m_symbol;
    QColor m_tint = Qt::white;
    QLabel* m_icon;
    ui::Spinner* m_spinner;
    QLabel* m_label;
};

// One source in the library grid: its poster with a status badge at the top left and a duration badge at the
// bottom right, and its name under the poster. It knows nothing of sources: the pane fills it for each one.
class LibraryTileView : public QWidget, public ui::CalmTipHost {
    Q_OBJECT
public:
    explicit LibraryTileView(QWidget* parent = nullptr);
    ~LibraryTileView() override;

    [[nodiscard]] LibraryPosterView* poster() const { return m_poster; }
    [[nodiscard]] QLabel* name() const { return m_name; }
    [[nodiscard]] LibraryBadge* duration() const { return m_duration; }
    [[nodiscard]] LibraryBadge* status() const { return m_status; }

    [[nodiscard]] bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    [[nodiscard]] bool isEmphasized() const { return m_emphasized; }
    void setEmphasized(bool emphasized);
    [[nodiscard]] bool isHovered() const { return m_hovered; }

    void setNameText(const QString& text);
    [[nodiscard]] const std::optional<QString>& tip() const { return m_tip.text(); }
    void setTip(std::optional<QString> text);
    // Where the name's text itself is drawn, in the tile's coordinates: no wider than the text.
    [[nodiscard]] QRect nameTextFrame() const;

    [[nodiscard]] std::optional<ui::CalmTipContent> calm_tip_content(QPoint point) const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

public:
    // Places the poster, the name and the badges for the tile's size and the badges' texts.
    void layoutParts();

private:
    void setHovered(bool hovered);
    // The name in the label colour while selected, else the secondary one, for the appearance shown now.
    void updateNameColour();

    LibraryPosterView* m_poster;
    QLabel* m_name;
    QString m_nameText;
    LibraryBadge* m_status;
    LibraryBadge* m_duration;
    ui::CalmTipStorage m_tip;
    std::unique_ptr<ui::HoverTracker> m_tracker;
    bool m_selected = false;
    bool m_emphasized = false;
    bool m_hovered = false;
};

}  // namespace tessary::app
