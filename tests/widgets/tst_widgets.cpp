#include "widgets/Edit.h"
#include "widgets/Memo.h"
#include "widgets/SpeedButton.h"
#include "widgets/StatusBar.h"

#include <QLabel>
#include <QScrollBar>
#include <QTextBlock>
#include <QtTest>

namespace {

struct KeyLog {
    QList<QChar> keys;
    bool discard = false;
    void KeyPress(QChar &key)
    {
        keys << key;
        if (discard)
            key = QChar();
    }
};

} // namespace

class TestWidgets : public QObject {
    Q_OBJECT

private slots:
    void editSeesTypedCharacters_data();
    void editSeesTypedCharacters();
    void editDiscardsWhatTheHandlerZeroes();
    void memoBreaksLinesAtEveryLineBreak_data();
    void memoBreaksLinesAtEveryLineBreak();
    void memoShowsTheEndOfAStream();
    void statusBarPanels();
    void speedButtonGlyphStrip();
};

void TestWidgets::editSeesTypedCharacters_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("typed"); // empty: not a key press
    QTest::newRow("digit") << int(Qt::Key_5) << 0 << "5";
    QTest::newRow("enter") << int(Qt::Key_Return) << 0 << "\r";
    QTest::newRow("backspace") << int(Qt::Key_Backspace) << 0 << "\b";
    QTest::newRow("ctrl+v") << int(Qt::Key_V) << int(Qt::ControlModifier) << "\x16";
    QTest::newRow("delete") << int(Qt::Key_Delete) << 0 << "";
    QTest::newRow("left arrow") << int(Qt::Key_Left) << 0 << "";
}

void TestWidgets::editSeesTypedCharacters()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, typed);
    TEdit edit;
    KeyLog log;
    edit.OnKeyPress.Bind(&log, &KeyLog::KeyPress);
    QTest::keyClick(&edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(QString(log.keys.isEmpty() ? QString() : QString(log.keys[0])), typed);
}

void TestWidgets::editDiscardsWhatTheHandlerZeroes()
{
    TEdit edit;
    edit.setText("12");
    KeyLog log;
    log.discard = true;
    edit.OnKeyPress.Bind(&log, &KeyLog::KeyPress);
    QTest::keyClicks(&edit, "ab");
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QCOMPARE(edit.text(), QStringLiteral("12"));
    QTest::keyClick(&edit, Qt::Key_Home);
    QTest::keyClick(&edit, Qt::Key_Delete);
    QCOMPARE(edit.text(), QStringLiteral("2"));
}

void TestWidgets::memoBreaksLinesAtEveryLineBreak_data()
{
    QTest::addColumn<QStringList>("appended");
    QTest::addColumn<QString>("text");
    QTest::newRow("two lines") << QStringList({"a", "b"}) << "a\nb";
    QTest::newRow("crlf inside") << QStringList({"x>one\r\ntwo"}) << "x>one\ntwo";
    QTest::newRow("cr alone") << QStringList({"one\rtwo"}) << "one\ntwo";
    QTest::newRow("lf alone") << QStringList({"one\ntwo"}) << "one\ntwo";
    QTest::newRow("trailing crlf") << QStringList({"hi\r\n", "next"}) << "hi\n\nnext";
    QTest::newRow("empty line") << QStringList({"", "b"}) << "\nb";
    QTest::newRow("cr lf at the end") << QStringList({"a\r"}) << "a\n";
    QTest::newRow("long line shown as several")
        << QStringList({QString(4096 * 2 + 5, u'x'), "end"})
        << QString(4096, u'x') + "\n" + QString(4096, u'x') + "\nxxxxx\nend";
    QTest::newRow("break restarts the count")
        << QStringList({QString(4000, u'x') + "\r\n" + QString(4096, u'y')})
        << QString(4000, u'x') + "\n" + QString(4096, u'y');
}

