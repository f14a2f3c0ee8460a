#include <QApplication>
#include <QPalette>

#include "test-support/qt/test_application.hpp"

namespace tessary::ui {
namespace {

// The widget tests run in the editor's light look.
[[maybe_unused]] const auto* const kEnvironment = test_support::add_application_environment("quorvel_ui_test", [] {
    QPalette light = QApplication::palette();
    light.setColor(QPalette::Window, QColor(0xfb, 0xfb, 0xfb));
    light.setColor(QPalette::WindowText, QColor(0x1c, 0x1c, 0x1c));
    QApplication::setPalette(light);
});

}  // namespace
}  // namespace tessary::ui
