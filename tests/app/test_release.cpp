/*
 * Drives the release window through its own widgets and checks the result in two places: what the
 * window holds (dataset, status line, grid pixels) and what the database holds. Before each test
 * the tables are rebuilt and then the window opened, so a test starts from the same flags and may
 * change them freely. Most tests enter a code, run the filter, click a button and compare. Errors
 * the window reports are collected in a list, so a test can demand none or exactly one. Tests that
 * change connection settings or file permissions put them back.
 */
#include "ErrorBox.h"
#include "Comandos.h"
#include "Colors.h"
#include "FileMode.h"
#include "Liberacao.h"
#include "ReleaseWindowFixture.h"
#include "TDBGridEx.h"
#include "TGlyphButton.h"
#include "TZConnection.h"
#include "TZQuery.h"
#include "TestDb.h"
#include "WindowHelpers.h"
#include "UQuery.h"
#include "Unit1.h"

#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

// The release window against a small fixture: two branches of one CNPJ root, a customer
// with a CPF, flags in every spelling, and a CNPJ that a wildcard would reach.
class TestRelease : public QObject, ReleaseWindowFixture
{
    Q_OBJECT

    void loadFixture()
    {
        TestDb::create(false);
        // The column has to accept NULL before the rows go in, because customer 7 holds a NULL
        // flag, kept apart from the empty one of customer 6.
        TestDb::exec("ALTER TABLE licencas MODIFY atualizar CHAR(1) NULL");
        TestDb::exec("INSERT INTO cidades VALUES (1, 'Goiânia', 'GO')");
        // Customers 1 and 2 share the root 11222333 and differ only after it. Customer 8 has
        // 11222933, one digit away, so the pattern 11222_33 would reach it. Changing these numbers
        // changes what the wildcard rows prove.
        TestDb::exec("INSERT INTO pessoas (idPessoa, razaoSocial, nomeFantasia, cpfCnpj, codCidade) VALUES "
                     "(1, 'Padaria São João Ltda', 'Pão Quente', '11222333000181', 1),"
                     "(2, 'Padaria São João Filial', NULL, '11222333000262', 1),"
                     "(3, 'Açougue Conceição', 'Boi Bom', '44555666000199', NULL),"
                     "(4, 'José da Silva', NULL, '12345678909', NULL),"
                     "(5, 'Flag minúscula', NULL, '55666777000100', NULL),"
                     "(6, 'Flag vazia', NULL, '66777888000100', NULL),"
                     "(7, 'Flag nula', NULL, '77888999000100', NULL),"
                     "(8, 'Vizinho do curinga', NULL, '11222933000100', NULL),"
                     "(9, 'Sem licença', NULL, '99888777000100', NULL)");
        // Customer 9 gets no row here on purpose. The counts in the tests come from this list:
        // root 11222333 has three licences of customer 1 plus one of customer 2, hence the "4
        // licença(s) de 2 cliente(s)" on the status line.
        TestDb::exec("INSERT INTO licencas (idPessoa, codModulo, atualizar) VALUES "
                     "(1, 'FIN', 'N'), (1, 'EST', 'N'), (1, 'NFE', 'N'),"
                     "(2, 'PDV', 'N'),"
                     "(3, 'FIN', 'S'), (3, 'OS', 'S'),"
                     "(4, 'FIN', 'N'),"
                     "(5, 'FIN', 's'), (6, 'FIN', ''), (7, 'FIN', NULL),"
                     "(8, 'CTB', 'N')");
    }

    // Reads the window's own dataset, so it shows what the operator would see; flagsOf() reads the
    // table instead. Comparing both catches a grid that was not reloaded after a write.
    QStringList column(const QString& field)
    {
        return WindowHelpers::ColumnValues(form->zqClientes, field);
    }

    // Returns the stored flags of one customer in licence order, such as "N,N,N". It does not read
    // through the window's connection, so a change the window has not committed is not seen here.
    // NULL comes back as "<null>", which keeps it distinct from an empty flag.
    QString flagsOf(int idPessoa)
    {
        QStringList flags;
        for (const QStringList& row : TestDb::rows(
                 QStringLiteral("SELECT IFNULL(atualizar, '<null>') FROM licencas WHERE idPessoa = %1 ORDER BY idLicenca")
                     .arg(idPessoa)))
            flags << row.value(0);
        return flags.join(QLatin1Char(','));
    }

private slots:
    // Runs once for the whole class, so the settings file is written a single time and shared by
    // the tests; one that alters it must restore it.
    void initTestCase()
    {
        recordErrors();
        TestDb::writeIni();
    }

