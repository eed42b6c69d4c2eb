#pragma once

#include "Exceptions.h"

#include <QString>
#include <functional>

// The program's one default error report, on Qt Core alone: the program's title, the guard that
// every handler runs under, and the queue of reports. A program with a window shows each report
// as a box (TApplication); one without writes it to standard error.
class TReports {
public:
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

    // A report is being shown (a box runs a loop of its own).
    static bool Reporting();
    // A report's box is on its way to the screen: until it is shown, it may still need
    // descriptors of its own. Any thread may ask.
    static bool ReportOpening();
    static void SetReportOpening(bool opening);

    // Reports raised on the calling thread go to route instead of the report: a thread with no
    // window hands them to the window's, in order with its other events. route must outlive its
    // use; nullptr restores the report.
    using Route = std::function<void(const QString &message)>;
    static void RouteReports(const Route *route);

    // Shows one report and returns when it has been seen: a box, or a line on standard error
    // when none is set.
    using Reporter = std::function<void(const QString &title, const QString &text)>;
    static void SetDefaultReporter(Reporter reporter);
    // Replaces the default report (tests record the reports instead); nullptr restores it.
    static void SetReporter(Reporter reporter);
};
