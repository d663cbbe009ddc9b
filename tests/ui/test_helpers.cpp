/*
 * Checks two helpers: TrocaCaracteresEspeciais, which swaps accented letters and some symbols for
 * plain characters, and SetFocusEx, which moves the focus only when the control can take it. The
 * replacement table feeds the data rows of the text test. The focus tests use real windows and
 * wait for activation before they read the focus. The last one calls SetFocusEx from FormShow, so
 * it needs a modal loop, with ModalDriver inspecting and closing the form.
 */
#include "ModalDriver.h"
#include "TForm.h"
#include "UString.h"
#include "uHelpers.h"

#include <QFrame>
#include <QLineEdit>
#include <QtTest>

namespace {

// One UTF-16 unit is enough, as the code points in the table lie below U+0100. The replacement is
// ASCII, so QLatin1Char carries it unchanged.
struct Entry
{
    char16_t especial;
    char comum;
};

// The 48 replacements, by code point.
const Entry table[] = {
    {0x00C1, 'A'}, {0x00C9, 'E'}, {0x00CD, 'I'}, {0x00D3, 'O'}, {0x00DA, 'U'}, {0x00E1, 'a'}, {0x00E9, 'e'},
    {0x00ED, 'i'}, {0x00F3, 'o'}, {0x00FA, 'u'}, {0x00C0, 'A'}, {0x00C8, 'E'}, {0x00CC, 'I'}, {0x00D2, 'O'},
    {0x00D9, 'U'}, {0x00E0, 'a'}, {0x00E8, 'e'}, {0x00EC, 'i'}, {0x00F2, 'o'}, {0x00F9, 'u'}, {0x00C2, 'A'},
    {0x00CA, 'E'}, {0x00CE, 'I'}, {0x00D4, 'O'}, {0x00DB, 'U'}, {0x00E2, 'a'}, {0x00EA, 'e'}, {0x00EE, 'i'},
    {0x00F4, 'o'}, {0x00FB, 'u'}, {0x00C3, 'A'}, {0x00D5, 'O'}, {0x00E3, 'a'}, {0x00F5, 'o'}, {0x00DC, 'U'},
    {0x00FC, 'u'}, {0x00C7, 'C'}, {0x00E7, 'c'}, {0x0026, ' '}, {0x00BA, ' '}, {0x00AA, ' '}, {0x00A7, ' '},
    {0x00B9, ' '}, {0x00B2, ' '}, {0x00B3, ' '}, {0x00A3, ' '}, {0x00A2, ' '}, {0x00AC, ' '},
};

// A form that puts the focus on one of its controls while it is being shown.
class FocusOnShow : public TForm
{
public:
    FocusOnShow()
    {
        // The form is the parent of both edits and deletes them. This one comes earlier in the tab
        // order, so focus found on the other is not just a default start.
        first = new QLineEdit(this);
        first->setObjectName(QStringLiteral("first"));
        second = new QLineEdit(this);
        second->setObjectName(QStringLiteral("second"));
        second->move(0, 30);
    }
    QLineEdit* first;
    QLineEdit* second;

protected:
    void FormShow() override { SetFocusEx(second); }
};

} // namespace

class TestHelpers : public QObject
{
    Q_OBJECT
private slots:
    void trocaCaracteresEspeciais_data();
    void trocaCaracteresEspeciais();
    void setFocusEx_data();
    void setFocusEx();
    void setFocusExWithoutParent();
    void setFocusExWhileTheFormIsBeingShown();
};

void TestHelpers::trocaCaracteresEspeciais_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("São João") << QStringLiteral(u"São João") << QStringLiteral("Sao Joao");
    QTest::newRow("AÇÃO") << QStringLiteral(u"AÇÃO") << QStringLiteral("ACAO");
    // The º becomes a blank and the blank after it stays: four characters go in and four come out.
    QTest::newRow("symbol to one blank") << QStringLiteral(u"Nº 5") << QStringLiteral("N  5");
    QTest::newRow("letters outside the table") << QStringLiteral(u"ñÑäëïöÿ") << QStringLiteral(u"ñÑäëïöÿ");
    // A plain e followed by U+0301 is two units, neither of them in the table, so decomposed
    // accents pass through untouched.
    QTest::newRow("combining accent") << QStringLiteral(u"Jose\u0301") << QStringLiteral(u"Jose\u0301");
    QString all;
    QString plain;
    for (const Entry& entry : table) {
        const QString especial(QChar(entry.especial));
        // For U+00C1 the row turns <ÁÁ> into <AA>: the doubled character shows that repeats are
        // replaced too, and the brackets that the neighbours stay.
        QTest::addRow("U+%04X", unsigned(entry.especial)) << (QLatin1Char('<') + especial + especial + QLatin1Char('>'))
                                                          << QStringLiteral("<%1%1>").arg(QLatin1Char(entry.comum));
        all += especial;
        plain += QLatin1Char(entry.comum);
    }
    QTest::newRow("the whole table") << all << plain;
}

