/*
 * Drives the release window's two client pickers with simulated clicks and keys against one
 * fixture, loaded once and shared by the whole run. Each case starts with an emptied configuration
 * table and a new window. A case creates its ModalDriver before clicking the picker button,
 * because the checks after the click rely on the callback having already worked the list and
 * closed it with a key. What the list showed is copied into locals inside the callback, then
 * compared along with the window's fields and grid.
 */
#include "ErrorBox.h"
#include "ModalDriver.h"
#include "TDBGridEx.h"
#include "TGlyphButton.h"
#include "TZConnection.h"
#include "TZQuery.h"
#include "TestDb.h"
#include "WindowHelpers.h"
#include "UlstAuxiliar.h"
#include "Unit1.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QtTest>

#include <memory>
#include <utility>

// The two client pickers as an operator uses them: open the list, search, pick, and see the
// chosen customer's licences in the release window.
class TestPickers : public QObject
{
    Q_OBJECT

    std::unique_ptr<TForm1> form;
    // Filled by the recorder set in initTestCase and emptied before each case, so a case can check
    // that an action raised no error.
    QStringList errors;
    QStringList m_restore; // statements that give the configuration table its shipped shape again

    // Types into the list, where the dialog puts the focus when it is shown.
    static void type(QWidget* modal, const QString& text)
    {
        // A failed check here returns from this helper only, and the calling callback carries on.
        // The wait covers focus arriving after the callback starts. toLatin1 turns a character
        // outside Latin-1 into a null one, so search texts must stay within that set.
        auto* lista = qobject_cast<TlstAuxiliar*>(modal);
        QVERIFY(lista);
        QTRY_VERIFY(lista->DBGrid1->hasFocus());
        for (const QChar c : text)
            QTest::keyClick(lista->DBGrid1, c.toLatin1());
    }

    // Takes the list's own column captions, such as "Id. Pessoa", and needs the dialog alive, so
    // it is called from inside the driver's callback.
    static QStringList listColumn(TlstAuxiliar* lista, const QString& field)
    {
        return WindowHelpers::ColumnValues(lista->zrqAuxiliar, field);
    }

    QStringList gridIds()
    {
        return WindowHelpers::ColumnValues(form->zqClientes, "idPessoa");
    }

private slots:
    void initTestCase()
    {
        ErrorBox::SetRecorder([this](const QString& message) { errors << message; });
        TestDb::create(false);
        TestDb::exec("INSERT INTO cidades VALUES (1, 'Goiânia', 'GO'), (2, 'São Paulo', 'SP')");
        // The rows differ on purpose: customer 1 has a known city, 2 has none, 3 has a code
        // missing from cidades and an 11-digit CPF, and 5 has no licence.
        TestDb::exec("INSERT INTO pessoas (idPessoa, razaoSocial, nomeFantasia, cpfCnpj, codCidade) VALUES "
                     "(1, 'Padaria São João Ltda', 'Pão Quente', '11222333000181', 1),"
                     "(2, 'Açougue Conceição', 'Boi Bom', '44555666000199', NULL),"
                     "(3, 'José da Silva', NULL, '12345678909', 999),"
                     "(4, 'Mercado Bom Preço', NULL, '22333444000155', 2),"
                     "(5, 'Sem Licença Comércio', NULL, '55444333000122', 2)");
        TestDb::exec("INSERT INTO licencas (idPessoa, codModulo, atualizar) VALUES "
                     "(1, 'FIN', 'S'), (1, 'EST', 'S'), (1, 'NFE', 'N'),"
                     "(2, 'PDV', 's'),"
                     "(3, 'FIN', 'S'),"
                     "(4, 'OS', 'N')");
        TestDb::writeIni();
    }

