/*
 * Owns the QApplication and makes a modal error box the default way to show a report. While a box
 * is opening, a flag in TReports says so.
 */
#include "Application.h"

#include "DescriptorReserve.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

namespace {

void showBox(const QString &title, const QString &text)
{
    // The box needs descriptors of its own; connections may have taken all the others.
    const bool reserved = DescriptorReserve::Held();
    DescriptorReserve::Release();
    {
        QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
        QTimer exposed;
        QObject::connect(&exposed, &QTimer::timeout, &box, [&] {
            // The window handle is null until the native window exists, so this is polled every 10
            // ms until the box is on screen.
            if (box.windowHandle() && box.windowHandle()->isExposed()) {
                TReports::SetReportOpening(false);
                exposed.stop();
            }
        });
        TReports::SetReportOpening(true);
        exposed.start(10);
        box.exec();
        // Clears the flag also when the box closed before it was ever seen exposed.
        TReports::SetReportOpening(false);
    }
    if (reserved)
        DescriptorReserve::Take();
}

} // namespace

TApplication::TApplication(int &argc, char **argv)
    : qt_(std::make_unique<QApplication>(argc, argv))
{
    DescriptorReserve::RaiseLimit();
    ShowReportsAsBoxes();
}

TApplication::~TApplication() = default;

void TApplication::ShowReportsAsBoxes()
{
    SetDefaultReporter(showBox);
}

int TApplication::Run()
{
    return qt_->exec();
}
