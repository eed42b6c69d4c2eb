#include "LogAccessible.h"

#include "log/LogFrame.h"

#include <QAccessible>
#include <QTextBoundaryFinder>
#include <QWidget>
#include <climits>

namespace {

const char *installedClass = nullptr;

// What ends a word besides a blank, as in Qt's text layouts.
bool isSeparator(QChar c)
{
    return QStringView(u".,?!@#$:;-<>[](){}=/+%&^*'\"`~|\\").contains(c);
}

QAccessibleInterface *make(const QString &className, QObject *object)
{
    if (!installedClass || className != QLatin1String(installedClass) || !object->isWidgetType())
        return nullptr;
    auto *control = object->findChild<TLogControl *>();
    auto *frame = object->findChild<TLogFrame *>();
    return control && frame ? new TLogAccessible(static_cast<QWidget *>(object), control, frame) : nullptr;
}

} // namespace

TLogAccessible::TLogAccessible(QWidget *widget, TLogControl *control, const TLogFrame *frame)
    : QAccessibleWidget(widget, QAccessible::EditableText), control_(control), frame_(frame)
{
}

void TLogAccessible::Install(const char *className)
{
    if (installedClass)
        return;
    installedClass = className;
    QAccessible::installFactory(&make);
}

void TLogAccessible::TellAppended(QObject *widget, qsizetype before, bool afterLine, const QString &text)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleTextInsertEvent inserted(widget, int(before), afterLine ? u'\n' + text : text);
    QAccessible::updateAccessibility(&inserted);
}

void TLogAccessible::TellEdited(QObject *widget, const TLogControl &control, TLogPos from, const QString &removed,
                                const QString &inserted)
{
    if (!QAccessible::isActive() || (removed.isEmpty() && inserted.isEmpty()))
        return;
    QAccessibleTextUpdateEvent updated(widget, int(control.Lines().OffsetOf(from)), removed, inserted);
    QAccessible::updateAccessibility(&updated);
}

void TLogAccessible::TellMoved(QObject *widget, const TLogControl &control, bool caretMoved, bool selectionChanged)
{
    if (!QAccessible::isActive())
        return;
    const TLogLines &lines = control.Lines();
    const int cursor = int(lines.OffsetOf(control.Cursor()));
    if (selectionChanged) {
        QAccessibleTextSelectionEvent selected(widget, int(lines.OffsetOf(control.Anchor())), cursor);
        QAccessible::updateAccessibility(&selected);
    }
    if (caretMoved) {
        QAccessibleTextCursorEvent moved(widget, cursor);
        QAccessible::updateAccessibility(&moved);
    }
}

void *TLogAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State TLogAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = true;
    s.multiLine = true;
    s.selectableText = true;
    return s;
}

void TLogAccessible::selection(int index, int *start, int *end) const
{
    *start = *end = 0;
    if (index == 0 && control_->HasSelection()) {
        *start = Offset(control_->SelectionStart());
        *end = Offset(control_->SelectionEnd());
    }
}

int TLogAccessible::selectionCount() const
{
    return control_->HasSelection() ? 1 : 0;
}

void TLogAccessible::addSelection(int start, int end)
{
    setSelection(0, start, end);
}

void TLogAccessible::removeSelection(int)
{
    control_->MoveCursor(control_->Cursor(), false);
}

void TLogAccessible::setSelection(int, int start, int end)
{
    control_->SetSelection(At(start), At(end));
}

int TLogAccessible::cursorPosition() const
{
    return Offset(control_->Cursor());
}

void TLogAccessible::setCursorPosition(int position)
{
    control_->MoveCursor(At(position), false);
}

QString TLogAccessible::text(int start, int end) const
{
    return control_->Lines().Between(At(start), At(end));
}

int TLogAccessible::characterCount() const
{
    return int(qMin<qsizetype>(control_->Lines().TextLength(), INT_MAX));
}

