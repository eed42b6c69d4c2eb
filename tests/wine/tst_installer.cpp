// The Windows installer and the programs' own resources, under Wine, as a Windows user meets
// them: a silent install per machine and per user puts the programs, the windows' shortcuts and
// the uninstall entry in place; the installed server starts and relays to native peers, and the
// installed hub tells its version in a console and relays as a service tool would run it; the
// uninstaller takes back every file and key it made. Each .exe carries its icon, version and
// manifest, read back from the file, and is a window or console program as it should be.
// Run by scripts/windows, which names what it runs: SETUP, DIST (the laid-out folder), ICONS
// (the Linux build's icons), WINEPREFIX; on a display with a window manager.
#include "Desktop.h"
#include "Ipv4Address.h"
#include "RawPeer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

const QString kUninstallKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\LanChat");

QString prefix()
{
    return qEnvironmentVariable("WINEPREFIX");
}

QProcessEnvironment wineEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("WINEDEBUG", "-all");
    // No menu entries of the host's own from the shortcuts the installer makes.
    env.insert("WINEDLLOVERRIDES", "mscoree,mshtml,winemenubuilder.exe=");
    return env;
}

// Runs a program to its end, bounded; its standard output, or a null array when it failed.
QByteArray run(const QString &program, const QStringList &args, int timeoutMs = 120000)
{
    QProcess p;
    p.setProcessEnvironment(wineEnvironment());
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        qWarning() << program << args << "did not end";
        return {};
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << program << args << "failed:" << p.readAllStandardError();
        return {};
    }
    return p.readAllStandardOutput() + ' '; // never null on success
}

// Waits for every Wine process of the prefix to end, so the registry is on disk.
void settle()
{
    run("timeout", {"60", "wineserver", "-w"}, 70000);
}

// The prefix's files (under drive_c) and registry keys, as paths.
struct Snapshot {
    QSet<QString> files;
    QSet<QString> keys;
};

QSet<QString> keysOf(const QString &file, const QString &root)
{
    QSet<QString> keys;
    QFile f(prefix() + u'/' + file);
    if (!f.open(QIODevice::ReadOnly))
        return keys;
    static const QRegularExpression header(QStringLiteral("^\\[(.*)\\]( \\d+)?$"));
    for (const QByteArray &line : f.readAll().split('\n')) {
        const auto m = header.match(QString::fromUtf8(line.trimmed()));
        if (!m.hasMatch())
            continue;
        // Keys are saved by their leaves: count the ancestors too, so a key that only loses its
        // last child still shows.
        QString key = root + u'\\' + m.captured(1).replace(QLatin1String("\\\\"), QLatin1String("\\"));
        for (;;) {
            keys.insert(key);
            const qsizetype cut = key.lastIndexOf(u'\\');
            if (cut < 0)
                break;
            key.truncate(cut);
        }
    }
    return keys;
}

Snapshot snapshot()
{
    settle();
    Snapshot s;
    const QString driveC = prefix() + QStringLiteral("/drive_c");
    QDirIterator it(driveC, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        s.files.insert(it.next().mid(driveC.size()));
    s.keys = keysOf("system.reg", "HKLM") + keysOf("user.reg", "HKCU");
    return s;
}

QString windowsToPrefix(QString path)
{
    path.replace(u'\\', u'/');
    if (path.startsWith(QLatin1String("C:"), Qt::CaseInsensitive))
        path = path.mid(2);
    return path;
}

// The values of the uninstall entry, by name.
QMap<QString, QString> uninstallEntry(const QString &root)
{
    QMap<QString, QString> values;
    const QByteArray out = run("wine", {"reg", "query", root + u'\\' + kUninstallKey}, 60000);
    static const QRegularExpression row(QStringLiteral("^\\s+(\\S+)\\s+REG_\\w+\\s+(.*)$"));
    for (const QByteArray &line : out.split('\n')) {
        const auto m = row.match(QString::fromUtf8(line).remove(u'\r'));
        if (m.hasMatch())
            values[m.captured(1)] = m.captured(2);
    }
    return values;
}

// What the system is to delete or rename at the next restart, as the prefix's registry holds it.
QString pendingAtRestart()
{
    QFile f(prefix() + "/system.reg");
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("\"PendingFileRenameOperations\"="))
            return QString::fromUtf8(line).replace(QLatin1String("\\\\"), QLatin1String("\\"));
    return {};
}

