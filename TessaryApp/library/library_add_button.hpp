#pragma once

#include <functional>

#include <QToolButton>

namespace tessary::app {

// The library pane's "+": a click adds media; its arrow, or a right click, offers the 360° variant too. Both
// work only while media may be added.
class LibraryAddButton final : public QToolButton {
    Q_OBJECT
public:
    explicit LibraryAddButton(QWidget* parent);

    // Enables or disables the button and its menu's entries together.
    void setAvailable(bool available);

    std::function<void()> onAdd;
    std::function<void()> onAdd360;
};

}  // namespace tessary::app