QRect TLogAccessible::characterRect(int offset) const
{
    // The pixels the character touches.
    const QRect r = frame_->CharacterRect(At(offset)).toAlignedRect();
    return r.isNull() ? r : QRect(frame_->View()->mapToGlobal(r.topLeft()), r.size());
}

int TLogAccessible::offsetAtPoint(const QPoint &point) const
{
    const QPoint at = frame_->View()->mapFromGlobal(point);
    return frame_->View()->rect().contains(at) ? Offset(frame_->Hit(at)) : -1;
}

void TLogAccessible::scrollToSubstring(int start, int)
{
    setCursorPosition(start);
}

// One run a line in the log's one font, as the stock box answers: a screen reader speaks a line
// from the runs that cover it, and an empty run loses it a character. A line break has a run of
// its own; the empty log has none.
QString TLogAccessible::attributes(int offset, int *start, int *end) const
{
    *start = *end = -1;
    const TLogLines &lines = control_->Lines();
    if (offset < 0 || offset > characterCount() || lines.Count() == 0)
        return QString();
    const TLogPos p = At(offset);
    const qsizetype last = lines.Last(p.line);
    const int lineStart = Offset(TLogPos{lines.First(p.line), 0});
    const int lineEnd = Offset(lines.LineEnd(last));
    if (lineStart == lineEnd && last + 1 == lines.Count())
        return QString(); // nothing to speak at the end
    if (offset == lineEnd && last + 1 < lines.Count()) {
        *start = offset;
        *end = offset + 1;
    } else {
        *start = lineStart;
        *end = lineEnd;
    }
    const QFont font = frame_->View()->font();
    const QColor text = frame_->View()->palette().color(QPalette::Text);
    const QColor base = frame_->View()->palette().color(QPalette::Base);
    const auto rgb = [](const QColor &c) { return QStringLiteral("rgb(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue()); };
    return QStringLiteral("background-color:%1;color:%2;font-family:\"%3\";font-size:%4pt;font-style:%5;"
                          "font-weight:%6;text-align:left;")
        .arg(rgb(base), rgb(text), font.family())
        .arg(font.pointSizeF() > 0 ? font.pointSizeF() : qreal(font.pixelSize()))
        .arg(font.italic() ? "italic" : "normal")
        .arg(int(font.weight()));
}

// Each piece is found in the offset's line only: a reader's question costs a line, not the log.
// Of a long line (kept in pieces), the pieces around the offset are read, more only while the
// word or sentence found reaches past them.
std::pair<int, int> TLogAccessible::Around(int offset, QAccessible::TextBoundaryType type) const
{
    const TLogLines &lines = control_->Lines();
    const TLogPos p = At(offset);
    const qsizetype first = lines.First(p.line), last = lines.Last(p.line);
    switch (type) {
    case QAccessible::CharBoundary:
    case QAccessible::WordBoundary:
    case QAccessible::SentenceBoundary:
        for (qsizetype from = qMax(first, p.line - 1), to = qMin(last, p.line + 1);;) {
            QString text;
            for (qsizetype piece = from; piece <= to; ++piece)
                text += lines.Line(piece);
            const int start = Offset(TLogPos{from, 0});
            const auto [a, b] = InLine(text, offset - start, type, to == last && last + 1 < lines.Shown());
            const bool earlier = a == 0 && from > first, later = b == text.size() && to < last;
            if (!earlier && !later)
                return {start + a, start + b};
            // Twice as many pieces each time: a word of megabytes is read a few times, not once a piece.
            const qsizetype more = to - from + 1;
            if (earlier)
                from = qMax(first, from - more);
            if (later)
                to = qMin(last, to + more);
        }
    case QAccessible::LineBoundary: {
        // A row as wrapped in the view.
        const TLogMotion &motion = control_->Motion();
        return {Offset(motion.RowStart(p)), Offset(motion.RowEnd(p))};
    }
    case QAccessible::ParagraphBoundary:
        return {Offset(TLogPos{first, 0}), Offset(lines.LineEnd(last))};
    case QAccessible::NoBoundary:
        break;
    }
    return {0, characterCount()};
}

// The piece around col of a line's text; broken: a line break follows the text.
std::pair<int, int> TLogAccessible::InLine(const QString &line, int col, QAccessible::TextBoundaryType type, bool broken)
{
    const int length = int(line.size());
    switch (type) {
    case QAccessible::CharBoundary: {
        if (col >= length) // the line break, if a line follows
            return {col, broken ? col + 1 : col};
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, line);
        graphemes.setPosition(col);
        const int next = int(graphemes.toNextBoundary());
        return {col, next < 0 ? length : next};
    }
    case QAccessible::WordBoundary: {
        // Words as the stock box and the log's word moves have them: runs of characters between
        // blanks and separators, or runs of separators; a blank after a word belongs to it.
        int from = col;
        if (col > 0 && !(col == length && (line[col - 1].isSpace() || isSeparator(line[col - 1])))) {
            from = col < length ? col + 1 : col;
            while (from > 0 && line[from - 1].isSpace())
                --from;
            const bool separators = from > 0 && isSeparator(line[from - 1]);
            while (from > 0 && !line[from - 1].isSpace() && isSeparator(line[from - 1]) == separators)
                --from;
        }
        int to = from;
        if (to < length && !line[to].isSpace()) {
            const bool separators = isSeparator(line[to]);
            while (to < length && !line[to].isSpace() && isSeparator(line[to]) == separators)
                ++to;
        }
        return {from, to};
    }
    default: { // sentences
        if (length == 0)
            return {0, 0};
        QTextBoundaryFinder sentences(QTextBoundaryFinder::Sentence, line);
        sentences.setPosition(col);
        const int from = sentences.isAtBoundary() && col < length ? col : int(qMax<qsizetype>(0, sentences.toPreviousBoundary()));
        sentences.setPosition(qMin(col, length - 1));
        const int to = int(sentences.toNextBoundary());
        return {from, to < 0 ? length : to};
    }
    }
}

QString TLogAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const
{
    *start = *end = -1;
    if (offset < 0 || offset > characterCount())
        return QString();
    std::tie(*start, *end) = Around(offset, type);
    return text(*start, *end);
}

QString TLogAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const
{
    *start = *end = -1;
    if (offset < 0 || offset > characterCount())
        return QString();
    const int at = Around(offset, type).first;
    if (at == 0)
        return QString();
    // The piece before: the one that holds the character before this piece, or, where that is
    // blank between pieces, the one that ends there.
    std::tie(*start, *end) = Around(at - 1, type);
    if (*end > at || *start >= at) {
        *start = *end = -1;
        return QString();
    }
    return text(*start, *end);
}

QString TLogAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const
{
    *start = *end = -1;
    if (offset < 0 || offset > characterCount())
        return QString();
    const int count = characterCount();
    int next = Around(offset, type).second;
    // Past blanks and the line break after the piece, to where the next one starts; a reader
    // asks for the piece after, not for what lies far ahead.
    for (int i = 0; i < 64 && next < count; ++i) {
        const auto piece = Around(next, type);
        if (piece.first >= next && piece.second > piece.first) {
            std::tie(*start, *end) = piece;
            return text(*start, *end);
        }
        next = qMax(next + 1, piece.second);
    }
    return QString();
}

void TLogAccessible::deleteText(int start, int end)
{
    replaceText(start, end, QString());
}

void TLogAccessible::insertText(int offset, const QString &text)
{
    replaceText(offset, offset, text);
}

void TLogAccessible::replaceText(int start, int end, const QString &text)
{
    const int count = characterCount();
    start = qBound(0, start, count);
    end = qBound(0, end, count);
    control_->Edit(At(qMin(start, end)), At(qMax(start, end)), text);
}
