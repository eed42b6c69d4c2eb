#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QPair>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

// A raw TCP peer on 127.0.0.1, as a terminal tool would be. Every wait keeps the event loop
// turning, so the windows under test go on working, and is bounded in time.
class RawPeer {
public:
    RawPeer() = default;
    explicit RawPeer(qintptr fd) : fd_(fd) {}
    RawPeer(const RawPeer &) = delete;
    RawPeer &operator=(const RawPeer &) = delete;
    RawPeer(RawPeer &&other) noexcept : fd_(other.fd_), received_(other.received_) { other.fd_ = -1; }
    RawPeer &operator=(RawPeer &&other) noexcept
    {
        if (this != &other) {
            Close();
            fd_ = std::exchange(other.fd_, -1);
            received_ = std::move(other.received_);
            closed_ = other.closed_;
        }
        return *this;
    }
    ~RawPeer();

    // receiveBuffer > 0 shrinks the socket's buffer before connecting (a peer that never reads).
    bool Connect(uint16_t port, int receiveBuffer = 0);
    // Connects from another loopback address (127.0.0.x), as a peer elsewhere on a LAN would.
    bool ConnectFrom(const char *source, uint16_t port, int receiveBuffer = 0);
    // Starts connecting without waiting; false when it failed at once.
    bool StartConnect(uint16_t port);
    // The connection started by StartConnect is established (false while pending or failed).
    bool Established() const;
    bool Send(const QByteArray &bytes);
    // Waits until at least count bytes have arrived since the last Take, then returns them all.
    QByteArray Read(qsizetype count, int timeoutMs = 5000);
    // Waits for timeoutMs and returns what arrived meanwhile.
    QByteArray ReadFor(int timeoutMs);
    // Waits until the server closes the connection; what arrived before stays readable.
    bool WaitClosed(int timeoutMs = 5000);
    void Reset(); // closes with RST
    void ShutdownSending(); // sends FIN, still reads
    void Close();
    qintptr Fd() const { return fd_; }

private:
    bool Pump(); // false once the peer has closed
    void WaitReadable(int ms);
    // Pumps, the event loop turning, until done() holds, the peer closes or time runs out.
    template <class Done>
    void PumpUntil(Done done, int timeoutMs);
    QByteArray Take();
    qintptr fd_ = -1;
    QByteArray received_;
    bool closed_ = false;
};

// Sends total bytes of one letter on a blocking fd from a thread of its own, as fast as the
// other end takes them, while this thread's event loop goes on. Given a hold, it stops once it
// has sent that many until Release(), so a test can act at a known point of a flood however fast
// the machine. Gives up after 60 s; on destruction it is released, the socket is shut down,
// which wakes a blocked send, and the thread is joined.
class RawFlood {
public:
    RawFlood(qintptr fd, qint64 total, char letter, qint64 holdAt = -1);
    ~RawFlood();
    RawFlood(const RawFlood &) = delete;
    RawFlood &operator=(const RawFlood &) = delete;
    qint64 Sent() const { return sent_; }
    void Release()
    {
        std::lock_guard<std::mutex> lock(holding_);
        released_ = true;
        release_.notify_all();
    }

private:
    // The most the next send may take: up to the hold, where it first waits to be released.
    qint64 NextSize(qint64 block, qint64 total, const QDeadlineTimer &bound)
    {
        if (sent_ == holdAt_) {
            std::unique_lock<std::mutex> lock(holding_);
            release_.wait_for(lock, std::chrono::milliseconds(bound.remainingTime()), [this] { return released_; });
        }
        return qMin(block, (sent_ < holdAt_ ? holdAt_ : total) - sent_);
    }

    qintptr fd_;
    qint64 holdAt_;
    std::atomic<qint64> sent_{0};
    std::mutex holding_;
    std::condition_variable release_;
    bool released_ = false;
    std::thread thread_;
};

// A listening socket on 127.0.0.1 at a port the system picks, for the client's tests.
class RawListener {
public:
    explicit RawListener(const char *address = "127.0.0.1");
    ~RawListener();
    uint16_t Port() const { return port_; }
    // Waits for the next connection, the event loop turning meanwhile.
    RawPeer Accept(int timeoutMs = 5000);
    void Close();

private:
    qintptr fd_ = -1;
    uint16_t port_ = 0;
};

// Records the application's error reports in place of message boxes, for one test.
class ReportRecorder {
public:
    ReportRecorder();
    ~ReportRecorder();
    QList<QPair<QString, QString>> reports; // title, text
    QStringList Texts() const;
};

// The local and the peer port of a connected socket.
uint16_t LocalPortOf(qintptr fd);
uint16_t PeerPortOf(qintptr fd);
// What a socket's own counters say is waiting: received and not yet read; sent and not yet
// taken by the peer (-1 where the system cannot tell, as Windows cannot).
int IncomingBytes(qintptr fd);
int OutgoingBytes(qintptr fd);
// Sets the size of a socket's send buffer in the system.
void SetSendBuffer(qintptr fd, int bytes);
// Waits until the socket reports an error or a hang-up (a peer's reset), for ms at most.
bool WaitHungUp(qintptr fd, int ms);

// Waits, the event loop turning, until ms have passed.
void SpinFor(int ms);

class QWidget;
// Types text into a widget key by key, as a keyboard would, Cyrillic included.
void TypeText(QWidget *widget, const QString &text);
