#pragma once

// Test support only: one QGuiApplication for the whole test program (offscreen), as a preparing process has.

#include <QGuiApplication>

namespace tessary::media::testing {

// The process's application, made on first use and never destroyed: destroying it during exit, after Qt's
// thread storage is gone, crashes.
inline QGuiApplication& gui_application() {
    static int argc = 1;
    static char name[] = "tessary_composition_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* application = new QGuiApplication(argc, argv);
    return *application;
}

}  // namespace tessary::media::testing
