// SPDX-License-Identifier: GPL-3.0-or-later
// Linked into bench-only builds of a start-up sequence, unchanged: prints the
// wall clock (seconds since the epoch, like bash's EPOCHREALTIME) once the
// first frame of a window is out, then ends the process.
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

class FirstFrame : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!seen_ && event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->isWindow()) {
            seen_ = true;
            // The backing store is flushed to the screen after the paint
            // events of this pass, so report from the next turn of the loop.
            QMetaObject::invokeMethod(this, &FirstFrame::Report, Qt::QueuedConnection);
        }
        return false;
    }

private:
    static void Report()
    {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::printf("%lld.%06ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
        std::fflush(stdout);
        // Skip teardown: only the way to the first frame is measured.
        _exit(0);
    }

    bool seen_ = false;
};

void Install()
{
    QCoreApplication *application = QCoreApplication::instance();
    // An application-wide filter sees the paint events of every widget.
    application->installEventFilter(new FirstFrame(application));
    // A start-up that never paints must not hang the benchmark.
    QTimer::singleShot(30000, application, [] {
        std::fputs("no frame within 30 s\n", stderr);
        _exit(1);
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Install)
