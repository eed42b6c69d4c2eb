#include "HubSystem.h"
#include "Hub.h"

#include "app/DescriptorReserve.h"
#include "app/Reports.h"
#include "text/Convert.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

namespace {

// Journaled since memory was last given back, enough to be worth the trim.
constexpr qint64 kTrimBytes = 4 * 1024 * 1024;

void fail(const QString &message)
{
    std::fprintf(stderr, "%s\n", TReports::ReportText(message).toUtf8().constData());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lanchat-hub"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CHAT_VERSION));
    DescriptorReserve::RaiseLimit();
    HubSystem::Prepare();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A LAN chat hub without a window: relays what every client sends to every client, "
        "announces itself on the LAN, and writes its log to standard output."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption noChat(QStringLiteral("no-chat"),
                                    QStringLiteral("Log what clients send, but relay nothing."));
    parser.addOption(noChat);
    parser.addPositionalArgument(QStringLiteral("port"), QStringLiteral("The port to listen on (5000)."),
                                 QStringLiteral("[port]"));
    // Printed here rather than by the parser, which shows a box where it finds no console.
    if (!parser.parse(QCoreApplication::arguments())) {
        fail(parser.errorText());
        return 2;
    }
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(parser.helpText().toUtf8().constData(), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() > 1) {
        std::fputs(parser.helpText().toUtf8().constData(), stderr);
        return 2;
    }

    // What a flood took is given back within a second or so of its being journaled; an idle
    // hub is not woken for it.
    qint64 journaled = 0;
    QTimer trim;
    trim.setSingleShot(true);
    trim.callOnTimeout([&journaled] {
        journaled = 0;
        HubSystem::GiveBackFreedMemory();
    });
    // Later failures (a send that failed) are reported as the window would, on standard error.
    THub hub([&journaled, &trim](const QByteArray &lines) {
        HubSystem::Write(lines);
        journaled += lines.size();
        if (journaled >= kTrimBytes && !trim.isActive())
            trim.start(1000);
    });
    try {
        hub.Start(StrToInt(arguments.value(0, QStringLiteral("5000"))), !parser.isSet(noChat));
    } catch (const Exception &e) {
        fail(e.Message());
        return 1;
    }
    HubSystem::OnStop([&hub] {
        hub.Stop([] {
            HubSystem::Stopped();
            QCoreApplication::quit();
        });
    });
    return application.exec();
}
