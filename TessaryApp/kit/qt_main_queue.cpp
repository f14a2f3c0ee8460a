/*
 * Queues each job on the application object's thread, so posting returns before the job runs, even
 * from that thread.
 */
#include "TessaryApp/kit/qt_main_queue.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

namespace tessary::app {

void post_to_main_thread(std::function<void()> job) {
    QMetaObject::invokeMethod(qApp, std::move(job), Qt::QueuedConnection);
}

void QtMainQueue::post(std::function<void()> job) { post_to_main_thread(std::move(job)); }

}  // namespace tessary::app
