#include "WindowHelpers.h"
#include "ErrorBox.h"
#include "ModalDriver.h"
#include "PrivateServer.h"
#include "TDBGridEx.h"
#include "TGlyphButton.h"
#include "TZConnection.h"
#include "TZQuery.h"
#include "UQuery.h"
#include "UlstAuxiliar.h"
#include "Unit1.h"

#include <QLineEdit>
#include <QFile>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr unsigned kClientCompress = 0x20;

// A loopback TCP port in front of the server's socket that hides the compressed protocol from
// the server's greeting, as a server without it would send it, and passes everything else on.
class ServerWithoutCompression
{
public:
    explicit ServerWithoutCompression(const QString& socketPath)
        : m_socketPath(QFile::encodeName(socketPath))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        ::listen(m_listener, 8);
        m_thread = std::thread([this] { run(); });
    }

    ~ServerWithoutCompression()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    quint16 port() const { return m_port; }
    // Whether a client asked for compression in its answer to the greeting.
    bool clientAskedForCompression() const { return m_asked; }

private:
    void run()
    {
        while (!m_stop) {
            pollfd wait{m_listener, POLLIN, 0};
            if (::poll(&wait, 1, 50) <= 0)
                continue;
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0)
                continue;
            const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, m_socketPath.constData(), sizeof address.sun_path - 1);
            if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                relay(client, server);
            ::close(server);
            ::close(client);
        }
    }

    // One session at a time is all the tests need.
    void relay(int client, int server)
    {
        bool greeting = true;
        bool answer = true;
        char buffer[65536];
        while (!m_stop) {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(fds, 2, 50) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0)
                    return;
                if (i == 1 && greeting) {
                    // Header (4), protocol version, server version up to its NUL, thread id (4),
                    // scramble (8), filler: then the low two bytes of the capabilities.
                    const char* end = static_cast<const char*>(std::memchr(buffer + 5, 0, size_t(n - 5)));
                    const ssize_t flags = end ? (end - buffer) + 1 + 4 + 8 + 1 : n;
                    if (flags < n)
                        buffer[flags] = char(buffer[flags] & ~kClientCompress);
                    greeting = false;
                } else if (i == 0 && answer && n > 4) {
                    m_asked = (static_cast<unsigned char>(buffer[4]) & kClientCompress) != 0;
                    answer = false;
                }
                if (::write(fds[1 - i].fd, buffer, size_t(n)) != n)
                    return;
            }
        }
    }

    QByteArray m_socketPath;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_asked{false};
    std::thread m_thread;
};

} // namespace

// Every statement of the program on servers whose global sql_mode changes how SQL text reads:
// the same rows, the same writes, in each mode. Also a group concatenation cut short by the
// server and the compressed protocol. The server is this program's own, since the tests change
// its global settings.
class TestSqlModes : public QObject
{
    Q_OBJECT

    PrivateServer server;
    std::unique_ptr<TForm1> form;
    QStringList errors;

    void loadFixture()
    {
        server.resetSchema();
        server.exec("INSERT INTO cidades VALUES (1, 'Goiânia', 'GO')");
        // Customer 3's CPF/CNPJ holds a backslash and a quote; 4 is what a lost backslash would reach.
        server.exec("INSERT INTO pessoas (idPessoa, razaoSocial, nomeFantasia, cpfCnpj, codCidade) VALUES "
                    "(1, 'Padaria São João Ltda', 'Pão Quente', '11222333000181', 1),"
                    "(2, 'Padaria Filial', NULL, '11222333000262', 1),"
                    "(3, CONCAT('O', CHAR(39), 'Brien ', CHAR(34), 'Aspas', CHAR(34), ' ', CHAR(92), ' Ltda'), NULL,"
                    " CONCAT('12', CHAR(92), CHAR(39), '4567000100'), NULL),"
                    "(4, 'Vizinho', NULL, CONCAT('12', CHAR(39), '4567000100'), NULL)");
        server.exec("INSERT INTO licencas (idPessoa, codModulo, atualizar) VALUES "
                    "(1, 'FIN', 'N'), (1, 'EST', 'N'), (2, 'PDV', 'S'), (3, 'FIN', 'N'), (4, 'OS', 'N')");
    }

