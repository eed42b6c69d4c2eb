// The real Server or Client window, driven through its own widgets by commands on standard
// input, for peers outside the program (under Wine: native Linux ones) to talk to. Everything it
// reports goes to standard error, one line each, in UTF-8:
//   "LOG <line>"        every new line of the log
//   "BOX <text>"        a report box that came up (then closed, as with its OK)
//   "LISTENING <port>"  after "start", "CONNECTED"/"DISCONNECTED" as the client's state changes
//   "DONE <command>"    after each command
//   "FONT <family>"     the family the window's text is drawn in, at start; "BOXFONT <family>"
//                       the one a report box's text is drawn in
// Commands, server: "start <port>" (0: the system picks), "stop", "chat" (ticks the box),
// "say <text>" (the operator's line). Client: "connect <address> <port>", "say <text>",
// "disconnect". Both: "quit". It ends when its input closes. With "quiet" after the kind, the
// log is not echoed (for the bench: reading a long log back would cost more than the relay).
#include "ServerUnit1.h"
#include "Unit1.h"
#include "app/Application.h"
#include "sockets/ClientSocket.h"
#include "sockets/ServerSocket.h"
#include "log/Memo.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <thread>

namespace {

void say(const QString &line)
{
    fprintf(stderr, "%s\n", line.toUtf8().constData());
    fflush(stderr);
}

void retype(QLineEdit *edit, const QString &text)
{
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(edit, &press);
        QCoreApplication::sendEvent(edit, &release);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    const bool server = argc > 1 && QByteArray(argv[1]) == "server";
    const bool quiet = argc > 2 && QByteArray(argv[2]) == "quiet";
    TApplication app(argc, argv);
    TApplication::SetTitle(server ? QStringLiteral("Server") : QStringLiteral("Client"));

    std::unique_ptr<QWidget> form;
    if (server)
        form = std::make_unique<ServerUnit1::TForm1>();
    else
        form = std::make_unique<Unit1::TForm1>();
    form->show();
    const auto child = [&](const char *name) { return form->findChild<QWidget *>(QLatin1String(name)); };
    const auto click = [&](const char *name) {
        QTest::mouseClick(qobject_cast<QToolButton *>(child(name)), Qt::LeftButton);
    };
    auto *log = form->findChild<TMemo *>(QStringLiteral("Memo1"));

    const auto run = [&](const QString &command) {
        const QString verb = command.section(u' ', 0, 0);
        const QString rest = command.section(u' ', 1);
        if (verb == u"quit") {
            form->close();
            QCoreApplication::quit();
            return;
        }
        if (server && verb == u"start") {
            retype(qobject_cast<QLineEdit *>(child("Edit1")), rest);
            click("SpeedButton2");
            auto *socket = form->findChild<TServerSocket *>(QStringLiteral("ServerSocket1"));
            if (socket->Active())
                say(QStringLiteral("LISTENING %1").arg(socket->Socket()->LocalPort()));
        } else if (server && verb == u"stop") {
            click("SpeedButton3");
        } else if (server && verb == u"chat") {
            QTest::mouseClick(qobject_cast<QCheckBox *>(child("CheckBox1")), Qt::LeftButton, {},
                              QPoint(5, 8));
        } else if (verb == u"say") {
            auto *line = qobject_cast<QLineEdit *>(child(server ? "Edit2" : "Edit1"));
            retype(line, rest);
            QTest::keyClick(line, Qt::Key_Return);
        } else if (!server && verb == u"connect") {
            retype(qobject_cast<QLineEdit *>(child("Edit2")), rest.section(u' ', 0, 0));
            retype(qobject_cast<QLineEdit *>(child("Edit3")), rest.section(u' ', 1, 1));
            click("SpeedButton3");
        } else if (!server && verb == u"disconnect") {
            click("SpeedButton2");
        }
        say(QStringLiteral("DONE ") + verb);
    };

    // Input is read on a thread of its own; each line runs on the window's thread.
    std::thread([run] {
        char buffer[65536];
        while (fgets(buffer, sizeof buffer, stdin)) {
            QString line = QString::fromUtf8(buffer);
            while (line.endsWith(u'\n') || line.endsWith(u'\r'))
                line.chop(1);
            QMetaObject::invokeMethod(QCoreApplication::instance(), [run, line] { run(line); }, Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    }).detach();

    qsizetype shown = 0;
    bool connected = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, form.get(), [&] {
        if (!quiet) {
            const QStringList lines = log->toPlainText().split(u'\n', Qt::SkipEmptyParts);
            for (; shown < lines.size(); ++shown)
                say(QStringLiteral("LOG ") + lines[shown]);
        }
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box && box->isVisible()) {
                say(QStringLiteral("BOX ") + box->windowTitle() + QStringLiteral(": ") + box->text());
                if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
                    say(QStringLiteral("BOXFONT ") + QFontInfo(label->font()).family());
                box->accept();
            }
        }
        if (!server) {
            auto *socket = form->findChild<TClientSocket *>(QStringLiteral("ClientSocket1"));
            if (socket->Active() != connected) {
                connected = socket->Active();
                say(connected ? QStringLiteral("CONNECTED") : QStringLiteral("DISCONNECTED"));
            }
        }
    });
    watch.start(20);
    say(QStringLiteral("FONT ") + QFontInfo(log->font()).family());
    say(QStringLiteral("READY"));
    return app.Run();
}