    // Qt Test calls this before each test function and again for each of its data rows, so no row
    // sees flags changed by the one before. The tables are ready before the window opens.
    void init()
    {
        loadFixture();
        openWindow();
    }

    // Qt Test runs this after a failed check too, so a window does not stay open into the next
    // test.
    void cleanup() { closeWindow(); }

    void keyFilter_data()
    {
        // The field holds "12" when the key arrives, so "expected" is the whole text afterwards: 7
        // gives "127", Backspace gives "1", and a refused key leaves "12".
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("expected");
        QTest::newRow("digit") << int(Qt::Key_7) << 0 << "127";
        QTest::newRow("point") << int(Qt::Key_Period) << 0 << "12.";
        QTest::newRow("letter") << int(Qt::Key_A) << 0 << "12";
        QTest::newRow("blank") << int(Qt::Key_Space) << 0 << "12";
        QTest::newRow("slash") << int(Qt::Key_Slash) << 0 << "12";
        QTest::newRow("hyphen") << int(Qt::Key_Minus) << 0 << "12";
        QTest::newRow("backspace") << int(Qt::Key_Backspace) << 0 << "1";
        QTest::newRow("ctrl+x suppressed") << int(Qt::Key_X) << int(Qt::ControlModifier) << "12";
        QTest::newRow("ctrl+a suppressed") << int(Qt::Key_A) << int(Qt::ControlModifier) << "12";
    }