// Two native peers on a program just started: the first waits, half a minute at most, for it to
// listen; a line from the first comes back to both. QtTest's checks: the caller returns when
// one failed.
void checkRelays(RawPeer &a, RawPeer &b, uint16_t port, const QByteArray &line)
{
    QDeadlineTimer listening(30000);
    while (!a.Connect(port) && !listening.hasExpired())
        QThread::msleep(200);
    QVERIFY2(b.Connect(port), "the installed program listens on the port it was given");
    QVERIFY(a.Send(line));
    QCOMPARE(a.Read(line.size(), 20000), line);
    QCOMPARE(b.Read(line.size(), 20000), line);
}

uint16_t freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = LoopbackAddress(0);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0
        && getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

QString windowsPath(const QString &unixPath)
{
    return "Z:" + QString(unixPath).replace(u'/', u'\\');
}

// The subsystem a PE file's optional header names (2: windows, 3: console), or -1.
int subsystemOf(const QString &exe)
{
    QFile f(exe);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = f.read(4096);
    const auto u32 = [&](qsizetype at) {
        return at + 4 <= bytes.size() ? quint32(uchar(bytes[at])) | quint32(uchar(bytes[at + 1])) << 8
                | quint32(uchar(bytes[at + 2])) << 16 | quint32(uchar(bytes[at + 3])) << 24 : 0;
    };
    const qsizetype pe = u32(0x3c);
    // The field sits at the same offset in the 32- and the 64-bit optional header.
    if (pe <= 0 || pe + 94 > bytes.size() || bytes.mid(pe, 4) != QByteArray("PE\0\0", 4))
        return -1;
    return uchar(bytes[pe + 92]) | uchar(bytes[pe + 93]) << 8;
}

// The Qt libraries a program imports, by file name, sorted.
QStringList qtImports(const QString &exe)
{
    QStringList dlls;
    static const QRegularExpression name(QStringLiteral("^DLL Name: (Qt\\S+)$"));
    for (const QByteArray &line : run("x86_64-w64-mingw32-objdump", {"-p", exe}, 20000).split('\n')) {
        const auto m = name.match(QString::fromUtf8(line).trimmed());
        if (m.hasMatch())
            dlls << m.captured(1);
    }
    dlls.sort();
    return dlls;
}

// The strings of a version resource (VS_VERSIONINFO), and its fixed file version as "a.b.c.d".
QMap<QString, QString> versionStrings(const QByteArray &res)
{
    QMap<QString, QString> out;
    const auto word = [&](qsizetype at) { return at + 1 < res.size() ? quint16(uchar(res[at]) | uchar(res[at + 1]) << 8) : 0; };
    const auto align = [](qsizetype at) { return (at + 3) & ~qsizetype(3); };
    // Each node: length, value length, type (1: text), key, padding, value, padding, children.
    std::function<void(qsizetype, qsizetype)> node = [&](qsizetype at, qsizetype end) {
        while (at + 6 <= end) {
            const qsizetype length = word(at), valueLength = word(at + 2), type = word(at + 4);
            if (length < 6 || at + length > end)
                return;
            qsizetype p = at + 6;
            QString key;
            for (; p + 1 < at + length && word(p); p += 2)
                key += QChar(word(p));
            p = align(p + 2);
            if (key == u"VS_VERSION_INFO" && valueLength >= 52) {
                const auto dword = [&](qsizetype a) { return quint32(word(a)) | quint32(word(a + 2)) << 16; };
                if (dword(p) == 0xFEEF04BD) {
                    const quint32 ms = dword(p + 8), ls = dword(p + 12);
                    out[QStringLiteral("(fixed)")] = QStringLiteral("%1.%2.%3.%4").arg(ms >> 16).arg(ms & 0xffff).arg(ls >> 16).arg(ls & 0xffff);
                }
            }
            if (type == 1 && valueLength > 0) {
                QString value;
                for (qsizetype v = p; v + 1 < at + length && word(v); v += 2)
                    value += QChar(word(v));
                out[key] = value;
            }
            const qsizetype children = align(p + (type == 1 ? valueLength * 2 : valueLength));
            if (children < at + length)
                node(children, at + length);
            at = align(at + length);
        }
    };
    node(0, res.size());
    return out;
}

} // namespace