    void init()
    {
        errors.clear();
        // Done before the window exists, so that a search text and tick remembered by an earlier
        // case cannot narrow the list this one opens.
        TestDb::exec("DELETE FROM configuracoes");
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    void cleanup()
    {
        // Form1 only borrows the pointer that `form` owns, so it is cleared first and never points
        // to a destroyed window.
        Form1 = nullptr;
        form.reset(); // its session reads the configuration table: gone before the table changes
        // Restoring here rather than at the end of the case means it also happens when a check
        // fails midway. The exchange empties the list, so the next cleanup does not add the same
        // column twice.
        for (const QString& statement : std::exchange(m_restore, {}))
            TestDb::exec(statement);
    }

    void pickByTypingPartOfAName()
    {
        ModalDriver driver([](QWidget* modal) {
            auto* lista = qobject_cast<TlstAuxiliar*>(modal);
            QVERIFY(lista);
            QCOMPARE(lista->windowTitle(), QString("Lista Auxiliar de Clientes"));
            QVERIFY(lista->isMaximized());
            QCOMPARE(lista->zrqAuxiliar->RecordCount(), 5);
            type(modal, "padaria");
            QCOMPARE(lista->edtConsulta->text(), QString("padaria"));
            ModalDriver::Key(modal, Qt::Key_Return);
        });
        QTest::mouseClick(form->btnClentes, Qt::LeftButton);
        QVERIFY(driver.Ran());
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(form->edtCodigo->text(), QString("11222333000181"));
        QCOMPARE(form->edtNome->text(), QString("Padaria São João Ltda"));
        QCOMPARE(gridIds(), QStringList{"1"});
    }

    void cancelLeavesTheWindowAsItWas()
    {
        // The eight digits are the start of customer 2's CNPJ, so the grid holds "2" before the
        // picker opens. The name is set after filtering, as a marker that would show if cancelling
        // wrote to the field.
        form->edtCodigo->setText("44555666");
        QTest::mouseClick(form->btnFiltrar, Qt::LeftButton);
        form->edtNome->setText("antes");
        ModalDriver driver([](QWidget* modal) {
            type(modal, "jos");
            auto* lista = qobject_cast<TlstAuxiliar*>(modal);
            // Applies the search at once, so Escape is pressed on a list already narrowed to
            // another customer.
            lista->Timer1Timer();
            ModalDriver::Key(modal, Qt::Key_Escape);
        });
        QTest::mouseClick(form->btnClentes, Qt::LeftButton);
        QVERIFY(driver.Ran());
        QCOMPARE(form->edtCodigo->text(), QString("44555666"));
        QCOMPARE(form->edtNome->text(), QString("antes"));
        QCOMPARE(gridIds(), QStringList{"2"});
        QVERIFY(form->findChildren<TlstAuxiliar*>().isEmpty()); // freed
    }

    void liberadosListsReleasedCustomersOnce()
    {
        QStringList ids, modules, cities;
        ModalDriver driver([&](QWidget* modal) {
            auto* lista = qobject_cast<TlstAuxiliar*>(modal);
            ids = listColumn(lista, "Id. Pessoa");
            modules = listColumn(lista, "Módulos");
            cities = listColumn(lista, "Cidade");
            ModalDriver::Key(modal, Qt::Key_Escape);
        });
        QTest::mouseClick(form->btnLiberados, Qt::LeftButton);
        QVERIFY(driver.Ran());
        // 2 holds only a lower-case "s", 4 only "N", 5 no licence at all.
        QCOMPARE(ids, (QStringList{"1", "3"}));
        // The modules come as one comma-separated text whose order is not part of the check, hence
        // the split and sort. Customer 1's NFE is absent because its flag is "N".
        QStringList first = modules.value(0).split(',');
        first.sort();
        QCOMPARE(first, (QStringList{"EST", "FIN"}));
        QCOMPARE(cities, (QStringList{"Goiânia", ""})); // unknown city code: empty
    }

    void liberadosModuleSearchShowsMatchingModulesOnly()
    {
        QStringList ids, modules;
        ModalDriver driver([&](QWidget* modal) {
            auto* lista = qobject_cast<TlstAuxiliar*>(modal);
            // Customer 1 has both EST and FIN released, yet the row must read "EST" alone;
            // customer 3, with only FIN, drops out.
            type(modal, "EST");
            lista->Timer1Timer();
            ids = listColumn(lista, "Id. Pessoa");
            modules = listColumn(lista, "Módulos");
            ModalDriver::Key(modal, Qt::Key_Escape);
        });
        QTest::mouseClick(form->btnLiberados, Qt::LeftButton);
        QCOMPARE(ids, QStringList{"1"});
        QCOMPARE(modules, QStringList{"EST"});
    }

    void customerWithoutCityIsListedWithEmptyCity()
    {
        QStringList cities, states;
        ModalDriver driver([&](QWidget* modal) {
            auto* lista = qobject_cast<TlstAuxiliar*>(modal);
            cities = listColumn(lista, "Cidade");
            states = listColumn(lista, "UF");
            ModalDriver::Key(modal, Qt::Key_Escape);
        });
        QTest::mouseClick(form->btnClentes, Qt::LeftButton);
        // Values follow idPessoa order, 1 to 5: a missing city (2) and an unknown code (3) both
        // give empty text, and neither customer is left out.
        QCOMPARE(cities, (QStringList{"Goiânia", "", "", "São Paulo", "São Paulo"}));
        QCOMPARE(states, (QStringList{"GO", "", "", "SP", "SP"}));
    }

    void chosenCpfFillsFieldsButShowsNoRows()
    {
        ModalDriver driver([](QWidget* modal) {
            // Return follows the typing with no Timer1Timer call in between. Customer 3 is not the
            // list's first row, so the choice has to land on the match.
            type(modal, "silva");
            ModalDriver::Key(modal, Qt::Key_Return);
        });
        QTest::mouseClick(form->btnClentes, Qt::LeftButton);
        QCOMPARE(form->edtCodigo->text(), QString("12345678909"));
        QCOMPARE(form->edtNome->text(), QString("José da Silva"));
        // An active query tells a filter that ran and found nothing from one that never ran.
        // Customer 3 does have a released FIN licence, so the empty grid is not for lack of data.
        QVERIFY(form->zqClientes->Active());
        QVERIFY(gridIds().isEmpty());
    }

    // Also with the configuration table in the shapes installations have: without a primary key
    // (every showing after the first tick writes the stored row again), and with a BIT(1) value.
    void rememberedStateIsSharedByBothPickers_data()
    {
        QTest::addColumn<QStringList>("reshape");
        QTest::addColumn<QStringList>("restore");
        QTest::newRow("as shipped") << QStringList() << QStringList();
        QTest::newRow("without a primary key")
            << QStringList{"ALTER TABLE configuracoes DROP COLUMN idConfiguracao"}
            << QStringList{"ALTER TABLE configuracoes ADD COLUMN idConfiguracao INT UNSIGNED NOT NULL AUTO_INCREMENT "
                           "PRIMARY KEY FIRST"};
        QTest::newRow("BIT(1) value") << QStringList{"ALTER TABLE configuracoes MODIFY valor BIT(1) NULL"}
                                      << QStringList{"ALTER TABLE configuracoes MODIFY valor VARCHAR(255) NULL"};
    }

    void rememberedStateIsSharedByBothPickers()
    {
        QFETCH(QStringList, reshape);
        QFETCH(QStringList, restore);
        // The table changes shape before the first picker opens, so both the writing of the tick
        // and its later reading meet the new shape.
        for (const QString& statement : reshape)
            TestDb::exec(statement);
        m_restore = restore;

        ModalDriver first([](QWidget* modal) {
            auto* lista = qobject_cast<TlstAuxiliar*>(modal);
            type(modal, "o");
            lista->Timer1Timer();
            // The list is then left with Escape: the tick and the search text must be remembered
            // even when no customer is picked.
            lista->cbConsulta->click();
            ModalDriver::Key(modal, Qt::Key_Escape);
        });
        QTest::mouseClick(form->btnClentes, Qt::LeftButton);
        QVERIFY(first.Ran());
        // Adding 0 makes the value a number whether the column is text or BIT(1), so one
        // comparison serves all three shapes.
        QCOMPARE(TestDb::scalar("SELECT valor + 0 FROM configuracoes WHERE grupo = 'CONCULTAS' AND "
                                "chave = 'FORM1__LISTA_AUXILIAR_DE_CLIENTES'")
                     .toString(),
                 QString("1"));

        // Each later showing finds the stored tick, and the state restored, from either picker.
        for (TGlyphButton* picker : {form->btnLiberados, form->btnClentes, form->btnLiberados}) {
            // These start empty and unticked, so a showing that restored nothing cannot pass on
            // values from the previous turn.
            QString restored;
            bool ticked = false;
            ModalDriver next([&](QWidget* modal) {
                auto* lista = qobject_cast<TlstAuxiliar*>(modal);
                restored = lista->edtConsulta->text();
                ticked = lista->cbConsulta->isChecked();
                ModalDriver::Key(modal, Qt::Key_Escape);
            });
            QTest::mouseClick(picker, Qt::LeftButton);
            QVERIFY(next.Ran());
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
            QCOMPARE(restored, QString("o"));
            QVERIFY(ticked);
        }
        // After four showings there is still a single row, so repeated writes have replaced it
        // rather than added copies, even without a primary key.
        QCOMPARE(TestDb::scalar("SELECT COUNT(*) FROM configuracoes").toInt(), 1);
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in a source file, not a
// header.
QTEST_MAIN(TestPickers)
#include "test_pickers.moc"
