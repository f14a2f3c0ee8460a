#pragma once

namespace tessary::app {

// Routes Qt's own messages (qDebug, qWarning and the logging categories of Qt and of our widgets) into the
// application's log: each keeps its category ("default" for an uncategorised one becomes "qt") and its level.
// Call once, before the QApplication is made, so its first warnings are caught too.
void install_qt_log_routing();

}  // namespace tessary::app
