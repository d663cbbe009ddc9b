/*
 * Drives the connection dialog through the real main window and a real test database, with a fresh
 * settings path and form for each data row. Because a modal dialog blocks its caller, each test
 * sets up a ModalDriver first, whose callback fills in and closes the dialog, and then triggers
 * what opens it. What happened is judged afterwards from the recorded errors, the settings file on
 * disk and the state of the form's query. The form, the temporary folder and the error list are
 * shared members that init() renews; the database and the umask are set once for the whole run.
 */
#include "ErrorBox.h"
#include "FileMode.h"
#include "ModalDriver.h"
#include "PlatformDefaults.h"
#include "Settings.h"
#include "TGlyphButton.h"
#include "TZConnection.h"
#include "TZQuery.h"
#include "TestDb.h"
#include "TfrmConexao.h"
#include "Unit1.h"
#include "WindowHelpers.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The first run: without a settings file "Filtrar" asks for the connection, "Testar" tries it
// on the real server, "OK" writes the file the next connect reads, "Cancelar" leaves no trace.
class TestConexao : public QObject
{
    Q_OBJECT

    std::unique_ptr<TForm1> form;
    // Filled by the recorder set in initTestCase and emptied before each row, so a test can
    // compare the whole list: an unexpected message fails it too.
    QStringList errors;
    // Owns the folder that iniPath points into; destroying it deletes whatever a test wrote there.
    std::unique_ptr<QTemporaryDir> home;
    QString iniPath;
    int savedUmask = 0;

    static const QString kCodigo;

    // The test server's connection, typed in as an operator would; the server is reached
    // through its socket, which the servers field takes as a path.
    static void fill(TfrmConexao* dialog, const QString& password)
    {
        // The socket wins over the host when the test settings have both. The password is a
        // parameter so that testar() can type a wrong one with everything else right.
        const ConnectionSettings s = TestDb::settings();
        dialog->edtServidores->setText(s.socket.isEmpty() ? s.host : s.socket);
        dialog->edtPorta->setValue(s.port);
        dialog->edtBanco->setText(s.database);
        dialog->edtUsuario->setText(s.user);
        dialog->edtSenha->setText(password);
    }

    // Gives null, with a warning naming the window that did come up, when the modal is not the
    // connection dialog.
    static TfrmConexao* conexao(QWidget* modal)
    {
        auto* dialog = qobject_cast<TfrmConexao*>(modal);
        if (!dialog)
            qWarning("the modal window is %s, not the connection dialog", modal->metaObject()->className());
        return dialog;
    }

    static int modeOf(const QString& path) { return FileMode::get(path); }

