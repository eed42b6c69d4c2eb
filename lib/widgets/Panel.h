#pragma once

#include <QFrame>

// A panel with a lowered outer bevel and a raised inner one. Its children keep the place
// they were given.
class TPanel : public QFrame {
    Q_OBJECT

public:
    explicit TPanel(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
