// What a screen reader's questions cost in a long log, beside Qt's plain text box holding the
// same lines: the line, word and attribute run at offsets spread over the text, each asked a few
// times, the median reported. Run by hand: readeranswers [lines] (offscreen is enough).

#include "log/Memo.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double medianMs(const std::function<void()> &ask, int times)
{
    std::vector<double> ms;
    for (int i = 0; i < times; ++i) {
        QElapsedTimer t;
        t.start();
        ask();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void measure(const char *name, QWidget *box, int lines)
{
    QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(box)->textInterface();
    const int count = text->characterCount();
    const int offsets[] = {count / 2, count * 9 / 10, count - 5};
    std::printf("%-15s", name);
    // The first question after the lines came: the log finds where its blocks of lines start.
    std::printf("  first line %8.3f ms", medianMs([&] {
                    int s, e;
                    text->textAtOffset(count - 5, QAccessible::LineBoundary, &s, &e);
                }, 1));
    for (const auto &[what, type] : {std::pair{"line", QAccessible::LineBoundary}, std::pair{"word", QAccessible::WordBoundary}}) {
        double worst = 0;
        for (const int at : offsets)
            worst = std::max(worst, medianMs([&] {
                                 int s, e;
                                 text->textAtOffset(at, type, &s, &e);
                             }, 5));
        std::printf("  %s at %8.3f ms", what, worst);
    }
    double worst = 0;
    for (const int at : offsets)
        worst = std::max(worst, medianMs([&] {
                             int s, e;
                             text->attributes(at, &s, &e);
                         }, 5));
    std::printf("  run %8.3f ms  (%d lines, worst of three offsets, median of five)\n", worst, lines);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int lines = argc > 1 ? std::atoi(argv[1]) : 200000;
    QString all;
    TMemo memo;
    QPlainTextEdit plain;
    for (QWidget *w : {static_cast<QWidget *>(&memo), static_cast<QWidget *>(&plain)})
        w->resize(600, 400);
    for (int i = 0; i < lines; ++i) {
        const QString line = QStringLiteral("user%1> line %2 of the log, some words in it").arg(i % 7).arg(i);
        memo.AppendLine(line);
        all += line;
        if (i + 1 < lines)
            all += u'\n';
    }
    memo.Flush();
    plain.setPlainText(all);
    memo.show();
    plain.show();
    QCoreApplication::processEvents();
    measure("log", &memo, lines);
    measure("QPlainTextEdit", &plain, lines);
    return 0;
}
