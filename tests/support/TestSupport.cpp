#include "RawPeer.h"

#include "app/Application.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QWidget>

void TypeText(QWidget *widget, const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (ch.unicode() < 128) {
            QTest::keyClick(widget, ch.toLatin1());
            continue;
        }
        // A character outside the BMP is one key press, both of its halves.
        const bool pair = ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const QString typed = text.mid(i, pair ? 2 : 1);
        i += pair ? 1 : 0;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, typed);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, typed);
        QCoreApplication::sendEvent(widget, &press);
        QCoreApplication::sendEvent(widget, &release);
    }
}

void SpinFor(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

// The peer's platform-free part; RawPeer.cpp and RawPeerWindows.cpp hold the sockets.
RawPeer::~RawPeer()
{
    Close();
}

bool RawPeer::Connect(uint16_t port, int receiveBuffer)
{
    return ConnectFrom(nullptr, port, receiveBuffer);
}

template <class Done>
void RawPeer::PumpUntil(Done done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (Pump() && !done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        WaitReadable(2);
    }
    Pump();
}

QByteArray RawPeer::Take()
{
    QByteArray out;
    out.swap(received_);
    return out;
}

QByteArray RawPeer::Read(qsizetype count, int timeoutMs)
{
    PumpUntil([&] { return received_.size() >= count; }, timeoutMs);
    return Take();
}

QByteArray RawPeer::ReadFor(int timeoutMs)
{
    PumpUntil([] { return false; }, timeoutMs);
    return Take();
}

bool RawPeer::WaitClosed(int timeoutMs)
{
    PumpUntil([] { return false; }, timeoutMs);
    return closed_;
}

ReportRecorder::ReportRecorder()
{
    TApplication::SetReporter([this](const QString &title, const QString &text) {
        reports.append({title, text});
    });
}

ReportRecorder::~ReportRecorder()
{
    // A test that stopped early may leave a report on its way: it is taken here, not shown as a
    // box that would hold the next test until the watchdog ends the run.
    if (QCoreApplication::instance())
        QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    TApplication::SetReporter(nullptr);
}

QStringList ReportRecorder::Texts() const
{
    QStringList texts;
    for (const auto &r : reports)
        texts << r.second;
    return texts;
}