    // Stands for a new start of the program. The new form is built before the assignment destroys
    // the old one, so the two exist together for a moment. A failed wait is recorded as a test
    // failure but returns only from this helper.
    void newForm()
    {
        form = std::make_unique<TForm1>();
        form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    // A missing file and an empty one both read as an empty array, so tests that must tell them
    // apart check for existence as well.
    QByteArray fileText() const
    {
        QFile file(iniPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        ErrorBox::SetRecorder([this](const QString& message) { errors << message; });
        TestDb::create(false);
        // The single customer, with one released licence, that the row counts below rely on.
        TestDb::exec("INSERT INTO pessoas (idPessoa, razaoSocial, cpfCnpj) VALUES "
                     "(1, 'Padaria São João Ltda', '11222333000181')");
        TestDb::exec("INSERT INTO licencas (idPessoa, codModulo, atualizar) VALUES (1, 'FIN', 'S')");
        // The file must be private whatever the operator's umask.
        savedUmask = FileMode::permissiveUmask();
    }

    // The umask belongs to the whole process, so the permissive one must not outlive these tests.
    void cleanupTestCase()
    {
        FileMode::restoreUmask(savedUmask);
    }

    void init()
    {
        errors.clear();
        home = std::make_unique<QTemporaryDir>();
        QVERIFY(home->isValid());
        // A folder that is not there yet, as on a first run.
        iniPath = home->filePath(QStringLiteral("config/Tarvelo/tarvelo.ini"));
        // Set before newForm(), so that the form starts with this row's path in the environment
        // and not the previous one's.
        qputenv("TARVELO_CONFIG", QFile::encodeName(iniPath));
        newForm();
    }

    void cleanup()
    {
        // The form goes first, while the folder its settings path lies in still exists.
        form.reset();
        home.reset();
    }

    void appearsOnlyWithoutFile_data()
    {
        // An empty array means a working file written by TestDb; any other text but "-" is written
        // to the file as it stands.
        QTest::addColumn<QByteArray>("ini"); // "-": no file at all
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("error");
        QTest::newRow("no file") << QByteArray("-") << true << QString();
        QTest::newRow("a good file") << QByteArray() << false << QString();
        QTest::newRow("a broken file, reported as always")
            << QByteArray("[database]\nport=abc\n") << false << QStringLiteral("Valor inválido para \"port\"");
    }

    // Checks when the dialog comes up: only the missing file brings it. A file that is there but
    // unreadable as settings gives one error and no dialog, and in no case is the file changed.
    void appearsOnlyWithoutFile()
    {
        QFETCH(QByteArray, ini);
        QFETCH(bool, asked);
        QFETCH(QString, error);
        if (ini.isEmpty()) {
            iniPath = TestDb::writeIni(); // and TARVELO_CONFIG names it
        } else if (ini != "-") {
            QDir().mkpath(QFileInfo(iniPath).absolutePath());
            QFile file(iniPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(ini);
        }
        // Taken after the row's file is in place; the comparison below then shows that neither
        // loading nor cancelling touched it.
        const QByteArray before = fileText();
        newForm(); // reads the file as a new start does

        // Whatever comes up is cancelled, so a wrong dialog cannot hold the test.
        ModalDriver driver([](QWidget* modal) { ModalDriver::Click(conexao(modal)->btnCancelar); });
        WindowHelpers::Filtrar(form.get(), kCodigo);
        QCOMPARE(driver.Ran(), asked);
        QCOMPARE(fileText(), before);
        if (error.isEmpty()) {
            QCOMPARE(errors, QStringList());
        } else {
            QCOMPARE(errors.size(), 1);
            QVERIFY2(errors.first().contains(error), qPrintable(errors.first()));
        }
        // True only for the good file: cancelling and a broken file both leave the query closed.
        QCOMPARE(form->zqClientes->Active(), !asked && error.isEmpty());
    }

    void testar_data()
    {
        QTest::addColumn<QString>("server"); // empty: the test server's own
        QTest::addColumn<bool>("rightPassword");
        QTest::addColumn<QString>("verdict"); // the program's line, from the error's kind
        QTest::addColumn<QString>("reason");  // the server's or client library's own text
        QTest::newRow("the test server") << QString() << true << QStringLiteral("Conexão bem-sucedida") << QString();
        QTest::newRow("a wrong password") << QString() << false
                                          << QStringLiteral("o servidor recusou o usuário, a senha")
                                          << QStringLiteral("Access denied for user 'quelvaris'");
        // Both variants name an endpoint where no server is expected, and want that same endpoint
        // quoted in the reason. The socket path is used only where the platform has such sockets.
        if (PlatformDefaults::unixSockets())
            QTest::newRow("no server there") << QStringLiteral("/nao/existe/mysqld.sock") << true
                                             << QStringLiteral("o servidor não respondeu")
                                             << QStringLiteral("/nao/existe/mysqld.sock");
        else
            QTest::newRow("no server there") << QStringLiteral("127.0.0.1:1") << true
                                             << QStringLiteral("o servidor não respondeu")
                                             << QStringLiteral("127.0.0.1:1");
    }

    // Opens the dialog directly, without "Filtrar", so only "Testar" itself is under test.
    void testar()
    {
        QFETCH(QString, server);
        QFETCH(bool, rightPassword);
        QFETCH(QString, verdict);
        QFETCH(QString, reason);
        const QString password = rightPassword ? TestDb::settings().password : QStringLiteral("errada-de-proposito");
        QString result;
        TfrmConexao dialog(form.get(), iniPath);
        // Runs while ShowModal() below is blocking. The result label is read between the two
        // clicks, and "Cancelar" then lets ShowModal() return.
        ModalDriver driver([&](QWidget* modal) {
            TfrmConexao* d = conexao(modal);
            fill(d, password);
            if (!server.isEmpty())
                d->edtServidores->setText(server);
            ModalDriver::Click(d->btnTestar);
            result = d->lResultado->text();
            ModalDriver::Click(d->btnCancelar);
        });
        QCOMPARE(dialog.ShowModal(), int(mrCancel));
        QVERIFY(driver.Ran());
        QVERIFY2(result.contains(verdict), qPrintable(result));
        // The successful row has an empty reason, which any text contains, so there only the
        // verdict counts.
        QVERIFY2(result.contains(reason), qPrintable(result));
        QVERIFY2(!result.contains(password), "the result shows the password");
        // Trying writes nothing where the program reads.
        QVERIFY(!ConnectionSettings::Exists(iniPath));
        QCOMPARE(errors, QStringList());
    }

    // Follows the whole first run: the dialog is accepted, the file is written, the filter goes
    // on, and a second form works from that file alone.
    void okWritesPrivateFileThatNextConnectUses()
    {
        ModalDriver driver([](QWidget* modal) {
            TfrmConexao* d = conexao(modal);
            fill(d, TestDb::settings().password);
            // Enter instead of a click, so the test also shows that the keyboard accepts the
            // dialog.
            ModalDriver::Key(d, Qt::Key_Return);
        });
        WindowHelpers::Filtrar(form.get(), kCodigo);
        QVERIFY(driver.Ran());
        QCOMPARE(errors, QStringList());
        // Read and write for the owner and nothing for others, even under the permissive umask set
        // in initTestCase.
        QCOMPARE(modeOf(iniPath), 0600);
        // "Filtrar" went on with the new file.
        QVERIFY(form->zqClientes->Active());
        QCOMPARE(form->zqClientes->RecordCount(), 1);

        // The next run, like a new start, finds the file and asks nothing.
        newForm();
        // Expected never to run; should a dialog appear, Esc closes it, so the test fails at Ran()
        // instead of hanging.
        ModalDriver again([](QWidget* modal) { ModalDriver::Key(modal, Qt::Key_Escape); });
        WindowHelpers::Filtrar(form.get(), kCodigo);
        QVERIFY(!again.Ran());
        QCOMPARE(errors, QStringList());
        QCOMPARE(form->zqClientes->RecordCount(), 1);
    }

    void cancelWritesNothing_data()
    {
        QTest::addColumn<QString>("button"); // what opens the dialog
        QTest::addColumn<bool>("escape");    // Esc instead of a click on "Cancelar"
        QTest::newRow("Filtrar, Cancelar") << "btnFiltrar" << false;
        QTest::newRow("Filtrar, Esc") << "btnFiltrar" << true;
        QTest::newRow("the customer picker") << "btnClentes" << false;
        QTest::newRow("the released customers' picker") << "btnLiberados" << false;
    }

    // The fields are filled with working values before cancelling, so a dialog that saved or
    // connected anyway would leave something to find.
    void cancelWritesNothing()
    {
        QFETCH(QString, button);
        QFETCH(bool, escape);
        ModalDriver driver([&](QWidget* modal) {
            TfrmConexao* d = conexao(modal);
            fill(d, TestDb::settings().password);
            if (escape)
                ModalDriver::Key(d, Qt::Key_Escape);
            else
                ModalDriver::Click(d->btnCancelar);
        });
        form->edtCodigo->setText(kCodigo);
        // The data row gives the button by its object name, which lets one test cover the filter
        // and both pickers.
        QTest::mouseClick(form->findChild<TGlyphButton*>(button), Qt::LeftButton);
        QVERIFY(driver.Ran());
        QCOMPARE(errors, QStringList());
        // Looks for the folder, not just the file: init() leaves it uncreated, so even making the
        // directory early would count as a trace.
        QVERIFY(!QFileInfo::exists(QFileInfo(iniPath).absolutePath()));
        QVERIFY(!form->ZConnection->Connected());
        QVERIFY(!form->zqClientes->Active());
    }

    void okKeepsDialogOpenOnError_data()
    {
        QTest::addColumn<bool>("server");     // the servers field filled in
        QTest::addColumn<bool>("fileAppears"); // another program writes the file meanwhile
        QTest::addColumn<QString>("error");
        QTest::newRow("no server") << false << false << QStringLiteral("Informe o servidor");
        QTest::newRow("a file written meanwhile is kept") << true << true << QStringLiteral("já existe");
    }

    // A refused OK must report one error, leave the dialog open for correction and write nothing
    // of its own.
    void okKeepsDialogOpenOnError()
    {
        QFETCH(bool, server);
        QFETCH(bool, fileAppears);
        QFETCH(QString, error);
        // Differs from anything the dialog would write, so the final comparison can tell an
        // overwritten file from a kept one.
        const QByteArray theirs("[database]\nhost=deles\n");
        bool openAfterOk = false;
        ModalDriver driver([&](QWidget* modal) {
            TfrmConexao* d = conexao(modal);
            fill(d, TestDb::settings().password);
            if (!server)
                d->edtServidores->clear();
            // Has to happen while the dialog is already open: a file present before "Filtrar"
            // would keep the dialog from appearing at all.
            if (fileAppears) {
                QDir().mkpath(QFileInfo(iniPath).absolutePath());
                QFile file(iniPath);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(theirs);
            }
            ModalDriver::Click(d->btnOk);
            // Noted before "Cancelar" closes the dialog; afterwards the answer would be lost.
            openAfterOk = ModalDriver::IsOpen(d);
            ModalDriver::Click(d->btnCancelar);
        });
        WindowHelpers::Filtrar(form.get(), kCodigo);
        QVERIFY(driver.Ran());
        QVERIFY(openAfterOk);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(error), qPrintable(errors.first()));
        // With fileAppears the other program's bytes must be intact; without it nothing may have
        // been written.
        QCOMPARE(fileText(), fileAppears ? theirs : QByteArray());
        QVERIFY(!form->zqClientes->Active());
    }

    // A servers text that the settings file's reader would refuse is refused by "Testar" and by
    // OK alike, with the reader's reason; nothing is written.
    void badServerListWritesNothing_data()
    {
        QTest::addColumn<QString>("servers");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("reason");
        // Each text breaks one rule of the list. For example "db1,,db2" has nothing between its
        // commas, and "db1:3306:x", with two colons and no brackets, is expected to be refused as
        // an IPv6 address, not as a host with a port.
        const struct
        {
            const char* servers;
            const char* reason;
        } cases[] = {
            {"db1,,db2", "item vazio"},
            {"db1:abc", "porta inválida em \"db1:abc\""},
            {"db1:3306:x", "\"db1:3306:x\" não é um endereço IPv6 válido"},
            {"[db1]:3306", "\"db1\" não é um endereço IPv6 válido"},
        };
        // Crosses the two buttons with the four texts, giving eight rows named like "OK, db1:abc".
        for (const char* button : {"Testar", "OK"})
            for (const auto& c : cases)
                QTest::addRow("%s, %s", button, c.servers)
                    << QString::fromUtf8(c.servers) << QString::fromLatin1(button) << QString::fromUtf8(c.reason);
    }

    void badServerListWritesNothing()
    {
        QFETCH(QString, servers);
        QFETCH(QString, button);
        QFETCH(QString, reason);
        QString result;
        bool open = false;
        ModalDriver driver([&](QWidget* modal) {
            TfrmConexao* d = conexao(modal);
            fill(d, TestDb::settings().password);
            d->edtServidores->setText(servers);
            ModalDriver::Click(button == QLatin1String("OK") ? d->btnOk : d->btnTestar);
            result = d->lResultado->text();
            open = ModalDriver::IsOpen(d);
            ModalDriver::Click(d->btnCancelar);
        });
        WindowHelpers::Filtrar(form.get(), kCodigo);
        QVERIFY(driver.Ran());
        QVERIFY(open);
        // The two buttons report in different places: OK through ErrorBox, "Testar" in the
        // dialog's own label with no error recorded. value(0) gives an empty string when the list
        // is empty, so a missing message fails the checks below instead of stopping the program.
        const QString said = button == QLatin1String("OK") ? errors.value(0) : result;
        QCOMPARE(errors.size(), button == QLatin1String("OK") ? 1 : 0);
        QVERIFY2(said.contains(QStringLiteral("Servidor(es) inválido(s)")) && said.contains(reason), qPrintable(said));
        QVERIFY(!ConnectionSettings::Exists(iniPath));
        QVERIFY(!form->zqClientes->Active());
    }
};

// The first eight digits of the cpfCnpj inserted in initTestCase, so a working filter finds
// exactly that customer.
const QString TestConexao::kCodigo = QStringLiteral("11222333");

QTEST_MAIN(TestConexao)
#include "test_conexao.moc"
