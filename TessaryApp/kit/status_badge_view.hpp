#pragma once

#include <functional>
#include <optional>

#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QWidget>

#include "QuorvelUI/calm_text_field.hpp"
#include "QuorvelUI/calm_tip.hpp"
#include "QuorvelUI/calm_tip_storage.hpp"
#include "QuorvelUI/hover_button.hpp"

namespace tessary::ui {
class FloatingSurfaceView;
}  // namespace tessary::ui

namespace tessary::app {

// What a status badge shows beside its text: nothing, an indeterminate spinner, or a progress fraction (0…1).
struct Activity {
    enum class Kind { none, working, fraction };
    Kind kind = Kind::none;
    double value = 0;

    static Activity none() { return {}; }
    static Activity working() { return {Kind::working, 0}; }
    static Activity fraction(double value) { return {Kind::fraction, value}; }
    friend bool operator==(const Activity& a, const Activity& b) {
        return a.kind == b.kind && (a.kind != Kind::fraction || a.value == b.value);
    }
};

class Spinner;

// A floating badge with one short status line, an optional action button and an activity indicator. Only the
// visible button takes clicks: clicks anywhere else on the badge reach what lies below it (the badge passes
// them on, and its button lives beside it in the same parent, kept over it). Hovering shows the status's tip.
class StatusBadgeView : public QWidget, public ui::CalmTipHost {
    Q_OBJECT
public:
    // The badge around `label` and `button`, which it adopts and styles.
    StatusBadgeView(ui::CalmLabel* label, ui::HoverButton* button, QWidget* parent = nullptr);
    ~StatusBadgeView() override;

    [[nodiscard]] Activity activity() const { return m_activity; }
    // Starts or stops the spinner, shows the bar with floor(v × 100) "%" for a fraction (NaN counts as 0,
    // clamped to 0…1); re-setting the same value changes nothing.
    void setActivity(Activity activity);
    // The button's title, in its 11-pt semibold font.
    void setButtonTitle(const QString& title);
    // Hidden when the label is empty, the button hidden and the activity none; shown otherwise.
    void updateVisibility();
    // The size the badge wants within an available width.
    [[nodiscard]] QSize fittingSize(int width) const;

    [[nodiscard]] const std::optional<QString>& tipText() const { return m_tip.text(); }
    void setTipText(std::optional<QString> text) { m_tip.set_text(std::move(text), this); }

    std::optional<ui::CalmTipContent> calm_tip_content(QPoint point) const override;

    // Called when the badge's wanted size or visibility may have changed; its owner lays it out again.
    std::function<void()> onLayoutChange;

    [[nodiscard]] ui::CalmLabel* label() const { return m_label; }
    [[nodiscard]] ui::HoverButton* button() const { return m_button; }
    [[nodiscard]] QProgressBar* bar() const { return m_bar; }
    [[nodiscard]] QLabel* percent() const { return m_percent; }
    [[nodiscard]] bool isSpinning() const;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    [[nodiscard]] int percentWidth() const;
    [[nodiscard]] QSize labelSize(int width) const;
    [[nodiscard]] bool buttonShown() const;
    void layoutContents();
    void placeButton();
    bool forwardClick(QMouseEvent& event);

    ui::FloatingSurfaceView* m_surface;
    QPointer<ui::CalmLabel> m_label;
    QPointer<ui::HoverButton> m_button;
    Spinner* m_spinner;
    QProgressBar* m_bar;
    QLabel* m_percent;
    Activity m_activity;
    ui::CalmTipStorage m_tip;
    mutable std::optional<int> m_percentWidth;
    QRect m_buttonRect;  // in the badge's coordinates
};

}  // namespace tessary::app
