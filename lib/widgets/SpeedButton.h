#pragma once

#include "app/Event.h"

#include <QToolButton>

// A flat toolbar button that takes no focus, shows a hand cursor and its own hint, and draws
// a glyph strip: one or two 16 x 16 images side by side (normal, disabled) whose bottom-left
// pixel's colour is transparent.
class TSpeedButton : public QToolButton {
    Q_OBJECT
    Q_PROPERTY(QString hint READ Hint WRITE setHint)
    Q_PROPERTY(QString glyph READ Glyph WRITE setGlyph)
    Q_PROPERTY(int numGlyphs READ NumGlyphs WRITE setNumGlyphs)

public:
    explicit TSpeedButton(QWidget *parent = nullptr);

    QString Hint() const { return toolTip(); }
    void setHint(const QString &hint);
    QString Glyph() const { return glyph_; }
    void setGlyph(const QString &path);
    int NumGlyphs() const { return numGlyphs_; }
    void setNumGlyphs(int count);

    TEvent<> OnClick;

private:
    void UpdateIcon();

    QString glyph_;
    int numGlyphs_ = 1;
};
