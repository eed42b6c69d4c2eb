// The real Server window on the other machine of the test's LAN, driven through its own widgets
// by commands on standard input: "start" (on a port the system picks; prints "LISTENING <port>"),
// "stop" (prints "STOPPED"), "say <text>" (the operator's line). Prints every new line of its log
// as "LOG <line>"; ends when its input closes.
#include "ServerUnit1.h"
#include "app/Application.h"
#include "sockets/ServerSocket.h"
#include "log/Memo.h"

#include <QLineEdit>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    TApplication app(argc, argv);
    TApplication::SetReporter([](const QString &title, const QString &text) {
        printf("REPORT %s: %s\n", qPrintable(title), qPrintable(text));
        fflush(stdout);
    });
    ServerUnit1::TForm1 form;
    form.show();
    auto *port = form.findChild<QLineEdit *>(QStringLiteral("Edit1"));
    auto *line = form.findChild<QLineEdit *>(QStringLiteral("Edit2"));
    auto *server = form.findChild<TServerSocket *>(QStringLiteral("ServerSocket1"));
    auto *log = form.findChild<TMemo *>(QStringLiteral("Memo1"));
    const auto click = [&](const char *name) {
        QTest::mouseClick(form.findChild<QToolButton *>(QLatin1String(name)), Qt::LeftButton);
    };
    const auto say = [](const QString &text) {
        printf("%s\n", qPrintable(text));
        fflush(stdout);
    };

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &form, [&] {
        char buf[512];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            form.close();
            return;
        }
        pending.append(buf, int(n));
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QString command = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            if (command == "start") {
                port->selectAll();
                QTest::keyClick(port, Qt::Key_Delete);
                QTest::keyClicks(port, "0");
                click("SpeedButton2");
                say(QStringLiteral("LISTENING %1").arg(server->Socket()->LocalPort()));
            } else if (command == "stop") {
                click("SpeedButton3");
                say(QStringLiteral("STOPPED"));
            } else if (command.startsWith("say ")) {
                QTest::keyClicks(line, command.mid(4));
                QTest::keyClick(line, Qt::Key_Return);
            }
        }
    });

    qsizetype shown = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &form, [&] {
        const QStringList lines = log->toPlainText().split(u'\n', Qt::SkipEmptyParts);
        for (; shown < lines.size(); ++shown)
            say("LOG " + lines[shown]);
    });
    watch.start(50);
    return app.Run();
}