void TestWidgets::memoBreaksLinesAtEveryLineBreak()
{
    QFETCH(QStringList, appended);
    QFETCH(QString, text);
    TMemo memo;
    for (const QString &line : appended)
        memo.AppendLine(line);
    QVERIFY(memo.toPlainText().isEmpty()); // in the document from the next turn
    QTRY_COMPARE(memo.toPlainText(), text);
    memo.AppendLine("last");
    memo.Flush();
    QCOMPARE(memo.toPlainText(), text + "\nlast");
}

void TestWidgets::memoShowsTheEndOfAStream()
{
    TMemo memo;
    memo.resize(307, 268);
    memo.show();
    QStringList lines;
    for (int i = 0; i < 3000; ++i) {
        lines << QStringLiteral("line %1").arg(i);
        memo.AppendLine(lines.last());
        if (i % 100 == 0)
            QCoreApplication::processEvents(); // a stream, many turns long
    }
    QTRY_COMPARE(memo.toPlainText(), lines.join(u'\n'));
    // Once the stream stops, the box is painted again, scrolled to its last line.
    QTRY_VERIFY(memo.updatesEnabled());
    QScrollBar *bar = memo.verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());
    QCOMPARE(memo.cursorForPosition(QPoint(5, memo.viewport()->height() - 8)).block().text(),
             lines.last());
}

void TestWidgets::statusBarPanels()
{
    TStatusBar bar;
    bar.setPanelWidths("100,50");
    bar.resize(307, 19);
    bar.show();
    QCOMPARE(bar.PanelCount(), 2);
    bar.SetPanelText(1, "Connections: 3");
    QCOMPARE(bar.PanelText(0), QString());
    QCOMPARE(bar.PanelText(1), QStringLiteral("Connections: 3"));
    const auto panels = bar.findChildren<QLabel *>();
    QCOMPARE(panels[1]->geometry().left(), 100);
    QCOMPARE(panels[1]->geometry().right(), 306); // the last one reaches the right edge
    bar.resize(500, 19);
    QCOMPARE(panels[1]->geometry().right(), 499);
}

void TestWidgets::speedButtonGlyphStrip()
{
    QTemporaryDir dir;
    // Two 2 x 2 images: red / blue over an olive bottom-left pixel, which must come out transparent.
    QImage strip(4, 2, QImage::Format_RGB32);
    strip.fill(qRgb(255, 0, 0));
    strip.setPixel(2, 0, qRgb(0, 0, 255));
    strip.setPixel(3, 0, qRgb(0, 0, 255));
    strip.setPixel(2, 1, qRgb(0, 0, 255));
    strip.setPixel(3, 1, qRgb(0, 0, 255));
    strip.setPixel(0, 1, qRgb(128, 128, 0));
    strip.setPixel(2, 1, qRgb(128, 128, 0));
    const QString path = dir.filePath("g.png");
    QVERIFY(strip.save(path));

    TSpeedButton button;
    button.setNumGlyphs(2);
    button.setGlyph(path);
    button.setHint("Выход");
    QCOMPARE(button.toolTip(), QStringLiteral("Выход"));
    QCOMPARE(button.focusPolicy(), Qt::NoFocus);
    QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
    const QImage normal = button.icon().pixmap(QSize(2, 2), QIcon::Normal).toImage();
    const QImage disabled = button.icon().pixmap(QSize(2, 2), QIcon::Disabled).toImage();
    QCOMPARE(qAlpha(normal.pixel(0, 1)), 0);
    QCOMPARE(normal.pixel(0, 0), qRgb(255, 0, 0));
    QCOMPARE(qAlpha(disabled.pixel(0, 1)), 0);
    QCOMPARE(disabled.pixel(1, 0), qRgb(0, 0, 255));

    // On a screen scaled by 2, every pixel of the art is a sharp 2 x 2 block.
    const QImage sharp = button.icon().pixmap(QSize(2, 2), 2.0, QIcon::Normal).toImage();
    QCOMPARE(sharp.size(), QSize(4, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            QCOMPARE(sharp.pixel(x, y), normal.pixel(x / 2, y / 2));
}

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
