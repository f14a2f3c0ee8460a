#pragma once

#include <QString>
#include <QWidget>

namespace tessary::ui {

// Draws a shortcut as key caps: "Ctrl+Shift+S" as three small rounded caps, "Space" as one. Each cap is at least
// 18 px wide, in an 11 px medium font, on the editor's subtle fill with a separator outline.
class KeycapView : public QWidget {
    Q_OBJECT
public:
    explicit KeycapView(QWidget* parent = nullptr);

    [[nodiscard]] const QString& text() const noexcept { return m_text; }
    void set_text(const QString& text);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

}  // namespace tessary::ui