    void newWindow()
    {
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    // The server concatenates a customer's modules in no defined order.
    static QStringList emOrdem(QStringList listas)
    {
        for (QString& lista : listas) {
            QStringList partes = lista.split(QLatin1Char(','));
            partes.sort();
            lista = partes.join(QLatin1Char(','));
        }
        return listas;
    }

    void filtrar(const QString& codigo)
    {
        WindowHelpers::Filtrar(form.get(), codigo);
    }

    QStringList shown(const QString& field)
    {
        return WindowHelpers::ColumnValues(form->zqClientes, field);
    }

    QString flags()
    {
        return server.scalar("SELECT GROUP_CONCAT(atualizar ORDER BY idLicenca SEPARATOR '') FROM licencas").toString();
    }

    // Opens a picker, runs each search (as the type-ahead timer does) and lists the column's
    // values for it, then cancels.
    QList<QStringList> pick(TGlyphButton* button, const QStringList& searches, const QString& column)
    {
        QList<QStringList> results;
        ModalDriver driver([&](QWidget* modal) {
            auto* lista = qobject_cast<TlstAuxiliar*>(modal);
            for (const QString& search : searches) {
                lista->edtConsulta->setText(search);
                Guarded([&] { lista->Timer1Timer(); });
                QStringList values;
                TZQuery* q = lista->zrqAuxiliar;
                for (int r = 1; q->Active() && r <= q->RecordCount(); ++r) {
                    q->SetRecNo(r);
                    QStringList parts = q->FieldByName(column).AsString().split(',');
                    parts.sort(); // the server's concatenation has no order
                    values << parts.join(',');
                }
                values.sort();
                results << values;
            }
            ModalDriver::Key(modal, Qt::Key_Escape);
        });
        QTest::mouseClick(button, Qt::LeftButton);
        return results;
    }

private slots:
    void initTestCase()
    {
        ErrorBox::SetRecorder([this](const QString& message) { errors << message; });
        server.start();
        server.writeIni();
    }

    void init()
    {
        loadFixture();
        errors.clear();
    }

    void cleanup()
    {
        Form1 = nullptr;
        form.reset();
        server.execRoot("SET GLOBAL sql_mode = DEFAULT, group_concat_max_len = DEFAULT");
        server.writeIni();
    }

    void cleanupTestCase() { server.stop(); }

    void everyStatementInEveryMode_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("MariaDB default")
            << "STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION";
        QTest::newRow("MySQL 8 default")
            << "ONLY_FULL_GROUP_BY,STRICT_TRANS_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,ERROR_FOR_DIVISION_BY_ZERO,"
               "NO_ENGINE_SUBSTITUTION";
        QTest::newRow("ANSI_QUOTES and NO_BACKSLASH_ESCAPES")
            << "ONLY_FULL_GROUP_BY,STRICT_TRANS_TABLES,ANSI_QUOTES,NO_BACKSLASH_ESCAPES,NO_ENGINE_SUBSTITUTION";
        QTest::newRow("ANSI") << "ANSI,NO_BACKSLASH_ESCAPES";
        QTest::newRow("empty") << "";
    }

    void everyStatementInEveryMode()
    {
        QFETCH(QString, mode);
        server.execRoot(QStringLiteral("SET GLOBAL sql_mode = '%1'").arg(mode));
        newWindow();

        filtrar("11222333");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(shown("idPessoa"), (QStringList{"1", "2"}));
        QCOMPARE(emOrdem(shown("Modulos")), (QStringList{"EST,FIN", "PDV"}));
        QCOMPARE(shown("Atualizacao"), (QStringList{"NÃO", "SIM"}));

        filtrar(""); // the no-rows condition is a double-quoted literal
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QVERIFY(form->zqClientes->Active());
        QCOMPARE(form->zqClientes->RecordCount(), 0);

        const QString backslashAndQuote = QStringLiteral("12\\'4567");
        filtrar(backslashAndQuote);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(shown("idPessoa"), QStringList{"3"});
        QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(flags(), QString("NNSSN"));
        QTest::mouseClick(form->btnBloquear, Qt::LeftButton);
        QCOMPARE(flags(), QString("NNSNN"));
        filtrar("11222333");
        QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        QCOMPARE(flags(), QString("SSSNN"));
        QCOMPARE(shown("Atualizacao"), (QStringList{"SIM", "SIM"}));

        // A typed backslash is LIKE's escape character, in every mode alike: "\'" stands for the
        // quote alone and finds customer 4, not customer 3 whose CPF/CNPJ holds the backslash.
        const QStringList searches{"", "O'Brien", "\"Aspas\"", "Goi", "12\\'45"};
        const QList<QStringList> clientes = pick(form->btnClentes, searches, "Id. Pessoa");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(clientes, (QList<QStringList>{{"1", "2", "3", "4"}, {"3"}, {"3"}, {"1", "2"}, {"4"}}));
        const QList<QStringList> liberados = pick(form->btnLiberados, {"", "FIN", "Filial"}, "Módulos");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(liberados.size(), 3);
        QCOMPARE(emOrdem(liberados.value(0)), (QStringList{"EST,FIN", "PDV"}));
        QCOMPARE(liberados.value(1), QStringList{"FIN"});
        QCOMPARE(liberados.value(2), QStringList{"PDV"});

        // Stored lookup settings, under a key that quotes and backslashes would break.
        const QString key = QStringLiteral("Chave O'Brien \\ \"x\"");
        SetConfig("Concultas", key, true, form->ZConnection, true);
        QCOMPARE(GetConfig("CONCULTAS", key.toUpper(), false, form->ZConnection), QVariant(QString("1")));
        SetConfig("Concultas", key, false, form->ZConnection, true);
        QCOMPARE(GetConfig("concultas", key, true, form->ZConnection), QVariant(QString("0")));
        QCOMPARE(server.scalar("SELECT COUNT(*) FROM configuracoes").toInt(), 1);
    }

