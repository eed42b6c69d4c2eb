#pragma once

#include <QString>
#include <exception>

// Every failure a handler can meet is one of these; the application's guard shows its message.
class Exception : public std::exception {
public:
    explicit Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    const QString &Message() const { return message_; }
    const char *what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

class EConvertError : public Exception {
    using Exception::Exception;
};

class ESocketError : public Exception {
    using Exception::Exception;
};
