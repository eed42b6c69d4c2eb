/*
 * Keeps a row of sunken labels, one for each entry in widths_. setPanelWidths adds or removes
 * labels at the end until both lists match, and Arrange, run then and at each resize, places them
 * from left to right. Widths must be set before texts, since a text with no label yet is dropped.
 */
#include "StatusBar.h"

#include <QLabel>
#include <QStringList>

TStatusBar::TStatusBar(QWidget *parent)
    : QFrame(parent)
{
}

QString TStatusBar::PanelWidths() const
{
    QStringList parts;
    for (const int w : widths_)
        parts << QString::number(w);
    return parts.join(u',');
}

void TStatusBar::setPanelWidths(const QString &widths)
{
    widths_.clear();
    // Empty pieces are skipped: "100,,50" makes two panels.
    for (const QString &part : widths.split(u',', Qt::SkipEmptyParts))
        widths_ << part.trimmed().toInt();
    while (panels_.size() < widths_.size()) {
        auto *panel = new QLabel(this);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setIndent(2);
        panel->setAccessibleDescription(tr("Status panel %1").arg(panels_.size() + 1));
        panels_ << panel;
    }
    while (panels_.size() > widths_.size())
        delete panels_.takeLast();
    Arrange();
}

QString TStatusBar::PanelTexts() const
{
    QStringList parts;
    for (const QLabel *panel : panels_)
        parts << panel->text();
    return parts.join(u'|');
}

void TStatusBar::setPanelTexts(const QString &texts)
{
    const QStringList parts = texts.split(u'|');
    // Panels beyond the given texts are emptied; texts beyond the panels are ignored.
    for (int i = 0; i < panels_.size(); ++i)
        panels_[i]->setText(i < parts.size() ? parts[i] : QString());
}

QString TStatusBar::PanelText(int index) const
{
    return panels_.at(index)->text();
}

void TStatusBar::SetPanelText(int index, const QString &text)
{
    panels_.at(index)->setText(text);
}

void TStatusBar::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    Arrange();
}

void TStatusBar::Arrange()
{
    const int top = 2;
    const int h = height() - top;
    int left = 0;
    for (int i = 0; i < panels_.size(); ++i) {
        const bool last = i == panels_.size() - 1;
        // With widths 100,50 in a bar 300 wide, the last panel gets max(50, 300 - 100) = 200.
        const int w = last ? qMax(widths_[i], width() - left) : widths_[i];
        panels_[i]->setGeometry(left, top, last ? w : w - 2, h);
        left += w;
    }
}