class TestInstaller : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("SETUP"))
            QSKIP("run by scripts/windows, which builds the installer");
        QVERIFY2(QFile::exists(prefix() + "/system.reg"), "a Wine prefix (WINEPREFIX)");
        // Wine registers some of its own classes the first time a window program runs, and the
        // first console: run both before anything is counted, so that only the installer's own
        // keys differ.
        QVERIFY(!run("wineconsole", {"cmd", "/c", "exit"}, 60000).isNull());
        QProcess warm;
        warm.setProcessEnvironment(wineEnvironment());
        warm.start("wine", {qEnvironmentVariable("DIST") + "/Server.exe"});
        QVERIFY(warm.waitForStarted(10000));
        QVERIFY(!Desktop::FindWindow(QStringLiteral("^TCP server")).isEmpty());
        warm.kill();
        warm.waitForFinished(10000);
        settle();
    }

    void programsCarryTheirResources_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<int>("subsystem");
        QTest::addColumn<QStringList>("qt");
        const QStringList windows{"Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll"};
        QTest::newRow("server") << "Server" << "LAN chat server" << "lanchat-server" << 2 << windows;
        QTest::newRow("client") << "Client" << "LAN chat client" << "lanchat-client" << 2 << windows;
        // A console program on Qt Core alone, with the server's icon.
        QTest::newRow("hub") << "Hub" << "LAN chat hub" << "lanchat-server" << 3 << QStringList{"Qt6Core.dll"};
    }
    void programsCarryTheirResources()
    {
        QFETCH(QString, program);
        QFETCH(QString, description);
        QFETCH(QString, icon);
        QFETCH(int, subsystem);
        QFETCH(QStringList, qt);
        const QString exe = qEnvironmentVariable("DIST") + u'/' + program + ".exe";
        QCOMPARE(subsystemOf(exe), subsystem);
        QCOMPARE(qtImports(exe), qt);

        const QByteArray list = run("wrestool", {"-l", exe}, 20000);
        QVERIFY2(list.contains("--type=14"), "an icon group");
        QVERIFY2(list.contains("--type=16"), "a version");
        QVERIFY2(list.contains("--type=24"), "a manifest");

        const QMap<QString, QString> version = versionStrings(run("wrestool", {"-x", "--raw", "--type=16", exe}, 20000));
        const QString projectVersion = qEnvironmentVariable("VERSION");
        QCOMPARE(version.value("FileDescription"), description);
        QCOMPARE(version.value("ProductName"), QStringLiteral("LAN chat"));
        QCOMPARE(version.value("CompanyName"), QStringLiteral("LAN chat developers"));
        QCOMPARE(version.value("FileVersion"), projectVersion);
        QCOMPARE(version.value("ProductVersion"), projectVersion);
        QCOMPARE(version.value("OriginalFilename"), program + ".exe");
        QVERIFY(version.value("LegalCopyright").startsWith("Copyright 2026 LAN chat developers"));
        QCOMPARE(version.value("(fixed)"), projectVersion + ".0.0");

        const QString manifest = QString::fromUtf8(run("wrestool", {"-x", "--raw", "--type=24", exe}, 20000));
        QVERIFY(manifest.contains(QRegularExpression("requestedExecutionLevel level=\"asInvoker\"")));
        QVERIFY(manifest.contains(QRegularExpression("<dpiAwareness[^>]*>PerMonitorV2")));
        QVERIFY(manifest.contains(QRegularExpression("<dpiAware[^>]*>true/pm<")));
        // Windows 10 and 11.
        QVERIFY(manifest.contains("supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\""));

        // The icon: the Linux desktop entry's artwork at every size.
        QTemporaryDir dir;
        QVERIFY(!run("sh", {"-c", QStringLiteral("wrestool -x --type=14 '%1' > '%2/i.ico' && icotool -x -o '%2' '%2/i.ico'").arg(exe, dir.path())}, 20000).isNull());
        for (int size : {16, 32, 48, 256}) {
            const QStringList found = QDir(dir.path()).entryList({QStringLiteral("*_%1x%1x*.png").arg(size)});
            QVERIFY2(found.size() == 1, qPrintable(QString::number(size)));
            const QImage mine(dir.path() + u'/' + found.first());
            const QImage desktop(qEnvironmentVariable("ICONS") + QStringLiteral("/%1x%1/%2.png").arg(size).arg(icon));
            QVERIFY2(!desktop.isNull(), "the Linux build's icons");
            // Premultiplied: a transparent pixel is one, whatever colour it hides.
            QCOMPARE(mine.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                     desktop.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        }
    }

    void installRunUninstall_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("startMenu");
        // Wine runs programs as an administrator: the default is per machine.
        QTest::newRow("per machine") << "" << "HKLM" << "/Program Files/LAN chat"
                                     << "/ProgramData/Microsoft/Windows/Start Menu/Programs";
        QTest::newRow("per user") << "/CurrentUser" << "HKCU"
                                  << "/users/" + qEnvironmentVariable("USER", "root") + "/AppData/Local/Programs/LAN chat"
                                  << "/users/" + qEnvironmentVariable("USER", "root") + "/AppData/Roaming/Microsoft/Windows/Start Menu/Programs";
    }
    void installRunUninstall()
    {
        QFETCH(QString, mode);
        QFETCH(QString, root);
        QFETCH(QString, folder);
        QFETCH(QString, startMenu);

        const Snapshot before = snapshot();
        QStringList args{qEnvironmentVariable("SETUP"), "/S"};
        if (!mode.isEmpty())
            args << mode;
        QVERIFY(!run("wine", args).isNull());
        bool uninstalled = false;
        const auto uninstallAnyway = qScopeGuard([&] {
            if (uninstalled)
                return;
            run("wine", QStringList{"C:" + QString(folder).replace(u'/', u'\\') + "\\uninstall.exe", "/S"});
            for (QDeadlineTimer gone(30000); QFile::exists(prefix() + "/drive_c" + folder) && !gone.hasExpired();)
                QThread::msleep(200);
        });
        const Snapshot installed = snapshot();
        // For the record: what the install added to the prefix.
        QStringList added = (installed.files - before.files).values() + (installed.keys - before.keys).values();
        added.sort();
        qInfo("%d files and %d keys before; added:\n  %s", int(before.files.size()), int(before.keys.size()),
              qPrintable(added.join(QLatin1String("\n  "))));

        // Files: the laid-out folder, the uninstaller and the two windows' shortcuts (none for the
        // hub); nothing else but the system's own folders for them, where the prefix had none yet.
        QSet<QString> systemFolders;
        for (QString up = folder.section(u'/', 0, -2); !up.isEmpty(); up = up.section(u'/', 0, -2))
            if (!before.files.contains(up))
                systemFolders.insert(up);
        QSet<QString> expected = systemFolders + QSet<QString>{folder, folder + "/uninstall.exe",
            startMenu + "/LAN chat server.lnk", startMenu + "/LAN chat client.lnk"};
        const QString dist = qEnvironmentVariable("DIST");
        QDirIterator it(dist, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            expected.insert(folder + it.next().mid(dist.size()));
        QCOMPARE(installed.files - before.files, expected);
        QVERIFY(installed.files.contains(folder + "/Hub.exe"));
        QStringList removed = (before.files - installed.files).values();
        removed.removeIf([](const QString &f) { return f.contains(QLatin1String("/Temp/")); });
        QCOMPARE(removed, QStringList());
        for (const char *name : {"server", "client"}) {
            QFile link(prefix() + "/drive_c" + startMenu + "/LAN chat " + name + ".lnk");
            QVERIFY(link.open(QIODevice::ReadOnly));
            const QString target = (name == QLatin1String("server") ? "\\Server.exe" : "\\Client.exe");
            const QByteArray bytes = link.readAll();
            QVERIFY2(bytes.contains(target.toLatin1())
                         || bytes.contains(QByteArray(reinterpret_cast<const char *>(target.utf16()), target.size() * 2)),
                     "the shortcut points at the program");
        }

        // Keys: the uninstall entry, under the mode's own root.
        QVERIFY2(installed.keys.contains(root + u'\\' + kUninstallKey), qPrintable(root));
        for (const QString &k : installed.keys - before.keys)
            QVERIFY2(k.startsWith(root + u'\\' + kUninstallKey.section(u'\\', 0, -2)), qPrintable(k));
        const QMap<QString, QString> entry = uninstallEntry(root);
        QCOMPARE(entry.value("DisplayName"), QStringLiteral("LAN chat"));
        QCOMPARE(entry.value("DisplayVersion"), qEnvironmentVariable("VERSION"));
        QCOMPARE(entry.value("Publisher"), QStringLiteral("LAN chat developers"));
        QCOMPARE(windowsToPrefix(entry.value("InstallLocation")), folder);
        // The size in KiB, as "Apps and features" shows it.
        qint64 bytes = 0;
        QDirIterator sizes(prefix() + "/drive_c" + folder, QDir::Files, QDirIterator::Subdirectories);
        while (sizes.hasNext())
            bytes += QFileInfo(sizes.next()).size();
        const qint64 kib = entry.value("EstimatedSize").toLongLong(nullptr, 16);
        QVERIFY2(qAbs(kib - bytes / 1024) <= 64, qPrintable(entry.value("EstimatedSize")));
        const QString quiet = entry.value("QuietUninstallString");
        QVERIFY2(quiet.endsWith(" /S") && quiet.startsWith('"'), qPrintable(quiet));
        QCOMPARE(windowsToPrefix(quiet.section(u'"', 1, 1)), folder + "/uninstall.exe");

        // The installed server starts, listens where it is told, and relays in chat mode.
        {
            const uint16_t port = freePort();
            QVERIFY(port != 0);
            QProcess server;
            server.setProcessEnvironment(wineEnvironment());
            server.start("wine", {"C:" + QString(folder).replace(u'/', u'\\') + "\\Server.exe"});
            QVERIFY(server.waitForStarted(10000));
            const auto stop = qScopeGuard([&] {
                server.kill();
                server.waitForFinished(10000);
            });
            const QString window = Desktop::FindWindow(QStringLiteral("^TCP server"));
            QVERIFY2(!window.isEmpty(), "the server's window");
            QVERIFY(Desktop::Xdotool({"windowactivate", "--sync", window}));
            // The port field, the chat box and the light bulb, where the form has them.
            // A double click takes the whole number, which the port typed replaces.
            QVERIFY(Desktop::Xdotool({"mousemove", "--window", window, "130", "17", "click", "--repeat", "2", "--delay", "80", "1"}));
            QVERIFY(Desktop::Xdotool({"type", QString::number(port)}));
            QVERIFY(Desktop::Xdotool({"mousemove", "--window", window, "175", "16", "click", "1"}));
            QVERIFY(Desktop::Xdotool({"mousemove", "--window", window, "17", "16", "click", "1"}));
            RawPeer a, b;
            checkRelays(a, b, port, "hello from a native peer");
            if (QTest::currentTestFailed())
                return;
        }

        // The installed hub, from a console: its version on standard output.
        const QString hubExe = "C:" + QString(folder).replace(u'/', u'\\') + "\\Hub.exe";
        {
            QTemporaryDir dir;
            QFile script(dir.filePath("version.bat"));
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write(QStringLiteral("@\"%1\" --version > \"%2\"\r\n@exit /b %errorlevel%\r\n")
                             .arg(hubExe, windowsPath(dir.filePath("version.txt"))).toUtf8());
            script.close();
            QVERIFY(!run("wineconsole", {"cmd", "/c", windowsPath(script.fileName())}, 60000).isNull());
            QFile version(dir.filePath("version.txt"));
            QVERIFY(version.open(QIODevice::ReadOnly));
            QCOMPARE(version.readAll(), "lanchat-hub " + qEnvironmentVariable("VERSION").toUtf8() + "\n");
        }
        // As a service tool runs it, its standard output taken: it relays and journals.
        {
            const uint16_t port = freePort();
            QVERIFY(port != 0);
            QProcess hub;
            hub.setProcessEnvironment(wineEnvironment());
            hub.start("wine", {hubExe, QString::number(port)});
            QVERIFY(hub.waitForStarted(10000));
            const auto stop = qScopeGuard([&] {
                hub.kill();
                hub.waitForFinished(10000);
            });
            RawPeer a, b;
            checkRelays(a, b, port, "hello hub");
            if (QTest::currentTestFailed())
                return;
            // The journal's lines as they are written, each ending in LF.
            const QByteArray journal = "127.0.0.1 connected\n127.0.0.1 connected\nlocalhost>hello hub\n";
            QByteArray out;
            for (QDeadlineTimer bound(20000); out.size() < journal.size() && !bound.hasExpired();)
                if (hub.waitForReadyRead(200))
                    out += hub.readAllStandardOutput();
            QCOMPARE(out, journal);
        }
        settle();

        // The uninstaller, as Windows runs it silently; it copies itself away and returns at once.
        const QString uninstaller = quiet.section(u'"', 1, 1);
        uninstalled = true;
        QVERIFY(!run("wine", QStringList{uninstaller} + quiet.section(u'"', 2).split(u' ', Qt::SkipEmptyParts)).isNull());
        QDeadlineTimer gone(60000);
        while (QFile::exists(prefix() + "/drive_c" + folder) && !gone.hasExpired())
            QThread::msleep(200);
        const Snapshot after = snapshot();
        // Windows's own list of uninstall entries stays, as it does on Windows.
        const QString entries = root + u'\\' + kUninstallKey.section(u'\\', 0, -2);
        QCOMPARE(after.keys - QSet<QString>{entries}, before.keys - QSet<QString>{entries});
        // What it leaves is only its own copy in the user's temporary folder, which Windows
        // removes at the next restart, as it was asked to.
        const QString pending = pendingAtRestart();
        QSet<QString> left = after.files - before.files;
        for (const QString &f : QSet<QString>(left)) {
            const QString windows = "C:" + QString(f).replace(u'/', u'\\');
            if ((f.contains("/Temp/") && pending.contains(windows, Qt::CaseInsensitive)) || systemFolders.contains(f))
                left.remove(f);
        }
        qInfo("after the uninstall: %d files and %d keys; left for the restart: %s", int(after.files.size()),
              int(after.keys.size()), qPrintable(QStringList((after.files - before.files).values()).join(u' ')));
        QCOMPARE(left, QSet<QString>());
        QStringList lost = (before.files - after.files).values();
        lost.removeIf([](const QString &f) { return f.contains(QLatin1String("/Temp/")); });
        QCOMPARE(lost, QStringList());
    }
};

QTEST_GUILESS_MAIN(TestInstaller)
#include "tst_installer.moc"
