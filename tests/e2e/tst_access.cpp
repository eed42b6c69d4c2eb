/*
 * Checks the names that assistive technology gets for the controls of the server and client forms.
 * Each table row builds both forms anew, finds a control by its object name in one of them and
 * asks Qt's accessibility interface for its name. The status bar's panel is checked apart, as its
 * name is its current text.
 */
#include "ServerUnit1.h"
#include "Unit1.h"

#include <QAccessible>
#include <QtTest>

namespace {

// A control without an accessibility interface gives a null string, which fails the comparison,
// since no expected name is empty.
QString accessibleName(QWidget &form, const char *name)
{
    QWidget *control = form.findChild<QWidget *>(QLatin1String(name));
    Q_ASSERT(control);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(control);
    return iface ? iface->text(QAccessible::Name) : QString();
}

} // namespace

// What a screen reader is told of each control.
class TestAccess : public QObject {
    Q_OBJECT

private slots:
    void controlsSayWhatTheyAre_data();
    void controlsSayWhatTheyAre();
    void statusPanelsReadTheirText();
};

void TestAccess::controlsSayWhatTheyAre_data()
{
    // Picks the form. Object names repeat across the two with other meanings: SpeedButton3 stops
    // the server but connects the client.
    QTest::addColumn<bool>("server");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::newRow("server start") << true << "SpeedButton2" << "Запустить сервер";
    QTest::newRow("server stop") << true << "SpeedButton3" << "Остановить сервер";
    QTest::newRow("server exit") << true << "SpeedButton1" << "Выход";
    QTest::newRow("server port") << true << "Edit1" << "Port";
    QTest::newRow("operator line") << true << "Edit2" << "Operator line";
    QTest::newRow("server log") << true << "Memo1" << "Log";
    QTest::newRow("chat") << true << "CheckBox1" << "Чат";
    QTest::newRow("client connect") << false << "SpeedButton3" << "Соединиться";
    QTest::newRow("client disconnect") << false << "SpeedButton2" << "Отключиться";
    QTest::newRow("client exit") << false << "SpeedButton1" << "Выход";
    QTest::newRow("address") << false << "Edit2" << "Server address";
    QTest::newRow("client port") << false << "Edit3" << "Server port";
    QTest::newRow("input line") << false << "Edit1" << "Input line";
    QTest::newRow("client log") << false << "Memo1" << "Log";
}

void TestAccess::controlsSayWhatTheyAre()
{
    QFETCH(bool, server);
    QFETCH(QString, control);
    QFETCH(QString, name);
    ServerUnit1::TForm1 serverForm;
    Unit1::TForm1 clientForm;
    // The two TForm1 classes are separate types; the cast gives both branches the common type
    // QWidget.
    QCOMPARE(accessibleName(server ? static_cast<QWidget &>(serverForm) : clientForm,
                            control.toLatin1().constData()),
             name);
}

void TestAccess::statusPanelsReadTheirText()
{
    Unit1::TForm1 form;
    const auto panels = form.findChild<QWidget *>("StatusBar1")->findChildren<QWidget *>();
    // Must hold before panels[0] is used below.
    QCOMPARE(panels.size(), 1);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(panels[0]);
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Not connected"));
}

QTEST_MAIN(TestAccess)
#include "tst_access.moc"
