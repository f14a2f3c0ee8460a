#pragma once

#include <QWidget>

class QTimer;

namespace tessary::ui {

// A small indeterminate busy indicator: twelve spokes whose brightness turns around the centre. It shows only
// while spinning and takes no keyboard focus; it draws in the secondary text colour of its appearance.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget* parent = nullptr);

    // Shows the spinner and starts turning; stopping hides it again.
    void start();
    void stop();
    [[nodiscard]] bool is_spinning() const;
    // The spoke drawn brightest, 0 to 11; moves on one spoke per tick.
    [[nodiscard]] int phase() const noexcept { return m_phase; }

    QSize sizeHint() const override { return {14, 14}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* m_timer;
    int m_phase = 0;
};

}  // namespace tessary::ui
