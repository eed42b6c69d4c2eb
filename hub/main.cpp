#include "Console.h"
#include "Hub.h"

#include "app/DescriptorReserve.h"
#include "app/Reports.h"
#include "text/Convert.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

namespace {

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
    Console::Prepare();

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
    parser.process(application);
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() > 1) {
        std::fprintf(stderr, "%s\n", qPrintable(parser.helpText()));
        return 2;
    }

    // Later failures (a send that failed) are reported as the window would, on standard error.
    THub hub([](const QByteArray &lines) { Console::Write(lines); });
    try {
        hub.Start(StrToInt(arguments.value(0, QStringLiteral("5000"))), !parser.isSet(noChat));
    } catch (const Exception &e) {
        fail(e.Message());
        return 1;
    }
    Console::OnStop([&hub] {
        hub.Stop([] {
            Console::Stopped();
            QCoreApplication::quit();
        });
    });
    return application.exec();
}
