// The database password kept off the settings file: taken from the system's store, asked for when
// the store has none or the server refuses the stored one, kept in the store or only in memory as
// the operator chooses, and written by the first-run dialog to the store instead of the file. Run
// once with a store and once without (TARVELO_TEST_KEYRING=none).
#include "CredentialStore.h"
#include "ErrorBox.h"
#include "ModalDriver.h"
#include "SessionPassword.h"
#include "Settings.h"
#include "TGlyphButton.h"
#include "TZQuery.h"
#include "TestDb.h"
#include "TestKeyring.h"
#include "TfrmConexao.h"
#include "TfrmSenha.h"
#include "Unit1.h"
#include "WindowHelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Everything the program logs while the tests run: the password must be in none of it.
QStringList& logged()
{
    static QStringList lines;
    return lines;
}

QtMessageHandler previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    logged() << message;
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

// Answers the password prompts in turn, as an operator would: each answer types its password
// (none: Escape) and sets the box (-1: leaves it as it came); what each prompt showed is kept.
class Prompts : public QObject
{
public:
    struct Answer
    {
        QString password;
        int keep = -1;
    };
    struct Seen
    {
        QString account;
        QString notice;
        bool boxOn = false;
        bool boxEnabled = false;
    };

    explicit Prompts(QList<Answer> answers)
        : m_answers(std::move(answers))
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, &Prompts::poll);
        m_timer.start();
    }

    QList<Seen> seen;

private:
    void poll()
    {
        auto* prompt = qobject_cast<TfrmSenha*>(QApplication::activeModalWidget());
        if (!prompt || !prompt->isVisible() || prompt == m_last)
            return;
        m_last = prompt;
        if (!QTest::qWaitForWindowActive(prompt))
            qWarning("the password prompt did not become active");
        seen << Seen{prompt->lConta->text(), prompt->lAviso->isVisible() ? prompt->lAviso->text() : QString(),
                     prompt->chkCofre->isChecked(), prompt->chkCofre->isEnabled()};
        if (m_answers.isEmpty()) {
            qWarning("a password prompt more than the test expected");
            ModalDriver::Key(prompt, Qt::Key_Escape);
            return;
        }
        const Answer answer = m_answers.takeFirst();
        if (answer.password.isNull()) {
            ModalDriver::Key(prompt, Qt::Key_Escape);
            return;
        }
        prompt->edtSenha->setFocus();
        QTest::keyClicks(prompt->edtSenha, answer.password);
        if (answer.keep >= 0)
            prompt->chkCofre->setChecked(answer.keep == 1);
        ModalDriver::Key(prompt, Qt::Key_Return);
    }

    QList<Answer> m_answers;
    QTimer m_timer;
    QPointer<QWidget> m_last;
};

class TestPassword : public QObject
{
    Q_OBJECT

    std::unique_ptr<TForm1> form;
    QStringList errors;
    QStringList shown; // every text the tests read off a window
    QString ini;
    int m_rowsAtFirstRun = 0;
    QString m_storedAtFirstRun;

    static QString rightPassword() { return TestDb::deskSettings().password; }
    static QString key() { return CredentialStore::KeyFor(ConnectionSettings::Load()); }

