#pragma once

#include <functional>
#include <optional>

#include <QSlider>

#include "QuorvelUI/calm_tip_storage.hpp"

namespace tessary::ui {

// A horizontal slider drawn in the editor's calm style (thin track, accent fill up to the knob, round knob) whose tool
// tip is a calm tip and which reports every value it passes while the knob is dragged.
class CalmSlider : public QSlider, public CalmTipHost {
    Q_OBJECT
public:
    explicit CalmSlider(QWidget* parent = nullptr);
    // A slider from `minimum` to `maximum` at `value` that runs `action` with the final value on release and on
    // keyboard or click changes.
    CalmSlider(int value, int minimum, int maximum, std::function<void(int)> action, QWidget* parent = nullptr);
    ~CalmSlider() override;

    // Called with the slider's value at every drag step.
    std::function<void(int)> on_track;

    [[nodiscard]] const std::optional<QString>& tip() const noexcept { return m_tip.text(); }
    void set_tip(std::optional<QString> tip);

    QSize sizeHint() const override;
    std::optional<CalmTipContent> calm_tip_content(QPoint point) const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The value under `x`, on the track as it is drawn.
    [[nodiscard]] int value_at(qreal x) const;

    CalmTipStorage m_tip;
};

}  // namespace tessary::ui
