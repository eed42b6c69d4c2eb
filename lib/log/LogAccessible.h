#pragma once

#include "log/LogControl.h"

#include <QAccessibleWidget>
#include <utility>

class TLogFrame;

// What a screen reader is told of the log and what it may ask: its text, cursor and selection, as
// offsets into the whole text (lines joined by LF), read through the log's controller, its text
// and its view; characters, words, rows and lines around an offset from that line alone; and
// edits, made through the controller as typing is.
class TLogAccessible : public QAccessibleWidget,
                       public QAccessibleTextInterface,
                       public QAccessibleEditableTextInterface {
public:
    TLogAccessible(QWidget *widget, TLogControl *control, const TLogFrame *frame);

    // Makes Qt ask this interface for every widget of the class named, which has a TLogControl
    // and a TLogFrame among its children.
    static void Install(const char *className);
    // What a widget with a controller tells a screen reader.
    static void TellAppended(QObject *widget, qsizetype before, bool afterLine, const QString &text);
    static void TellEdited(QObject *widget, const TLogControl &control, TLogPos from, const QString &removed,
                           const QString &inserted);
    static void TellMoved(QObject *widget, const TLogControl &control, bool caretMoved, bool selectionChanged);

    void *interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;

    void selection(int index, int *start, int *end) const override;
    int selectionCount() const override;
    void addSelection(int start, int end) override;
    void removeSelection(int) override;
    void setSelection(int, int start, int end) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int start, int end) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int start, int) override;
    QString attributes(int offset, int *start, int *end) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override;

    void deleteText(int start, int end) override;
    void insertText(int offset, const QString &text) override;
    void replaceText(int start, int end, const QString &text) override;

private:
    // The piece of the text of a kind around a place: [start, end) as offsets.
    std::pair<int, int> Around(int offset, QAccessible::TextBoundaryType type) const;
    static std::pair<int, int> InLine(const QString &line, int col, QAccessible::TextBoundaryType type, bool broken);

    int Offset(TLogPos p) const { return int(control_->Lines().OffsetOf(p)); }
    TLogPos At(int offset) const { return control_->Lines().PosAt(offset); }

    TLogControl *control_;
    const TLogFrame *frame_;
};