void TestHelpers::trocaCaracteresEspeciais()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // Taken before the call, so that the last comparison can show the argument was not changed in
    // place.
    const QString original = text;
    QCOMPARE(TrocaCaracteresEspeciais(text), expected);
    QCOMPARE(text, original);
}

// A control on a panel on a panel of a shown window; another control holds the focus first.
void TestHelpers::setFocusEx_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("focused");

    QTest::newRow("visible and enabled") << "" << true;
    QTest::newRow("panel hidden") << "panel hidden" << false;
    QTest::newRow("panel disabled") << "panel disabled" << false;
    QTest::newRow("outer panel hidden") << "outer hidden" << false;
    QTest::newRow("outer panel disabled") << "outer disabled" << false;
    QTest::newRow("control hidden") << "control hidden" << false;
    QTest::newRow("control disabled") << "control disabled" << false;
}

void TestHelpers::setFocusEx()
{
    QFETCH(QString, change);
    QFETCH(bool, focused);

    QWidget window;
    auto* other = new QLineEdit(&window);
    auto* outer = new QFrame(&window);
    outer->setGeometry(0, 30, 200, 100);
    auto* panel = new QFrame(outer);
    panel->setGeometry(0, 0, 200, 100);
    auto* control = new QLineEdit(panel);
    window.show();
    // hasFocus is true only inside the active window, so the checks below mean nothing before
    // activation.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    other->setFocus();
    QVERIFY(other->hasFocus());

    // The change comes after the focus is set. The other edit sits directly on the window, so
    // hiding or disabling a panel does not take its focus away.
    if (change == QLatin1String("panel hidden"))
        panel->hide();
    else if (change == QLatin1String("panel disabled"))
        panel->setEnabled(false);
    else if (change == QLatin1String("outer hidden"))
        outer->hide();
    else if (change == QLatin1String("outer disabled"))
        outer->setEnabled(false);
    else if (change == QLatin1String("control hidden"))
        control->hide();
    else if (change == QLatin1String("control disabled"))
        control->setEnabled(false);

    SetFocusEx(control);
    QCOMPARE(control->hasFocus(), focused);
    QCOMPARE(other->hasFocus(), !focused);
}

// A control that is a window of its own: only its own flags count.
void TestHelpers::setFocusExWithoutParent()
{
    QLineEdit hidden;
    SetFocusEx(&hidden);
    QVERIFY(!hidden.hasFocus());
    // Qt remembers a focus request made on a hidden widget; a null focusWidget shows that none was
    // made.
    QCOMPARE(hidden.focusWidget(), nullptr);

    QLineEdit shown;
    shown.show();
    QVERIFY(QTest::qWaitForWindowActive(&shown));
    // Showing the window may already have focused it, which would hide what SetFocusEx does.
    shown.clearFocus();
    QVERIFY(!shown.hasFocus());
    SetFocusEx(&shown);
    QVERIFY(shown.hasFocus());
}

// While FormShow runs the window is not on screen yet, but its controls count as visible.
void TestHelpers::setFocusExWhileTheFormIsBeingShown()
{
    FocusOnShow form;
    // The driver has to exist before ShowModal, which does not return until the form closes.
    ModalDriver driver([](QWidget* modal) {
        QCOMPARE(ModalDriver::FocusName(modal), QStringLiteral("second"));
        modal->close();
    });
    QCOMPARE(form.ShowModal(), int(mrCancel));
    // Without this, a lambda that never ran would pass unnoticed.
    QVERIFY(driver.Ran());

    // Not being shown and not on screen: nothing.
    FocusOnShow hidden;
    SetFocusEx(hidden.second);
    QCOMPARE(hidden.focusWidget(), nullptr);
}

QTEST_MAIN(TestHelpers)
#include "test_helpers.moc"
