#pragma once

#include "app/HeldLines.h"
#include "app/TextToCome.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

// The hub's log, a line at a time, in the order of its events: the hub's own lines as they are,
// and each line of a chunk under its sender's head, so no peer can write a line that reads as
// the hub's own. A line waiting for its head's name holds back the lines after it, as in the
// window, a second at most. Nothing is kept: what is complete goes out at the end of the turn,
// or at once when much has come.
class TJournal : public QObject {
public:
    using Out = std::function<void(const QByteArray &utf8Lines)>;

    explicit TJournal(Out out, QObject *parent = nullptr);
    ~TJournal() override; // what is complete goes out

    // One of the hub's own lines ("127.0.0.1 connected").
    void Line(const QString &line);
    // A chunk's text: a line for each of its lines, each as head + ">" + line.
    void Chunk(const TTextToCome &head, const QString &text);
    // Lines wait for a name still to come.
    bool Holding() const { return held_.Holding(); }
    void Flush();

    // The lines of a chunk's text as the journal writes them: a line break (CR LF, CR or LF)
    // ends a line, and one at the very end ends the last; other control characters but the tab,
    // and the Unicode line and paragraph separators, are written out as escapes ("\x1b").
    static QStringList ChunkLines(const QString &text);

private:
    void Put(const QString &line);

    Out out_;
    QByteArray pending_;
    THeldLines held_;
};
