#include "ErrorBox.h"
#include "LoopbackPort.h"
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
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include <memory>
#include <errmsg.h>
#include <mysqld_error.h>
#include <sys/stat.h>

namespace {

// Everything the program said through Qt's logging, for the secret check.
QStringList& logged()
{
    static QStringList lines;
    return lines;
}

void recordLog(QtMsgType, const QMessageLogContext&, const QString& message)
{
    logged() << message;
}

} // namespace

Q_DECLARE_METATYPE(EDatabaseError::Kind)

// Connection settings, the server's answer to the login and a schema that is not the one the
// program expects: one clear message per click, a window that keeps working, and the
// password nowhere in what the operator or a log sees.
class TestConnectionFaults : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<TForm1> form;
    QStringList errors;
    QList<ErrorBox::Report> reports;
    QStringList allErrors;
    QStringList windowTexts;
    QString password;

    // The test database's INI with some keys replaced (an empty value drops the key).
    QString writeIni(const QMap<QString, QString>& changes, int mode = 0600)
    {
        const ConnectionSettings s = TestDb::settings();
        QMap<QString, QString> keys{{"socket", s.socket},     {"database", s.database},   {"user", s.user},
                                    {"password", s.password}, {"library", s.library},     {"compress", "false"},
                                    {"connect_timeout", "2"}, {"read_timeout", "3"}};
        for (auto it = changes.begin(); it != changes.end(); ++it)
            keys[it.key()] = it.value();
        const QString path = dir.filePath("tarvelo.ini");
        QFile::remove(path);
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write("[database]\n");
        for (auto it = keys.begin(); it != keys.end(); ++it)
            if (!it.value().isEmpty())
                file.write((it.key() + "=" + it.value() + "\n").toUtf8());
        file.close();
        ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
        qputenv("TARVELO_CONFIG", QFile::encodeName(path));
        return path;
    }

    void newWindow()
    {
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    void filtrar(const QString& codigo)
    {
        WindowHelpers::Filtrar(form.get(), codigo);
    }

    // A picker whose list does not open fails before any dialog is shown; one that opens is
    // cancelled, after ticking "Armazenar Consulta" when asked.
    void pick(TGlyphButton* button, bool tick = false)
    {
        ModalDriver driver([tick](QWidget* modal) {
            if (tick)
                qobject_cast<TlstAuxiliar*>(modal)->cbConsulta->click();
            ModalDriver::Key(modal, Qt::Key_Escape);
        });
        QTest::mouseClick(button, Qt::LeftButton);
    }

    void collectWindowTexts()
    {
        for (QWidget* w : QApplication::allWidgets()) {
            windowTexts << w->windowTitle() << w->toolTip();
            if (auto* edit = qobject_cast<QLineEdit*>(w))
                windowTexts << edit->text();
            if (auto* label = qobject_cast<QLabel*>(w))
                windowTexts << label->text();
            if (auto* button = qobject_cast<QAbstractButton*>(w))
                windowTexts << button->text();
        }
    }

    static bool repaints(QWidget* window)
    {
        return WindowHelpers::Repaints(window);
    }

    void loadFixture()
    {
        TestDb::create(false);
        TestDb::exec("INSERT INTO pessoas (idPessoa, razaoSocial, cpfCnpj) VALUES "
                     "(1, 'Padaria São João Ltda', '11222333000181'), (2, 'Padaria Filial', '11222333000262')");
        TestDb::exec("INSERT INTO licencas (idLicenca, idPessoa, codModulo, atualizar) VALUES "
                     "(1, 1, 'FIN', 'N'), (2, 1, 'EST', 'N'), (3, 1, 'NFE', 'N'), (4, 2, 'PDV', 'N')");
    }

    QString flags()
    {
        return TestDb::scalar("SELECT GROUP_CONCAT(atualizar ORDER BY idLicenca SEPARATOR '') FROM licencas").toString();
    }

private slots:
    void initTestCase()
    {
        qInstallMessageHandler(recordLog);
        ErrorBox::SetRecorder([this](const ErrorBox::Report& report) {
            errors << report.message;
            reports << report;
            allErrors << report.message;
        });
        password = TestDb::settings().password;
        QVERIFY(!password.isEmpty());
        loadFixture();
    }

    void init()
    {
        errors.clear();
        reports.clear();
    }

    // Empty when the last report says the failure was of this kind and code; what it was otherwise.
    QString lastReportUnlike(EDatabaseError::Kind kind, unsigned int code, const QString& shows = QString())
    {
        if (reports.isEmpty())
            return QStringLiteral("nothing reported");
        const ErrorBox::Report& last = reports.last();
        if (last.database && last.kind == kind && last.nativeCode == code && last.message.contains(shows))
            return QString();
        return QStringLiteral("reported %1 (%2), expected %3 (%4): %5")
            .arg(kindName(last.kind))
            .arg(last.nativeCode)
            .arg(kindName(kind))
            .arg(code)
            .arg(last.message);
    }

    void cleanup()
    {
        if (form)
            collectWindowTexts();
        Form1 = nullptr;
        form.reset();
    }

    // What the settings or the server refuse. Each click that needs the database says what went
    // wrong, once, naming what the operator must fix; "Liberar" has nothing to act on; the window
    // keeps painting and answering.
    void settingsAndLoginFaults_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("mode");
        QTest::addColumn<EDatabaseError::Kind>("kind");
        QTest::addColumn<unsigned int>("code");
        QTest::addColumn<QString>("names");

        using K = EDatabaseError::Kind;
        QTest::newRow("refusing host") << "host" << "127.0.0.1:closed" << 0600 << K::Unreachable
                                       << unsigned(CR_CONNECTION_ERROR) << "127.0.0.1";
        // Cut off in the handshake: for the operator that server did not answer.
        QTest::newRow("host that never answers") << "host" << "127.0.0.1:silent" << 0600 << K::Unreachable
                                                 << unsigned(CR_SERVER_LOST) << "127.0.0.1";
        QTest::newRow("wrong user") << "user" << "ninguem" << 0600 << K::AccessDenied
                                    << unsigned(ER_ACCESS_DENIED_ERROR) << QString();
        QTest::newRow("wrong password") << "password" << "SenhaErrada_9Xq" << 0600 << K::AccessDenied
                                        << unsigned(ER_ACCESS_DENIED_ERROR) << QString();
        QTest::newRow("unknown schema") << "database" << "t_nao_existe" << 0600 << K::Other
                                        << unsigned(ER_BAD_DB_ERROR) << "t_nao_existe";
        QTest::newRow("client library missing") << "library" << "/nao/existe/libmariadb.so.3" << 0600
                                                << K::ClientLibrary << 0u << "/nao/existe/libmariadb.so.3";
        QTest::newRow("not a client library") << "library" << "libz.so.1" << 0600 << K::ClientLibrary << 0u
                                              << "libz.so.1";
        QTest::newRow("client library is a text file") << "library" << "<ini>" << 0600 << K::ClientLibrary << 0u
                                                       << "tarvelo.ini";
        // A missing file opens the first-run dialog instead (tests/app/test_conexao.cpp); a link to
        // nowhere is a file that is there and broken, which the dialog must never write through.
        QTest::newRow("settings file a link to nowhere") << "<file>" << "dangling" << 0600 << K::Settings << 0u
                                                         << "dangling";
        QTest::newRow("settings file unreadable") << "<file>" << "directory" << 0600 << K::Settings << 0u
                                                  << "directory";
        QTest::newRow("settings file malformed") << "port" << "trinta" << 0600 << K::Settings << 0u << "\"port\"";
        QTest::newRow("settings readable by the group") << QString() << QString() << 0640 << K::Settings << 0u
                                                        << "chmod 600";
        QTest::newRow("settings readable by everyone") << QString() << QString() << 0644 << K::Settings << 0u
                                                       << "chmod 600";
    }

    void settingsAndLoginFaults()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(int, mode);
        QFETCH(EDatabaseError::Kind, kind);
        QFETCH(unsigned int, code);
        QFETCH(QString, names);

        std::unique_ptr<LoopbackPort> port;
        QMap<QString, QString> changes;
        if (key == "host") {
            port = std::make_unique<LoopbackPort>(value.endsWith(":silent"));
            changes = {{"host", "127.0.0.1"}, {"port", QString::number(port->port())}, {"socket", ""}};
        } else if (key == "library" && value == "<ini>") {
            changes = {{"library", dir.filePath("tarvelo.ini")}};
        } else if (!key.isEmpty() && key != "<file>") {
            changes = {{key, value}};
        }
        const QString ini = writeIni(changes, mode);
        if (key == "<file>") {
            const QString other = dir.filePath(value);
            if (value == "directory")
                QDir().mkpath(other);
            else if (value == "dangling")
                QVERIFY(QFile::link(dir.filePath("nowhere.ini"), other));
            qputenv("TARVELO_CONFIG", QFile::encodeName(other));
        }
        newWindow();

        QElapsedTimer clock;
        clock.start();
        filtrar("11222333");
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(errors.size(), 1);
        const QString unlike = lastReportUnlike(kind, code, names);
        QVERIFY2(unlike.isEmpty(), qPrintable(unlike));
        QVERIFY(!form->zqClientes->Active());

        QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        QTest::mouseClick(form->btnBloquear, Qt::LeftButton);
        QCOMPARE(errors.size(), 1);
        pick(form->btnClentes);
        pick(form->btnLiberados);
        QCOMPARE(errors.size(), 3);
        QVERIFY(form->findChildren<TlstAuxiliar*>().isEmpty());
        for (const QString& error : std::as_const(errors))
            QCOMPARE(error, errors.first());
        QVERIFY(repaints(form.get()));
        QCOMPARE(flags(), QString("NNNN"));
        QVERIFY(!ini.isEmpty());
    }

    // The schema differs from what the program expects, or refuses the write. The statement
    // fails as a whole; the window reports it and works again once the schema is right.
    // (The schema is broken before the window connects: between a filter and the next one the
    // window's session holds the tables' metadata locks, and a DDL would wait for them.)
    void schemaFaults_data()
    {
        QTest::addColumn<QString>("breakIt");
        QTest::addColumn<QString>("failing");
        QTest::addColumn<unsigned int>("code");
        QTest::addColumn<QString>("shows");
        QTest::newRow("licence table missing") << "RENAME TABLE licencas TO licencas_antiga" << "filter liberados"
                                               << unsigned(ER_NO_SUCH_TABLE) << QString();
        QTest::newRow("customer table missing") << "RENAME TABLE pessoas TO pessoas_antiga"
                                                << "filter clientes liberados" << unsigned(ER_NO_SUCH_TABLE)
                                                << QString();
        QTest::newRow("release flag missing") << "ALTER TABLE licencas DROP COLUMN atualizar" << "filter liberados"
                                              << unsigned(ER_BAD_FIELD_ERROR) << QString();
        QTest::newRow("CPF/CNPJ column missing") << "ALTER TABLE pessoas CHANGE cpfCnpj cpf VARCHAR(18)"
                                                 << "filter clientes liberados" << unsigned(ER_BAD_FIELD_ERROR)
                                                 << QString();
        // The first picker fails on the tick's write, the second on the read of the kept state:
        // "Erro SetConfig." or "Erro GetConfig." on a line of its own comes first.
        QTest::newRow("configuration table missing") << "RENAME TABLE configuracoes TO configuracoes_antiga"
                                                     << "config" << unsigned(ER_NO_SUCH_TABLE) << "Config.\r";
        // Refused for the third licence only, after the first two were changed; the vendor's own
        // text reaches the operator.
        QTest::newRow("write refused halfway")
            << "CREATE TRIGGER recusa BEFORE UPDATE ON licencas FOR EACH ROW "
               "IF NEW.idLicenca = 3 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'licença bloqueada pelo "
               "financeiro'; END IF"
            << "release" << unsigned(ER_SIGNAL_EXCEPTION) << "licença bloqueada pelo financeiro";
    }

    void schemaFaults()
    {
        QFETCH(QString, breakIt);
        QFETCH(QString, failing);
        QFETCH(unsigned int, code);
        QFETCH(QString, shows);
        writeIni({});
        loadFixture();
        TestDb::exec(breakIt);
        newWindow();

        const auto unlike = [&] { return lastReportUnlike(EDatabaseError::Kind::Other, code, shows); };
        filtrar("11222333");
        if (failing.contains("filter")) {
            QCOMPARE(errors.size(), 1);
            QVERIFY2(unlike().isEmpty(), qPrintable(unlike()));
            QVERIFY(!form->zqClientes->Active());
        } else {
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        }
        for (const char* picker : {"clientes", "liberados"}) {
            const int count = errors.size();
            pick(picker == QLatin1String("clientes") ? form->btnClentes : form->btnLiberados, failing == "config");
            const bool fails = failing.contains(QLatin1String(picker)) || failing == "config";
            QCOMPARE(errors.size(), count + (fails ? 1 : 0));
            if (fails)
                QVERIFY2(unlike().isEmpty(), qPrintable(unlike()));
        }
        QVERIFY(form->findChildren<TlstAuxiliar*>().isEmpty());

        if (failing == "release") {
            filtrar("11222333");
            const int count = errors.size();
            QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
            QCOMPARE(errors.size(), count + 1);
            QVERIFY2(unlike().isEmpty(), qPrintable(unlike()));
            QCOMPARE(flags(), QString("NNNN"));
            // Nothing of the failed statement waits in the session for a later commit.
            SQLExecutaCommit();
            QCOMPARE(flags(), QString("NNNN"));
        }
        QVERIFY(repaints(form.get()));

        // The schema is put right: the same window works.
        form->ZConnection->Disconnect();
        loadFixture();
        errors.clear();
        filtrar("11222333");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(form->zqClientes->RecordCount(), 2);
        QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(flags(), QString("SSSS"));
    }

    // Checked last, over everything the cases above made the program say or show.
    void passwordAppearsNowhere()
    {
        QVERIFY(!allErrors.isEmpty());
        const QStringList secrets{password, "SenhaErrada_9Xq"};
        for (const QString& secret : secrets) {
            for (const QString& text : std::as_const(allErrors))
                QVERIFY2(!text.contains(secret), qPrintable(text));
            for (const QString& text : std::as_const(logged()))
                QVERIFY2(!text.contains(secret), qPrintable(text));
            for (const QString& text : std::as_const(windowTexts))
                QVERIFY2(!text.contains(secret), qPrintable(text));
            QFile cmdline("/proc/self/cmdline");
            QVERIFY(cmdline.open(QIODevice::ReadOnly));
            QVERIFY(!cmdline.readAll().contains(secret.toUtf8()));
        }
    }

private:
    // A commit on the window's own session, as the next successful release would do.
    void SQLExecutaCommit()
    {
        if (form->ZConnection->Connected())
            form->ZConnection->Commit();
    }
};

QTEST_MAIN(TestConnectionFaults)
#include "test_connection_faults.moc"