    void keyFilter()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, expected);
        form->edtCodigo->setFocus();
        form->edtCodigo->setText("12");
        form->edtCodigo->end(false);
        // With the text selected, a working Ctrl+X would empty the field; finding "12" afterwards
        // shows that the cut did not happen.
        if (modifiers & Qt::ControlModifier)
            form->edtCodigo->selectAll();
        // Maps the key to the character it types. Backspace and X have none here and give 0, which
        // sends them down the key code branch below.
        const char typed = key == Qt::Key_7 ? '7' : key == Qt::Key_Period ? '.' : key == Qt::Key_Space ? ' '
                           : key == Qt::Key_Slash ? '/' : key == Qt::Key_Minus ? '-' : key == Qt::Key_A ? 'a' : 0;
        // Plain characters go through the overload that takes a char, so the event carries that
        // character as its text. The Ctrl rows go by key code even when a character is known,
        // since the modifier has to reach the field.
        if (typed && !modifiers)
            QTest::keyClick(form->edtCodigo, typed);
        else
            QTest::keyClick(form->edtCodigo, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(form->edtCodigo->text(), expected);
    }

    // Text that arrives other than by one key press per character: a dead key and a letter (´ then
    // a on an ABNT2 keyboard) committed by the input method, or one key that types several
    // characters. The field takes exactly what the key filter lets through.
    void composedTextIsFiltered_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("preedit");
        QTest::addColumn<QString>("commit");
        QTest::addColumn<QString>("expected");
        QTest::newRow("dead key, then a letter") << "input method" << "´" << "á" << "12";
        QTest::newRow("dead key, then blank") << "input method" << "´" << "´" << "12";
        QTest::newRow("composition under way") << "input method" << "´" << QString() << "12";
        QTest::newRow("composed digit") << "input method" << QString() << "5" << "125";
        // The refused characters are dropped one by one and the rest kept: "3a.b4" becomes "3.4",
        // which appended to "12" gives "123.4". The commit is not turned down as a whole.
        QTest::newRow("digits, points and letters") << "input method" << QString() << "3a.b4" << "123.4";
        QTest::newRow("one key, several characters") << "key press" << QString() << "1a/2" << "1212";
        QTest::newRow("one key, digits only") << "key press" << QString() << "34" << "1234";
    }

    void composedTextIsFiltered()
    {
        QFETCH(QString, path);
        QFETCH(QString, preedit);
        QFETCH(QString, commit);
        QFETCH(QString, expected);
        form->edtCodigo->setFocus();
        form->edtCodigo->setText("12");
        form->edtCodigo->end(false);
        if (path == "input method") {
            // A dead key first shows as preedit text in an event of its own, and the commit
            // follows in a second one. Rows without preedit skip straight to the commit.
            if (!preedit.isEmpty()) {
                QInputMethodEvent composing(preedit, {});
                QCoreApplication::sendEvent(form->edtCodigo, &composing);
            }
            // In the "composition under way" row the commit string is null, so this event ends the
            // composition without adding text, and the field must still read "12".
            QInputMethodEvent committed;
            committed.setCommitString(commit);
            QCoreApplication::sendEvent(form->edtCodigo, &committed);
        } else {
            // The key code is fixed and only the text varies, so the filter has to look at each
            // character of the text: "1a/2" adds "12", although the key itself is a digit.
            QTest::sendKeyEvent(QTest::Click, form->edtCodigo, Qt::Key_1, commit, Qt::NoModifier);
        }
        QCOMPARE(form->edtCodigo->text(), expected);
    }

    // The code field filters typed characters, but Tab still moves on in the tab order.
    void tabLeavesTheCodeField()
    {
        // A widget reports focus only while its window is active, so the focus checks below would
        // fail without this wait.
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        form->edtCodigo->setFocus();
        QTRY_VERIFY(form->edtCodigo->hasFocus());
        QTest::keyClick(form->edtCodigo, Qt::Key_Tab);
        QTRY_VERIFY(form->btnClentes->hasFocus());
        QTest::keyClick(form->btnClentes, Qt::Key_Tab);
        QTRY_VERIFY(form->btnFiltrar->hasFocus());
        // Qt delivers Shift+Tab as Key_Backtab with the Shift modifier, hence both are given. Two
        // steps back undo the two steps forward.
        QTest::keyClick(form->btnFiltrar, Qt::Key_Backtab, Qt::ShiftModifier);
        QTest::keyClick(form->btnClentes, Qt::Key_Backtab, Qt::ShiftModifier);
        QTRY_VERIFY(form->edtCodigo->hasFocus());
        QCOMPARE(form->edtCodigo->text(), QString());
    }

    // Return must start the filter without adding a character to the field, so the text is
    // compared as well as the two branches found.
    void enterInCodeFieldFilters()
    {
        form->edtCodigo->setFocus();
        form->edtCodigo->setText("11222333");
        QTest::keyClick(form->edtCodigo, Qt::Key_Return);
        QCOMPARE(form->edtCodigo->text(), QString("11222333"));
        QVERIFY(form->zqClientes->Active());
        QCOMPARE(form->zqClientes->RecordCount(), 2);
    }

    void filterByLength_data()
    {
        // Only a root of 8 digits or a full code of 14 finds customers. The CPF belongs to
        // customer 4, who has a licence, and still gives no rows.
        QTest::addColumn<QString>("codigo");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("empty") << "" << QStringList();
        QTest::newRow("8-digit root") << "11222333" << QStringList{"1", "2"};
        QTest::newRow("14-digit code") << "11222333000262" << QStringList{"2"};
        QTest::newRow("11-digit CPF") << "12345678909" << QStringList();
        QTest::newRow("7 digits") << "1122233" << QStringList();
        QTest::newRow("8 with a point") << "11.22233" << QStringList();
        // Both wildcard codes are eight characters long, like a root. Taken as LIKE patterns with
        // a closing "%", they would reach customers 1, 2 and 8, so the empty result shows that
        // they are matched literally.
        QTest::newRow("wildcard % escaped") << "11222%33" << QStringList();
        QTest::newRow("wildcard _ escaped") << "11222_33" << QStringList();
        QTest::newRow("customer without licences") << "99888777" << QStringList();
    }

    void filterByLength()
    {
        QFETCH(QString, codigo);
        QFETCH(QStringList, ids);
        filtrar(codigo);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        // A code that finds nobody still leaves the dataset open with no rows; it is not an error.
        QVERIFY(form->zqClientes->Active());
        QCOMPARE(column("idPessoa"), ids);
        QCOMPARE(form->zqClientes->SQL().Count(), 12);
    }

    // Customer 1 has three licences but must fill one row, with the modules joined by commas. They
    // are sorted before comparing, so the test does not depend on the order in which they were
    // joined.
    void oneRowPerCustomerWithAllModules()
    {
        filtrar("11222333000181");
        QCOMPARE(form->zqClientes->RecordCount(), 1);
        QStringList modules = column("Modulos").value(0).split(',');
        modules.sort();
        QCOMPARE(modules, (QStringList{"EST", "FIN", "NFE"}));
    }

    // Only a capital S counts as released. A lower-case s, an empty flag and NULL all show as
    // "NÃO", so a comparison that ignores case would break the third row.
    void releaseColumn_data()
    {
        QTest::addColumn<QString>("codigo");
        QTest::addColumn<QString>("shown");
        QTest::newRow("S") << "44555666" << "SIM";
        QTest::newRow("N") << "11222333000262" << "NÃO";
        QTest::newRow("lower-case s") << "55666777" << "NÃO";
        QTest::newRow("empty flag") << "66777888" << "NÃO";
        QTest::newRow("null flag") << "77888999" << "NÃO";
    }

    void releaseColumn()
    {
        QFETCH(QString, codigo);
        QFETCH(QString, shown);
        filtrar(codigo);
        QCOMPARE(column("Atualizacao"), QStringList{shown});
    }

    // The flags are read outside the window's connection after each click, so they match only if
    // the change was committed. The second click comes without a new filter: a release has to
    // leave the window ready for the next change.
    void releaseAndBlockAreDurable()
    {
        filtrar("11222333");
        QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(flagsOf(1), QString("S,S,S"));
        QCOMPARE(flagsOf(2), QString("S"));
        QCOMPARE(flagsOf(8), QString("N")); // shares no root with the code
        QCOMPARE(column("Atualizacao"), (QStringList{"SIM", "SIM"}));
        QVERIFY(form->lStatus->text().contains("4 licença"));

        QTest::mouseClick(form->btnBloquear, Qt::LeftButton);
        QCOMPARE(flagsOf(1), QString("N,N,N"));
        QCOMPARE(flagsOf(2), QString("N"));
        QCOMPARE(column("Atualizacao"), (QStringList{"NÃO", "NÃO"}));
    }

    // The status line counts the licences of the customers on screen and how many of them
    // changed: pressing "Liberar" on released licences must not read like a failure.
    void statusLineSaysWhatChanged_data()
    {
        QTest::addColumn<QString>("codigo");
        QTest::addColumn<bool>("liberar");
        QTest::addColumn<QString>("status");
        // A change that changed flags can be undone: its link follows the text.
        QTest::newRow("release, all blocked")
            << "11222333" << true << "Liberado: 4 licença(s) de 2 cliente(s); 4 precisavam mudar. Desfazer";
        // Both flags of customer 3 are S already, so the total is 2 but the changed count is 0,
        // and with nothing to undo the text ends without the link.
        QTest::newRow("release, already released")
            << "44555666" << true << "Liberado: 2 licença(s) de 1 cliente(s); 0 precisavam mudar.";
        QTest::newRow("block, released")
            << "44555666" << false << "Bloqueado: 2 licença(s) de 1 cliente(s); 2 precisavam mudar. Desfazer";
        // The flag "s" is not equal to "S", so releasing this customer rewrites it and counts as 1
        // changed.
        QTest::newRow("release, lower-case flag")
            << "55666777" << true << "Liberado: 1 licença(s) de 1 cliente(s); 1 precisavam mudar. Desfazer";
    }

    void statusLineSaysWhatChanged()
    {
        QFETCH(QString, codigo);
        QFETCH(bool, liberar);
        QFETCH(QString, status);
        filtrar(codigo);
        QTest::mouseClick(liberar ? form->btnLiberar : form->btnBloquear, Qt::LeftButton);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(WindowHelpers::StatusText(form.get()), status);
    }

    // Covers two ways of having no rows: a dataset not opened yet, where the code is merely typed,
    // and one opened by a filter that matched nobody. In both cases the buttons must leave the
    // table alone and raise no error.
    void nothingHappensWithoutRows_data()
    {
        QTest::addColumn<QString>("codigo");
        QTest::addColumn<bool>("filterFirst");
        QTest::newRow("before any filter") << "11222333" << false;
        QTest::newRow("filter found nothing") << "00000000" << true;
        QTest::newRow("CPF never matches") << "12345678909" << true;
    }

    void nothingHappensWithoutRows()
    {
        QFETCH(QString, codigo);
        QFETCH(bool, filterFirst);
        if (filterFirst)
            filtrar(codigo);
        else
            form->edtCodigo->setText(codigo);
        // Joins the flags of the whole table into one string to compare before and after.
        // GROUP_CONCAT skips NULL, so IFNULL puts "-" in its place; otherwise customer 7 would
        // drop out of the string.
        const QString before = TestDb::rows("SELECT GROUP_CONCAT(IFNULL(atualizar,'-') ORDER BY idLicenca) FROM licencas")
                                   .value(0)
                                   .value(0);
        QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        QTest::mouseClick(form->btnBloquear, Qt::LeftButton);
        QVERIFY(errors.isEmpty());
        QCOMPARE(TestDb::rows("SELECT GROUP_CONCAT(IFNULL(atualizar,'-') ORDER BY idLicenca) FROM licencas").value(0).value(0),
                 before);
    }

    // The code changed after the filter (cleared, or widened with a pasted wildcard):
    // nothing is written and the window says why.
    void releaseActsOnlyOnTheFilteredCode_data()
    {
        // Each value replaces the code after a filter on 11222333000181. "1122233" is a prefix of
        // that code, so a plain prefix match would widen the change to customers 1 and 2.
        QTest::addColumn<QString>("changedTo");
        QTest::newRow("cleared") << "";
        QTest::newRow("percent pasted") << "%";
        QTest::newRow("other customer") << "44555666";
        QTest::newRow("shorter root") << "1122233";
    }

    void releaseActsOnlyOnTheFilteredCode()
    {
        QFETCH(QString, changedTo);
        filtrar("11222333000181");
        form->edtCodigo->setText(changedTo);
        // "Liberar" is clicked last on purpose: had the clicks written to customer 1, the flags
        // would end as S,S,S and not as the N,N,N of the fixture.
        QTest::mouseClick(form->btnBloquear, Qt::LeftButton);
        QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        QCOMPARE(flagsOf(1), QString("N,N,N"));
        QCOMPARE(flagsOf(3), QString("S,S"));
        QCOMPARE(flagsOf(2), QString("N"));
        QVERIFY(form->lStatus->text().contains("Filtrar"));
    }

    void uncommittedChangeIsDiscardedByTheNextFilter()
    {
        filtrar("11222333");
        // The final false leaves the update uncommitted on the window's own connection, so the
        // next filter starts with a transaction still open.
        SQLExecuta(form->ZConnection, "UPDATE licencas SET atualizar = 'S' WHERE idPessoa = 1", false);
        QCOMPARE(flagsOf(1), QString("N,N,N")); // invisible to others
        QTest::mouseClick(form->btnFiltrar, Qt::LeftButton);
        // Had the filter read inside the open transaction, customer 1 would show "SIM". The check
        // after it covers the opposite mistake, a filter that commits the pending change.
        QCOMPARE(column("Atualizacao"), (QStringList{"NÃO", "NÃO"}));
        QCOMPARE(flagsOf(1), QString("N,N,N"));
    }

    void releaseUsesTheCnpjIndex()
    {
        // Enough licences that a full scan would be the plan to beat.
        TestDb::exec("INSERT INTO pessoas (razaoSocial, cpfCnpj) SELECT CONCAT('Cliente ', seq), LPAD(seq, 14, '0') "
                     "FROM seq_1_to_3000");
        // The fixture uses ids 1 to 9, so this adds one licence for each of the 3000 new customers
        // and none for the old ones.
        TestDb::exec("INSERT INTO licencas (idPessoa, codModulo, atualizar) SELECT p.idPessoa, 'FIN', 'N' FROM pessoas p "
                     "WHERE p.idPessoa > 9");
        // Refreshes the table statistics, so the optimizer plans for the new sizes and not for the
        // handful of rows of the fixture.
        TestDb::exec("ANALYZE TABLE pessoas, licencas");
        // The code's value needs no escaping: digits and the closing "%".
        const QString codigo = QLatin1Char('\'') + Comandos::ValorCodigo("11222333") + QLatin1Char('\'');
        // Explains the statement the program itself builds, with the parameter replaced by a
        // quoted literal because the server does not know the :Codigo notation. EXPLAIN only plans
        // the update, so no flag changes.
        const auto plan = TestDb::rows("EXPLAIN " + Comandos::AtualizarLicencas(true).replace(":Codigo", codigo));
        QString text;
        for (const QStringList& row : plan)
            text += row.join(' ') + '\n';
        // The checks depend on the aliases "l" for licences and "p" for customers in that
        // statement. If an alias is renamed, its row is no longer checked and the test passes
        // without proving anything.
        for (const QStringList& row : plan) {
            // columns: id select_type table type possible_keys key ...
            if (row.value(2) == "l")
                QVERIFY2(row.value(3) != "ALL", qPrintable(text));
            if (row.value(2) == "p")
                QVERIFY2(row.value(5).contains("cpfCnpj", Qt::CaseInsensitive), qPrintable(text));
        }
    }

    void failingServerIsReportedAndWindowStaysUsable()
    {
        ConnectionSettings broken = form->ZConnection->Settings();
        const ConnectionSettings good = broken;
        // A socket path with no server behind it makes the connection fail, while user, password
        // and database stay as they were.
        broken.socket = QDir::tempPath() + "/no-such-tarvelo.sock";
        form->ZConnection->SetSettings(broken);
        filtrar("11222333");
        QCOMPARE(errors.size(), 1);
        QVERIFY(!errors.first().isEmpty());
        // The message goes to the operator's screen, so it must not contain the password.
        QVERIFY(!errors.first().contains(good.password));
        QVERIFY(!form->zqClientes->Active());
        QVERIFY(!form->ZConnection->Connected());
        form->ZConnection->SetSettings(good);
        filtrar("11222333");
        // The list is not cleared in between, so a size still at 1 means that the second filter
        // worked in the same window without a new error.
        QCOMPARE(errors.size(), 1);
        QCOMPARE(form->zqClientes->RecordCount(), 2);
    }

    // The operator fixes the settings file while the window is open: the next "Filtrar" uses it.
    void settingsFileFixedWhileTheWindowIsOpen()
    {
        const QString file = qEnvironmentVariable("TARVELO_CONFIG");
        QVERIFY(!TestDb::settings().password.isEmpty());
        // Restores the mode even when a check below returns early. The file is shared by the whole
        // class, so a leftover 0644 would make later tests fail to connect.
        const auto privateAgain = qScopeGuard([&] { FileMode::set(file, 0600); });
        // Mode 0644 lets other accounts read the file. The filter must then stop with a Settings
        // error and leave the dataset closed.
        QVERIFY(FileMode::set(file, 0644));
        filtrar("11222333");
        QCOMPARE(reports.size(), 1);
        QCOMPARE(kindName(reports.first().kind), kindName(EDatabaseError::Kind::Settings));
        QVERIFY(!form->zqClientes->Active());

        QVERIFY(FileMode::set(file, 0600));
        filtrar("11222333");
        // Only the mode was put back, with the window still open; the count staying at 1 shows
        // that the file was checked again and accepted.
        QCOMPARE(reports.size(), 1);
        QCOMPARE(column("idPessoa"), (QStringList{"1", "2"}));
    }

    void releasedRowsAreGreenAndRowsStriped()
    {
        filtrar("11222333");
        QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        filtrar("44555666"); // released in the fixture
        form->edtCodigo->setFocus(); // the grid shows no focused selection
        form->DBGridEx1->viewport()->update();
        const QImage released = form->DBGridEx1->viewport()->grab().toImage();
        // Looks for a single pixel of the exact green in the top 40 pixel lines and stops at the
        // first one. The blocked case below needs the opposite, so it examines each pixel of the
        // same band.
        bool green = false;
        for (int x = 0; x < released.width() && !green; ++x)
            for (int y = 0; y < qMin(released.height(), 40) && !green; ++y)
                green = released.pixelColor(x, y) == QColor(0, 0x80, 0);
        QVERIFY2(green, "a released row shows green text");

        filtrar("11222333");
        QTest::mouseClick(form->btnBloquear, Qt::LeftButton);
        const QImage blocked = form->DBGridEx1->viewport()->grab().toImage();
        for (int x = 0; x < blocked.width(); ++x)
            for (int y = 0; y < qMin(blocked.height(), 40); ++y)
                QVERIFY(blocked.pixelColor(x, y) != QColor(0, 0x80, 0));
        // Record 1 has the zebra colour, record 2 the grid's own.
        const int rowHeight = form->DBGridEx1->verticalHeader()->defaultSectionSize();
        // Samples 4 pixels inside the right edge of column 1, to read the background and not the
        // text. The heights are the middle of each row: with rows 20 pixels high, y is 10 for the
        // first and 30 for the second.
        const int x = form->DBGridEx1->columnViewportPosition(1) + form->DBGridEx1->columnWidth(1) - 4;
        QCOMPARE(blocked.pixelColor(x, rowHeight / 2), ColorToQColor(clInfoBk));
        QCOMPARE(blocked.pixelColor(x, rowHeight + rowHeight / 2), ColorToQColor(clWindow));
    }
};

QTEST_MAIN(TestRelease)
#include "test_release.moc"
