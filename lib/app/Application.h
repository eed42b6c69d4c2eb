#pragma once

#include "Exceptions.h"

#include <QString>
#include <functional>
#include <memory>

class QApplication;

// The application object: the program's title, the event loop, and the one default error report.
class TApplication {
public:
    TApplication(int &argc, char **argv);
    ~TApplication();

    int Run();

    // "/usr/bin/SERVER.bin" -> "Server": file name, cut at its first dot, rest in lower case.
    static QString TitleFromPath(const QString &path);
    static QString Title();
    static void SetTitle(const QString &title);

    // The message as the report shows it: a full stop is added after a last character above ".".
    static QString ReportText(const QString &message);

    // Runs one handler; whatever it throws goes to the default report and stops there.
    template <class F>
    static void Guard(F &&handler) noexcept
    {
        try {
            handler();
        } catch (const Exception &e) {
            HandleException(e.Message());
        } catch (const std::exception &e) {
            HandleException(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            HandleException(QStringLiteral("Unknown error"));
        }
    }

    // Queues one report. Reports are shown one at a time, in order, from the event loop,
    // never from inside the handler that failed.
    static void HandleException(const QString &message);

    // A report is being shown (its box runs a loop of its own).
    static bool Reporting();
    // A report's box is on its way to the screen: until it is shown, it may still need
    // descriptors of its own. Any thread may ask.
    static bool ReportOpening();

    // Reports raised on the calling thread go to route instead of the boxes: a thread with no
    // window hands them to the window's, in order with its other events. route must outlive its
    // use; nullptr restores the boxes.
    using Route = std::function<void(const QString &message)>;
    static void RouteReports(const Route *route);

    // Replaces the message box (tests record the reports instead); nullptr restores the box.
    using Reporter = std::function<void(const QString &title, const QString &text)>;
    static void SetReporter(Reporter reporter);

private:
    std::unique_ptr<QApplication> qt_;
};
