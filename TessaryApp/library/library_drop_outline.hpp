#pragma once

#include <QWidget>

namespace tessary::app {

// The outline of a drop over the library pane, 1 pt in from its edges, drawn over the grid, the search row and
// the footer; it never takes the mouse. Hidden until a drop hovers.
class LibraryDropOutline final : public QWidget {
    Q_OBJECT
public:
    explicit LibraryDropOutline(QWidget* pane);

    // Covers the whole pane, above its other parts, while `dropping`; hides otherwise.
    void cover(bool dropping);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tessary::app
