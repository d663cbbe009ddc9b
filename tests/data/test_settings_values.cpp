#include "FileMode.h"
#include "Settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// A settings value is one text, read exactly as it was written: by hand in the file, or by the
// first-run dialog's writer. Shapes that QSettings would decode ("@@x" to "@x", "@String(x)" to
// "x", "@Invalid()" to nothing, "a, b" to a list) reach the connection unchanged, or a correct
// password would be refused.
class TestSettingsValues : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    int round = 0;

    // A file of its own per case, private, so that the password in it is used.
    QString handWritten(const QByteArray& lines)
    {
        const QString path = dir.filePath(QStringLiteral("manual-%1.ini").arg(++round));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("[database]\nhost=db\n" + lines + '\n') < 0)
            qFatal("cannot write %s", qPrintable(path));
        file.close();
        FileMode::set(path, 0600);
        return path;
    }

    // The shapes that mean something to QSettings, as passwords.
    static void atShapes()
    {
        QTest::newRow("@@") << QStringLiteral("@@segredo");
        QTest::newRow("@ alone") << QStringLiteral("@segredo");
        QTest::newRow("@String") << QStringLiteral("@String(segredo)");
        QTest::newRow("@ByteArray") << QStringLiteral("@ByteArray(segredo)");
        QTest::newRow("@Variant") << QStringLiteral("@Variant(AAAACgAAAAA=)");
        QTest::newRow("@Invalid") << QStringLiteral("@Invalid()");
        QTest::newRow("@DateTime") << QStringLiteral("@DateTime(segredo)");
        QTest::newRow("@Point") << QStringLiteral("@Point(1 2)");
        QTest::newRow("@Size") << QStringLiteral("@Size(1 2)");
        QTest::newRow("@Rect") << QStringLiteral("@Rect(1 2 3 4)");
        QTest::newRow("@ and a comma") << QStringLiteral("@a,@@b");
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    void writtenByTheDialogReadsBackTheSame_data()
    {
        QTest::addColumn<QString>("password");
        atShapes();
        QTest::newRow("comma and blank") << QStringLiteral("a, b");
        QTest::newRow("quotes, backslashes and a semicolon") << QStringLiteral("\"q\" \\n\\x41 ;c");
        QTest::newRow("outer blanks") << QStringLiteral("  @x  ");
    }

    void writtenByTheDialogReadsBackTheSame()
    {
        QFETCH(QString, password);
        ConnectionSettings written;
        written.host = QStringLiteral("db.example.com.br");
        written.user = password; // any text key, not only the password
        written.password = password;
        const QString path = dir.filePath(QStringLiteral("gravado-%1.ini").arg(++round));
        written.Save(path);
        const ConnectionSettings read = ConnectionSettings::Load(path);
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        QCOMPARE(read.password, password);
        QCOMPARE(read.user, password.trimmed());
    }

    void handWrittenReadsAsWritten_data()
    {
        QTest::addColumn<QString>("password");
        atShapes();
    }

    void handWrittenReadsAsWritten()
    {
        QFETCH(QString, password);
        for (const QByteArray& form : {password.toUtf8(), '"' + password.toUtf8() + '"'}) {
            const ConnectionSettings read = ConnectionSettings::Load(handWritten("password=" + form));
            QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
            QCOMPARE(read.password, password);
        }
    }

    // How the rest of a hand-written value reads: quotes and escapes as QSettings writes them, a
    // comment after ";", and backslashes of a Windows path that start no escape.
    void handWrittenForms_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("outer blanks dropped") << QByteArray("user =  op  ") << "user" << "op";
        QTest::newRow("quoted blanks kept") << QByteArray("password=\"  x  \"") << "password" << "  x  ";
        QTest::newRow("comma kept") << QByteArray("password=a, b") << "password" << "a, b";
        QTest::newRow("comment after a semicolon") << QByteArray("password=abc ; old: xyz") << "password" << "abc";
        QTest::newRow("semicolon in quotes") << QByteArray("password=\"abc;xyz\"") << "password" << "abc;xyz";
        QTest::newRow("escaped quote and backslash")
            << QByteArray("password=\"a\\\"b\\\\c\"") << "password" << "a\"b\\c";
        QTest::newRow("hex escape") << QByteArray("password=\\x40x") << "password" << "@x";
        QTest::newRow("Windows path") << QByteArray("tls_ca=C:\\certs\\ca.pem") << "tls_ca" << "C:\\certs\\ca.pem";
        QTest::newRow("the last of a repeated key") << QByteArray("user=a\nuser=b") << "user" << "b";
        QTest::newRow("another group's key") << QByteArray("[outro]\nuser=x") << "user" << "quelvaris";
    }

    void handWrittenForms()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, key);
        QFETCH(QString, value);
        const ConnectionSettings read = ConnectionSettings::Load(handWritten(line));
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        const QString got = key == QLatin1String("user")     ? read.user
                            : key == QLatin1String("tls_ca") ? read.tlsCa
                                                             : read.password;
        QCOMPARE(got, value);
    }

    // A quote left open is a broken file, reported with its line and key, never the password.
    void openQuoteIsReported()
    {
        const QString path = handWritten("password=\"@segredo\nuser=op");
        const ConnectionSettings read = ConnectionSettings::Load(path);
        QVERIFY2(read.error.contains(path) && read.error.contains(QStringLiteral("linha 3"))
                     && read.error.contains(QStringLiteral("\"password\"")),
                 qPrintable(read.error));
        QVERIFY2(!read.error.contains(QStringLiteral("segredo")), "the password must never show");
        QVERIFY(read.password.isEmpty());
    }

    // motivo: whether a change asks for a reason. Any other word is refused naming the three; a
    // change of it is not a change of session, so it applies on the session already open.
    void reasonPromptKey_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("prompt"); // ConnectionSettings::ReasonPrompt; -1: the file is refused
        QTest::newRow("absent") << QByteArray() << int(ConnectionSettings::ReasonPrompt::Off);
        QTest::newRow("nao") << QByteArray("motivo=nao") << int(ConnectionSettings::ReasonPrompt::Off);
        QTest::newRow("não") << QByteArray("motivo=não") << int(ConnectionSettings::ReasonPrompt::Off);
        QTest::newRow("opcional") << QByteArray("motivo = opcional") << int(ConnectionSettings::ReasonPrompt::Optional);
        QTest::newRow("OBRIGATORIO") << QByteArray("motivo=OBRIGATORIO")
                                     << int(ConnectionSettings::ReasonPrompt::Required);
        QTest::newRow("obrigatório") << QByteArray("motivo=obrigatório")
                                     << int(ConnectionSettings::ReasonPrompt::Required);
        QTest::newRow("sim") << QByteArray("motivo=sim") << -1;
        QTest::newRow("required") << QByteArray("motivo=required") << -1;
    }

    void reasonPromptKey()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, prompt);
        const ConnectionSettings read = ConnectionSettings::Load(handWritten(line));
        if (prompt < 0) {
            QVERIFY2(read.error.contains("nao, opcional ou obrigatorio"), qPrintable(read.error));
            return;
        }
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        QCOMPARE(int(read.reasonPrompt), prompt);
        ConnectionSettings other = read;
        other.reasonPrompt = ConnectionSettings::ReasonPrompt::Required;
        QVERIFY(read == other);
    }
};

QTEST_GUILESS_MAIN(TestSettingsValues)
#include "test_settings_values.moc"
