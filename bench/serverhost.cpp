// Runs the real Server window, driven through its own widgets as an operator would: type the
// port, press Start, tick chat. Prints "READY <port>" once listening; runs until terminated.
// On its way out it prints the longest gap between the window's one-second ticks and how much
// text its log holds.

#include "ServerUnit1.h"
#include "app/Application.h"
#include "sockets/ServerSocket.h"
#include "log/Memo.h"
#include "widgets/StatusBar.h"
#include "widgets/Timer.h"

#include <QAccessible>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int quitPipe[2];

// The window's own one-second tick, which also updates the status bar's count: the longest gap
// between two of them says how long the window was held at most.
struct TickWatch {
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    int count = 0;

    explicit TickWatch(ServerUnit1::TForm1 &form)
    {
        auto *tick = form.findChild<TTimer *>(QStringLiteral("Timer1"))->findChild<QTimer *>();
        clock.start();
        QObject::connect(tick, &QTimer::timeout, &form, [this] {
            const qint64 now = clock.elapsed();
            longest = qMax(longest, now - last);
            last = now;
            ++count;
        });
    }
};

} // namespace

int main(int argc, char *argv[])
{
    const QString port = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("5000");
    TApplication app(argc, argv);
    // Errors would wait for a click on their box; here they are printed instead.
    TApplication::SetReporter([](const QString &title, const QString &text) {
        fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
    });
    ServerUnit1::TForm1 form;
    if (!getenv("HIDE")) form.show();
    // PRELOAD_LINES=N gives the log a day of a busy hub before the server starts.
    auto *memo = form.findChild<TMemo *>(QStringLiteral("Memo1"));
    if (const char *lines = getenv("PRELOAD_LINES")) {
        const QString line(63, u'x');
        for (int i = 0, n = atoi(lines); i < n; ++i)
            memo->AppendLine(QString::number(i) + line);
        memo->Flush();
    }

    auto *portField = form.findChild<QLineEdit *>(QStringLiteral("Edit1"));
    portField->selectAll();
    QTest::keyClick(portField, Qt::Key_Delete);
    QTest::keyClicks(portField, port);
    QTest::mouseClick(form.findChild<QToolButton *>(QStringLiteral("SpeedButton2")), Qt::LeftButton);
    QTest::mouseClick(form.findChild<QCheckBox *>(QStringLiteral("CheckBox1")), Qt::LeftButton, {},
                      QPoint(5, 8));
    auto *server = form.findChild<TServerSocket *>(QStringLiteral("ServerSocket1"));
    if (!server->Active())
        return 1;
    printf("READY %d\n", server->Socket()->LocalPort());
    fflush(stdout);

    // What the status bar shows, each time it changes, as an operator would read it.
    auto *status = form.findChild<TStatusBar *>(QStringLiteral("StatusBar1"));
    QString shown;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &form, [&] {
        const QString now = status->PanelText(0) + " | " + status->PanelText(1);
        if (now != shown) {
            shown = now;
            printf("STATUS %s\n", qPrintable(now));
            fflush(stdout);
        }
    });
    watch.start(250);

    TickWatch ticks(form);

    // What the window does meanwhile: WINDOW_WORK=copy selects all of it and copies it once a second, WINDOW_WORK=reader asks
    // for its whole text as a screen reader does, once a second.
    QTimer work;
    const QByteArray what = qgetenv("WINDOW_WORK");
    QObject::connect(&work, &QTimer::timeout, &form, [memo, what] {
        if (what == "copy") {
            QTest::keySequence(memo, QKeySequence::SelectAll);
            QTest::keySequence(memo, QKeySequence::Copy);
        } else if (QAccessibleInterface *a = QAccessible::queryAccessibleInterface(memo)) {
            if (QAccessibleTextInterface *text = a->textInterface())
                (void)text->text(0, text->characterCount()).size();
        }
    });
    if (!what.isEmpty())
        work.start(1000);

    // SIGTERM closes the window as the Exit button would.
    if (pipe(quitPipe) == 0) {
        signal(SIGTERM, [](int) { (void)!write(quitPipe[1], "q", 1); });
        auto *notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &form);
        QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form, notifier] {
            notifier->setEnabled(false);
            form.close();
            QCoreApplication::quit(); // a hidden window's close ends nothing
        });
    }
    const int code = app.Run();
    auto *log = form.findChild<TMemo *>(QStringLiteral("Memo1"));
    log->Flush();
    printf("TICKS count=%d longest_gap_ms=%lld\n", ticks.count,
           qMax(ticks.longest, ticks.clock.elapsed() - ticks.last));
    printf("LOG chars=%lld\n", qint64(log->toPlainText().size()));
    // The log's whole text, for a measure of what reached it.
    if (const char *path = getenv("SERVERHOST_LOG")) {
        QFile file(QString::fromLocal8Bit(path));
        if (file.open(QIODevice::WriteOnly))
            file.write(log->toPlainText().toUtf8());
    }
    return code;
}