    void newForm()
    {
        form = std::make_unique<TForm1>();
        form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    void filtrar()
    {
        WindowHelpers::Filtrar(form.get(), QStringLiteral("11222333"));
        shown << WindowHelpers::StatusText(form.get());
    }

    // What a prompt showed goes into what the tests read off windows.
    void record(const Prompts& prompts)
    {
        for (const Prompts::Seen& seen : prompts.seen)
            shown << seen.notice << seen.account;
    }

    int rowsShown() const { return form->zqClientes->Active() ? form->zqClientes->RecordCount() : 0; }

    // A first run on a settings file that is not there yet: the connection dialog filled in with the
    // test server and `password`, the box ticked or not (-1: as it came), then "OK". Gives the file's
    // text; `boxOn` says how the box came, m_rowsAtFirstRun what the filter then showed, and
    // m_storedAtFirstRun what the store then held for it (the entry is removed after).
    QByteArray firstRun(const QString& password, int keep, bool* boxOn)
    {
        QTemporaryDir home;
        const QString path = home.filePath(QStringLiteral("tarvelo.ini"));
        qputenv("TARVELO_CONFIG", QFile::encodeName(path));
        form.reset();
        newForm();
        const ConnectionSettings s = TestDb::deskSettings();
        ModalDriver dialog([&](QWidget* modal) {
            auto* d = qobject_cast<TfrmConexao*>(modal);
            if (!d) {
                qWarning("the modal window is %s, not the connection dialog", modal->metaObject()->className());
                ModalDriver::Key(modal, Qt::Key_Escape);
                return;
            }
            d->edtServidores->setText(s.socket.isEmpty() ? s.host : s.socket);
            d->edtPorta->setValue(s.port);
            d->edtBanco->setText(s.database);
            d->edtUsuario->setText(s.user);
            d->edtSenha->setText(password);
            *boxOn = d->chkCofre->isChecked();
            if (keep >= 0)
                d->chkCofre->setChecked(keep == 1);
            ModalDriver::Click(d->btnOk);
        });
        filtrar();
        if (!dialog.Ran())
            qWarning("the connection dialog did not open");
        m_rowsAtFirstRun = rowsShown();
        QFile file(path);
        const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        const QString entry = CredentialStore::KeyFor(ConnectionSettings::Load(path));
        m_storedAtFirstRun = CredentialStore::Read(entry).secret;
        CredentialStore::Remove(entry);
        form.reset();
        TestDb::writeIni(QString(), false);
        return text;
    }

private slots:
    void initTestCase()
    {
        previousHandler = qInstallMessageHandler(recordMessage);
        QString error;
        QVERIFY2(TestKeyring::start(&error), qPrintable(error));
        ErrorBox::SetRecorder([this](const QString& message) { errors << message; });
        TestDb::create(false);
        TestDb::exec("INSERT INTO pessoas (idPessoa, razaoSocial, cpfCnpj) VALUES (1, 'Padaria', '11222333000181')");
        TestDb::exec("INSERT INTO licencas (idPessoa, codModulo, atualizar) VALUES (1, 'FIN', 'S')");
    }

    void init()
    {
        errors.clear();
        ini = TestDb::writeIni(QString(), false);
        CredentialStore::Remove(key());
        // Each case starts as a new run of the program would.
        SessionPassword::Forget();
        newForm();
    }

    void cleanup()
    {
        form.reset();
        CredentialStore::Remove(key());
        shown << errors;
    }

    void cleanupTestCase()
    {
        qInstallMessageHandler(previousHandler);
        TestKeyring::stop();
        const QStringList everything = logged() + shown;
        for (const QString& line : everything)
            for (const QString& password : {rightPassword(), QStringLiteral("errada-de-proposito")})
                QVERIFY2(!line.contains(password), "a password appeared in the program's output or a window");
    }

    void storedPasswordLogsIn()
    {
        if (!TestKeyring::wanted())
            QSKIP("sem cofre nesta execução");
        QCOMPARE(CredentialStore::Write(key(), rightPassword()).status, CredentialStore::Status::Ok);
        ModalDriver none([](QWidget* modal) { ModalDriver::Key(modal, Qt::Key_Escape); });
        filtrar();
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QVERIFY(!none.Ran());
        QCOMPARE(rowsShown(), 1);
    }

    // A stored password the server refuses: the prompt says so, and what is typed is kept in the
    // store (box on) or only for this run (box off); either way the next run of "Filtrar" asks
    // nothing.
    void refusedStoredPasswordAsksAgain_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::newRow("kept in the store") << true;
        QTest::newRow("kept for this run only") << false;
    }

    void refusedStoredPasswordAsksAgain()
    {
        QFETCH(bool, keep);
        if (!TestKeyring::wanted())
            QSKIP("sem cofre nesta execução");
        QCOMPARE(CredentialStore::Write(key(), QStringLiteral("errada-de-proposito")).status,
                 CredentialStore::Status::Ok);
        Prompts prompts({{rightPassword(), keep ? 1 : 0}});
        filtrar();
        record(prompts);
        QCOMPARE(prompts.seen.size(), 1);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        const QString notice = prompts.seen[0].notice;
        QVERIFY2(notice.contains(QStringLiteral("recusou a senha guardada no cofre do sistema")), qPrintable(notice));
        QVERIFY(prompts.seen[0].boxOn && prompts.seen[0].boxEnabled);
        QCOMPARE(rowsShown(), 1);
        QCOMPARE(CredentialStore::Read(key()).secret, keep ? rightPassword() : QStringLiteral("errada-de-proposito"));

        ModalDriver none([](QWidget* modal) { ModalDriver::Key(modal, Qt::Key_Escape); });
        form->ZConnection->Disconnect(); // a new session: the password this run logged in with
        filtrar();
        QVERIFY(!none.Ran());
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(rowsShown(), 1);
    }

