#pragma once

#include <QFrame>
#include <QList>

class QLabel;

// A status bar of panels addressed by index; each panel has its width, and the last one
// reaches the right edge.
class TStatusBar : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QString panelWidths READ PanelWidths WRITE setPanelWidths)
    Q_PROPERTY(QString panelTexts READ PanelTexts WRITE setPanelTexts)

public:
    explicit TStatusBar(QWidget *parent = nullptr);

    // "100,50": one width a panel.
    QString PanelWidths() const;
    void setPanelWidths(const QString &widths);
    // Starting texts, "|" between panels.
    QString PanelTexts() const;
    void setPanelTexts(const QString &texts);

    int PanelCount() const { return int(panels_.size()); }
    QString PanelText(int index) const;
    void SetPanelText(int index, const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void Arrange();

    QList<int> widths_;
    QList<QLabel *> panels_;
};
