#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tessary::app {

class PictureModelBinding;

// The compact row at the top of the library's search results that offers the picture model's download, then
// shows its progress, pause, failure and check, and hides once the model is installed. A passive view of the
// picture model controller: it redraws on the controller's change signal and calls it from its two buttons.
class PictureSearchOfferView : public QWidget {
    Q_OBJECT
public:
    explicit PictureSearchOfferView(PictureModelBinding& binding, QWidget* parent = nullptr);

    // Shows the controller's state; hides the row when the controller is gone or offers no model.
    void refresh();

    [[nodiscard]] QLabel* title() const { return m_title; }
    [[nodiscard]] QLabel* detail() const { return m_detail; }
    [[nodiscard]] QProgressBar* progress() const { return m_progress; }
    [[nodiscard]] QPushButton* primary() const { return m_primary; }
    [[nodiscard]] QPushButton* secondary() const { return m_secondary; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void primaryPressed();
    void secondaryPressed();

    QPointer<PictureModelBinding> m_binding;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_detail;
    QProgressBar* m_progress;
    QPushButton* m_primary;
    QPushButton* m_secondary;
};

}  // namespace tessary::app