    // Nothing stored: the prompt asks; with a store the box comes on and the password is kept there,
    // without one the box is off and disabled, and the password lives in memory.
    void nothingStoredAsks()
    {
        Prompts prompts({{rightPassword()}});
        filtrar();
        record(prompts);
        QCOMPARE(prompts.seen.size(), 1);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(prompts.seen[0].notice, QString());
        QCOMPARE(prompts.seen[0].boxOn, TestKeyring::wanted());
        QCOMPARE(prompts.seen[0].boxEnabled, TestKeyring::wanted());
        QCOMPARE(rowsShown(), 1);
        const CredentialStore::Answer stored = CredentialStore::Read(key());
        if (TestKeyring::wanted())
            QCOMPARE(stored.secret, rightPassword());
        else
            QCOMPARE(stored.status, CredentialStore::Status::Unavailable);

        // The next "Filtrar" keeps the session: the file, read again, still defines it.
        const QByteArray session = form->ZConnection->FirstValue("SELECT CONNECTION_ID()");
        filtrar();
        QCOMPARE(form->ZConnection->FirstValue("SELECT CONNECTION_ID()"), session);
        // A new session takes the password this run logged in with, store or not.
        form->ZConnection->Disconnect();
        filtrar();
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(prompts.seen.size(), 1);
        QCOMPARE(rowsShown(), 1);
    }

    // A wrong password typed is refused and asked again; the wrong one is never stored.
    void wrongTypedPasswordAsksAgain()
    {
        Prompts prompts({{QStringLiteral("errada-de-proposito")}, {rightPassword()}});
        filtrar();
        record(prompts);
        QCOMPARE(prompts.seen.size(), 2);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        const QString notice = prompts.seen[1].notice;
        QVERIFY2(notice.contains(QStringLiteral("O servidor recusou a senha.")), qPrintable(notice));
        QCOMPARE(rowsShown(), 1);
        if (TestKeyring::wanted())
            QCOMPARE(CredentialStore::Read(key()).secret, rightPassword());
    }

    // Cancelling the prompt ends the action quietly: no error box, no session.
    void cancelledPromptSaysNothing()
    {
        Prompts prompts({{QString()}});
        filtrar();
        record(prompts);
        QCOMPARE(prompts.seen.size(), 1);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(rowsShown(), 0);
        QVERIFY(!form->ZConnection->Connected());
    }

    // The file's own password comes first: a wrong one in the store is never tried.
    void passwordInTheFileComesFirst()
    {
        if (!TestKeyring::wanted())
            QSKIP("sem cofre nesta execução");
        CredentialStore::Write(key(), QStringLiteral("errada-de-proposito"));
        TestDb::writeIni();
        ModalDriver none([](QWidget* modal) { ModalDriver::Key(modal, Qt::Key_Escape); });
        filtrar();
        QVERIFY(!none.Ran());
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(rowsShown(), 1);
    }

    // An empty password typed in the first-run dialog, the box unticked, is the file's password: the
    // file holds an empty "password" line, and the server's refusal is said as for any password in
    // the file, with no prompt.
    void firstRunDialogWritesAnEmptyPassword()
    {
        Prompts prompts(QList<Prompts::Answer>{});
        bool boxOn = false;
        const QByteArray text = firstRun(QString(), 0, &boxOn);
        record(prompts);
        QCOMPARE(prompts.seen.size(), 0);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].contains(QLatin1String("Access denied")), qPrintable(errors[0]));
        QVERIFY2(text.contains("password=\"\"\n"), text.constData());
    }

    // The first-run dialog: with a store the box comes on, the password goes there and the file gets
    // no password line; the program then logs in without asking. Without a store the box is off and
    // the file keeps the password, as before.
    void firstRunDialogKeepsThePasswordOutOfTheFile()
    {
        const QString password = TestDb::deskSettings().password;
        bool boxOn = false;
        const QByteArray text = firstRun(password, -1, &boxOn);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(boxOn, TestKeyring::wanted());
        QCOMPARE(text.contains("password="), !TestKeyring::wanted());
        QCOMPARE(text.contains(password.toUtf8()), !TestKeyring::wanted());
        QCOMPARE(m_rowsAtFirstRun, 1);
        if (TestKeyring::wanted())
            QCOMPARE(m_storedAtFirstRun, password);
    }
};

QTEST_MAIN(TestPassword)
#include "test_password.moc"