    // The server cuts the module list short: the window shows what it got and fails nothing.
    // (The program leaves the server's limit alone.)
    void groupConcatenationCutShort()
    {
        server.exec("INSERT INTO licencas (idPessoa, codModulo, atualizar) SELECT 1, CONCAT('M', seq), 'N' "
                    "FROM seq_10_to_99");
        server.exec("INSERT INTO licencas (idPessoa, codModulo, atualizar) SELECT 2, CONCAT('L', seq), 'S' "
                    "FROM seq_10_to_99");
        server.execRoot("SET GLOBAL group_concat_max_len = 20");
        newWindow();
        filtrar("11222333");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(form->zqClientes->RecordCount(), 2);
        for (int r = 1; r <= 2; ++r) {
            form->zqClientes->SetRecNo(r);
            const QString modulos = form->zqClientes->FieldByName("Modulos").AsString();
            QVERIFY2(modulos.size() <= 20 && modulos.size() >= 15, qPrintable(modulos));
        }
        const QList<QStringList> liberados = pick(form->btnLiberados, {""}, "Módulos");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(liberados.value(0).size(), 1);
        QVERIFY(liberados.value(0).value(0).size() <= 20);
        // The release is not cut: every licence of both customers.
        QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(server.scalar("SELECT COUNT(*) FROM licencas WHERE idPessoa IN (1, 2) AND atualizar <> 'S'").toInt(), 0);
    }

    // A list longer than the 341 characters the window declares for it is shown, not refused.
    void moduleListLongerThanDeclared()
    {
        server.exec("INSERT INTO licencas (idPessoa, codModulo, atualizar) SELECT 1, CONCAT('MODULO', seq), 'N' "
                    "FROM seq_100_to_199");
        newWindow();
        filtrar("11222333000181");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QVERIFY(form->zqClientes->FieldByName("Modulos").AsString().size() > 341);
    }

    // MariaDB always offers the compressed protocol, so a server without it is played by a relay
    // that hides it from the greeting. Asked for compression, the program connects either way.
    void compressedProtocol_data()
    {
        QTest::addColumn<bool>("offered");
        QTest::newRow("server offers it") << true;
        QTest::newRow("server without it") << false;
    }

    void compressedProtocol()
    {
        QFETCH(bool, offered);
        std::unique_ptr<ServerWithoutCompression> relay;
        if (offered) {
            server.writeIni({{"compress", "true"}});
        } else {
            relay = std::make_unique<ServerWithoutCompression>(server.settings().socket);
            server.writeIni({{"compress", "true"},
                             {"socket", ""},
                             {"host", "127.0.0.1"},
                             {"port", QString::number(relay->port())}});
        }
        newWindow();
        filtrar("11222333");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(shown("idPessoa"), (QStringList{"1", "2"}));
        TZQuery status;
        status.SetConnection(form->ZConnection);
        status.SQL().SetText("SHOW SESSION STATUS LIKE 'Compression'");
        status.Open();
        QCOMPARE(status.FieldByIndex(1).AsString(), QString(offered ? "ON" : "OFF"));
        status.Close();
        QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(flags(), QString("SSSNN"));
        if (relay)
            QVERIFY(!relay->clientAskedForCompression());
    }
};

QTEST_MAIN(TestSqlModes)
#include "test_sql_modes.moc"
