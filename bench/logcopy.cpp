// Select-all and copy of a long log: our TMemo beside a QPlainTextEdit holding the same lines, of
// the same size and font, each shown on the platform it is run on.
//
//   logcopy [--reps=N] [--lines=N]      runs one fresh process per widget and repetition, the two
//                                       widgets taking turns, and prints medians and ratios
//   logcopy --one=memo|plain --lines=N  one measurement, one line of key=value figures
//
// A fresh process per measurement keeps each widget's memory its own and the clipboard empty.
#include "log/Memo.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

long StatusKib(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Lines as a chat shows them: sender, then 40-60 characters of text.
QString Line(int i)
{
    static const char *const words[] = {"hello", "the build is green", "lunch at noon?", "ok",
                                        "see the log above", "restarting the server now"};
    return QStringLiteral("127.0.0.1>line %1 %2 %3").arg(i).arg(QLatin1String(words[i % 6]))
        .arg(QLatin1String("................................").left(i % 17));
}

int One(int argc, char **argv, const QString &which, int count)
{
    QApplication app(argc, argv);
    const long anonBefore = StatusKib("RssAnon");

    TMemo memo;
    QPlainTextEdit plain;
    QWidget *w = which == QLatin1String("memo") ? static_cast<QWidget *>(&memo) : &plain;
    plain.setFont(memo.font());
    w->resize(800, 600);

    QString expected;
    QElapsedTimer load;
    load.start();
    if (w == &memo) {
        for (int i = 0; i < count; ++i)
            memo.AppendLine(Line(i));
        memo.Flush();
    } else {
        // One piece, as setting a whole text is the stock box's fastest way in.
        QStringList all;
        all.reserve(count);
        for (int i = 0; i < count; ++i)
            all << Line(i);
        plain.setPlainText(all.join(QLatin1Char('\n')));
        plain.moveCursor(QTextCursor::End);
    }
    const qint64 loadMs = load.elapsed();
    w->show();
    if (!QTest::qWaitForWindowExposed(w))
        return 2;
    QTest::qWait(1500); // the log shows a long text in steps; let both settle
    w->setFocus();

    QElapsedTimer t;
    t.start();
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w, Qt::Key_C, Qt::ControlModifier);
    const qint64 copyUs = t.nsecsElapsed() / 1000;
    // What a paste in another program receives: the text itself.
    const QString got = QApplication::clipboard()->text();
    const qint64 readUs = t.nsecsElapsed() / 1000;

    qsizetype want = 0;
    for (int i = 0; i < count; ++i)
        want += Line(i).size() + 1;
    const bool right = got.size() == want - 1 && got.startsWith(Line(0)) && got.endsWith(Line(count - 1));
    std::printf("copy_us=%lld read_us=%lld load_ms=%lld peak_kib=%ld anon_kib=%ld anon_growth_kib=%ld "
                "chars=%lld right=%d\n",
                static_cast<long long>(copyUs), static_cast<long long>(readUs), static_cast<long long>(loadMs),
                StatusKib("VmHWM"), StatusKib("RssAnon"), StatusKib("RssAnon") - anonBefore,
                static_cast<long long>(got.size()), right ? 1 : 0);
    return right ? 0 : 1;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int Side(int argc, char **argv, int reps, int count)
{
    QCoreApplication app(argc, argv);
    const char *names[] = {"memo", "plain"};
    std::map<std::string, std::map<std::string, std::vector<double>>> figures;
    for (int r = 0; r < reps; ++r) {
        for (const char *name : names) {
            QProcess p;
            p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--one=") + QLatin1String(name), QStringLiteral("--lines=%1").arg(count)});
            if (!p.waitForFinished(300000)) {
                p.kill();
                p.waitForFinished();
            }
            const QByteArray out = p.readAllStandardOutput().trimmed();
            std::printf("# %-5s %s\n", name, out.constData());
            std::fflush(stdout);
            if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
                continue;
            for (const QByteArray &kv : out.split(' ')) {
                const QList<QByteArray> parts = kv.split('=');
                if (parts.size() == 2)
                    figures[name][parts[0].toStdString()].push_back(parts[1].toDouble());
            }
        }
    }
    std::printf("\n%d lines, %d repetitions, medians (QT_QPA_PLATFORM=%s)\n\n", count, reps,
                qgetenv("QT_QPA_PLATFORM").constData());
    std::printf("| figure | TMemo | QPlainTextEdit | QPlainTextEdit/TMemo |\n|---|---|---|---|\n");
    const std::pair<const char *, const char *> rows[] = {
        {"copy_us", "select-all and copy, ms"},
        {"read_us", "... and the clipboard's text read back, ms"},
        {"peak_kib", "peak RSS, KiB"},
        {"anon_growth_kib", "anonymous memory grown, KiB"},
    };
    for (const auto &[key, label] : rows) {
        const double m = Median(figures["memo"][key]), q = Median(figures["plain"][key]);
        const double scale = std::string(key).ends_with("_us") ? 1000.0 : 1.0;
        std::printf(scale > 1 ? "| %s | %.1f | %.1f | %.2f |\n" : "| %s | %.0f | %.0f | %.2f |\n", label, m / scale,
                    q / scale, m > 0 ? q / m : 0.0);
    }
    return figures["memo"]["copy_us"].size() == size_t(reps) && figures["plain"]["copy_us"].size() == size_t(reps)
        ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    int reps = 5, count = 200000;
    QString one;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a.startsWith(QLatin1String("--reps=")))
            reps = a.mid(7).toInt();
        else if (a.startsWith(QLatin1String("--lines=")))
            count = a.mid(8).toInt();
        else if (a.startsWith(QLatin1String("--one=")))
            one = a.mid(6);
    }
    if (count < 1 || reps < 1)
        return 2;
    return one.isEmpty() ? Side(argc, argv, reps, count) : One(argc, argv, one, count);
}
