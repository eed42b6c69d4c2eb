/*
 * Presents the log to assistive technology as one editable text of several lines, through Qt's
 * accessibility interfaces. Install registers make as a factory, which builds the object for a
 * widget of the installed class; queries then arrive with integer offsets, which At and Offset
 * translate to and from log positions. The Tell functions work the other way, sending events for
 * appended text, edits and cursor moves.
 */
#include "LogAccessible.h"

#include "widgets/LogFrame.h"

#include <QAccessible>
#include <QWidget>
#include <climits>

namespace {

const char *installedClass = nullptr;

QAccessibleInterface *make(const QString &className, QObject *object)
{
    // A null result leaves the object to Qt's other factories; the type check also makes the cast
    // to QWidget below valid.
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
    // The first call wins and later names are ignored. The pointer is kept, not the characters, so
    // className must stay valid afterwards.
    if (installedClass)
        return;
    installedClass = className;
    QAccessible::installFactory(&make);
}

void TLogAccessible::TellAppended(QObject *widget, qsizetype before, bool afterLine, const QString &text)
{
    if (!QAccessible::isActive())
        return;
    // The line break before a new line counts as inserted text: "hi" after 10 characters is
    // reported as "\nhi" at offset 10.
    QAccessibleTextInsertEvent inserted(widget, int(before), afterLine ? u'\n' + text : text);
    QAccessible::updateAccessibility(&inserted);
}

void TLogAccessible::TellEdited(QObject *widget, const TLogControl &control, TLogPos from, const QString &removed,
                                const QString &inserted)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleTextUpdateEvent updated(widget, int(control.Lines().OffsetOf(from)), removed, inserted);
    QAccessible::updateAccessibility(&updated);
}

void TLogAccessible::TellMoved(QObject *widget, const TLogControl &control, bool selectionChanged)
{
    if (!QAccessible::isActive())
        return;
    const TLogLines &lines = control.Lines();
    // A changed selection is told in addition to the cursor's position, not instead of it.
    if (selectionChanged) {
        QAccessibleTextSelectionEvent selected(widget, int(lines.OffsetOf(control.SelectionStart())),
                                               int(lines.OffsetOf(control.SelectionEnd())));
        QAccessible::updateAccessibility(&selected);
    }
    QAccessibleTextCursorEvent moved(widget, int(lines.OffsetOf(control.Cursor())));
    QAccessible::updateAccessibility(&moved);
}

void *TLogAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The pointer leaves as void*, so it must first be cast to the exact base the caller will read
    // it as.
    return type == QAccessible::TextInterface ? static_cast<QAccessibleTextInterface *>(this)
                                              : QAccessibleWidget::interface_cast(type);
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
    // There is at most one selection, so any other index gets the empty range 0 to 0.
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
    // Done by moving the cursor to where it already stands, so its position is kept.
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
    // The interface counts in int, so a longer log is reported as INT_MAX characters.
    return int(qMin<qsizetype>(control_->Lines().TextLength(), INT_MAX));
}

QRect TLogAccessible::characterRect(int offset) const
{
    const QRect r = frame_->CharacterRect(At(offset));
    // Qt expects screen coordinates. A null rectangle is passed on as it is, since mapping it
    // would give it a position.
    return r.isNull() ? r : QRect(frame_->View()->mapToGlobal(r.topLeft()), r.size());
}

int TLogAccessible::offsetAtPoint(const QPoint &point) const
{
    const QPoint at = frame_->View()->mapFromGlobal(point);
    // A point outside the view has no character and gives -1.
    return frame_->View()->rect().contains(at) ? Offset(frame_->Hit(at)) : -1;
}

void TLogAccessible::scrollToSubstring(int start, int)
{
    // Scrolls by moving the cursor to start; the end of the range is not used.
    setCursorPosition(start);
}

QString TLogAccessible::attributes(int offset, int *start, int *end) const
{
    *start = *end = offset;
    // No attributes are reported, and the run they cover is empty.
    return QString();
}
