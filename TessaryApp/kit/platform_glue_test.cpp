// The shell's glue to the desktop: termination signals, the file dialogs' remembered settings, the divider.
#include <atomic>
#include <csignal>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "QuorvelUI/calm_text_field.hpp"
#include "TessaryApp/kit/pane_divider.hpp"
#include "TessaryApp/kit/panel_defaults_guard.hpp"
#include "TessaryApp/kit/qt_log_routing.hpp"
#include "TessaryApp/kit/single_instance.hpp"
#include "TessaryApp/kit/termination_signals.hpp"
#include "TessaryApp/kit/title_header.hpp"
#include "platform/log.hpp"

namespace tessary::app {
namespace {

Q_LOGGING_CATEGORY(testCategory, "tessary.test-routing")

TEST(QtLogRouting, QtMessagesReachTheApplicationLogWithTheirCategoryAndLevel) {
    std::vector<std::tuple<platform::LogLevel, std::string, std::string>> seen;
    const auto record = [&](const platform::LogEntry& entry) {
        seen.emplace_back(entry.level, std::string(entry.category), std::string(entry.message));
    };
    const platform::ScopedLogObserver categorised("tessary.test-routing", record);
    // The message without a category is expected under "qt", so it needs an observer of its own.
    const platform::ScopedLogObserver plain("qt", record);
    install_qt_log_routing();
    qCWarning(testCategory) << "a warning";
    qCInfo(testCategory) << "some news";
    qCritical("plain %d", 7);
    // Gives Qt its default handler back, or the routing would stay in place for later tests in
    // this process.
    qInstallMessageHandler(nullptr);
    using Seen = std::tuple<platform::LogLevel, std::string, std::string>;
    EXPECT_EQ(seen, (std::vector<Seen>{{platform::LogLevel::warning, "tessary.test-routing", "a warning"},
                                       {platform::LogLevel::info, "tessary.test-routing", "some news"},
                                       {platform::LogLevel::error, "qt", "plain 7"}}));
}

TEST(TerminationSignals, SigtermReachesTheMainThread) {
    int calls = 0;
    // Must come before the raise: with the default action SIGTERM would end the whole test
    // process.
    install_termination_signals([&] { ++calls; });
    // raise returns only after the handler has run on this thread. The loop then allows up to ten
    // turns, in case unrelated events are delivered first.
    std::raise(SIGTERM);
    // The byte is already in the pipe, so this returns at once with the notifier's event.
    for (int turn = 0; turn < 10 && calls == 0; ++turn) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(calls, 1);
}

TEST(SingleInstance, ALaterLaunchHandsItsFilesToTheRunningProgram) {
    QTemporaryDir folder;
    const QString path = folder.filePath("tessary-test.socket");
    EXPECT_FALSE(SingleInstance::handOff(path, {"a.mov"}));  // nobody listening: this launch runs itself

    SingleInstance running;
    QStringList received;
    ASSERT_TRUE(running.listen(path, [&](const QStringList& paths) { received = paths; }));
    std::atomic<bool> handed = false;
    std::atomic<bool> done = false;
    // The second thread plays the later launch while this one keeps its event loop turning for the
    // listener. done is set after handed, so once the loop ends handed holds its final value.
    std::jthread later([&] {
        handed = SingleInstance::handOff(path, {"/videos/a.mov", "/projects/Talk.tessary"});
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(handed);
    EXPECT_EQ(received, (QStringList{"/videos/a.mov", "/projects/Talk.tessary"}));
}

TEST(PanelDefaultsGuard, PutsBackOnlyTheDialogKeys) {
    QTemporaryDir folder;
    const QString file = folder.filePath("QtProject.conf");
    {
        // The inner scope matters: the QSettings destructor writes the values to the file, so they
        // are there when the guard takes its snapshot.
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue("FileDialog/lastVisited", "file:///home/a/Videos");
        settings.setValue("Other/kept", 1);
    }
    PanelDefaultsGuard guard(std::make_unique<QSettings>(file, QSettings::IniFormat));
    {
        // Plays the part of a dialog: it changes one dialog key and adds another. The third write
        // lies outside the prefix and must survive the restore.
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue("FileDialog/lastVisited", "file:///tmp");
        settings.setValue("FileDialog/history", QStringList{"file:///tmp"});
        settings.setValue("Other/kept", 2);
    }
    // Sorted order puts history before lastVisited, though they were written the other way round.
    EXPECT_EQ(guard.restore(), (QStringList{"FileDialog/history", "FileDialog/lastVisited"}));
    // The first call made the store equal to the snapshot, so a second one finds nothing to
    // change.
    EXPECT_TRUE(guard.restore().isEmpty());
    QSettings settings(file, QSettings::IniFormat);
    EXPECT_EQ(settings.value("FileDialog/lastVisited").toString(), "file:///home/a/Videos");
    EXPECT_FALSE(settings.contains("FileDialog/history"));
    // Still the later value 2, not the 1 from before the guard, because only keys under the prefix
    // are compared.
    EXPECT_EQ(settings.value("Other/kept").toInt(), 2);
}

TEST(PaneDivider, ReportsDragsInItsParentsCoordinates) {
    QWidget parent;
    parent.resize(800, 400);
    auto* divider = new PaneDivider(&parent);
    divider->setGeometry(400, 0, 9, 400);
    std::vector<double> moves;
    divider->onMove = [&](double x) { moves.push_back(x); };
    QTest::mousePress(divider, Qt::LeftButton, {}, QPoint(4, 10));
    // The pointer is left of the divider, as in a drag that has run ahead of it: local x -96 plus
    // the divider's own 400 gives 304 in the parent.
    QMouseEvent drag(QEvent::MouseMove, QPointF(-96, 10), QPointF(-96, 10), QPointF(-96, 10), Qt::NoButton,
                     Qt::LeftButton, {});
    QCoreApplication::sendEvent(divider, &drag);
    // onMove only records here, so the divider is still at 400 with its centre at 404, and the key
    // reports 434 whatever the drag asked for.
    QTest::keyClick(divider, Qt::Key_Right);
    EXPECT_EQ(moves, (std::vector<double>{304, 404 + PaneDivider::kStep}));
}

TEST(TitleHeader, ATruncatedTitleShowsWhollyInItsTip) {
    TitleHeader header;
    // The fixed width makes the two cases differ: the short title fits and keeps the usual tip,
    // while the long one is cut and becomes the tip itself.
    header.resize(220, 36);
    header.titleField()->setText("Short");
    EXPECT_EQ(header.titleField()->tip(), "Rename project");
    const QString long_title = "An interview about the long history of the river and its bridges, part two";
    header.titleField()->setText(long_title);
    EXPECT_EQ(header.titleField()->tip(), long_title);
}

}  // namespace
}  // namespace tessary::app
