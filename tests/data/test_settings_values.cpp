/*
 * Checks how ConnectionSettings::Load turns the bytes of an INI file into values, and that Save
 * writes text which Load gives back. All tests but one put hand-made bytes in a file with mode
 * 0600, through handWritten for lines under a ready [database] group or privateFile for a whole
 * file, then load it and compare the fields or the error text. The remaining one goes through Save
 * instead. The files stay until the temporary directory is destroyed with the test object.
 */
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
    // Shared by the manual-N.ini and gravado-N.ini names and never reset, so no row meets a path
    // used before.
    int round = 0;

    // A file of its own per case, private, so that the password in it is used.
    QString privateFile(const QByteArray& content)
    {
        const QString path = dir.filePath(QStringLiteral("manual-%1.ini").arg(++round));
        QFile file(path);
        // QVERIFY returns without a value, which a function returning QString cannot do, so a
        // failed write ends the program through qFatal.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) < 0)
            qFatal("cannot write %s", qPrintable(path));
        file.close();
        FileMode::set(path, 0600);
        return path;
    }

    QString handWritten(const QByteArray& lines) { return privateFile("[database]\nhost=db\n" + lines + '\n'); }

    // The shapes that mean something to QSettings, as passwords.
    static void atShapes()
    {
        // The caller must have added the password column first, since newRow fills the columns of
        // the current table. None of these shapes holds a quote, a backslash or a semicolon, so
        // they can stand in a file both bare and in quotes.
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
        // After the C++ escapes the text is "q" \n\x41 ;c, with backslashes and letters: reading
        // must give neither a line break nor an A.
        QTest::newRow("quotes, backslashes and a semicolon") << QStringLiteral("\"q\" \\n\\x41 ;c");
        QTest::newRow("outer blanks") << QStringLiteral("  @x  ");
        QTest::newRow("blanks only") << QStringLiteral("   ");
        QTest::newRow("a tab at the end") << QStringLiteral("x\t");
        QTest::newRow("Windows path") << QStringLiteral("C:\\Users\\ana\\roberto\\ca.pem");
        // Put as it is before a closing quote, the last backslash would read as an escape of that
        // quote.
        QTest::newRow("path ending in a backslash") << QStringLiteral("C:\\certs\\banco\\");
        QTest::newRow("a lone backslash") << QStringLiteral("\\");
        // Each backslash here is a character of the value, so \t has to come back as two
        // characters and not as a tab.
        QTest::newRow("the reader's escapes, as text") << QStringLiteral("\\t\\n\\x41\\x0041\\\"\\\\");
        QTest::newRow("backslashes that start no escape") << QStringLiteral("Ab\\1cd\\rx\\a\\b\\f\\v\\?\\'\\0\\x");
        QTest::newRow("quotes only") << QStringLiteral("\"\"");
        QTest::newRow("a lone quote") << QStringLiteral("\"");
        QTest::newRow("comment, group and key characters") << QStringLiteral("#a;b=c [database] d=e ;f");
        QTest::newRow("non-ASCII") << QStringLiteral("São Paulo – coração ★ \U0001D11E");
    }

    // Every text key the dialog writes, not only the password; those other than the password are
    // read trimmed.
    void writtenByTheDialogReadsBackTheSame()
    {
        QFETCH(QString, password);
        ConnectionSettings written;
        written.host = QStringLiteral("db.example.com.br");
        written.user = password;
        written.database = password;
        written.tlsCa = password;
        written.password = password;
        // Save refuses a path that exists, so each row needs a new name.
        const QString path = dir.filePath(QStringLiteral("gravado-%1.ini").arg(++round));
        written.Save(path);
        const ConnectionSettings read = ConnectionSettings::Load(path);
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        QCOMPARE(read.password, password);
        // With outer blanks around @x, the password keeps them and these three fields return plain
        // @x.
        QCOMPARE(read.user, password.trimmed());
        QCOMPARE(read.database, password.trimmed());
        QCOMPARE(read.tlsCa, password.trimmed());
    }

    void handWrittenReadsAsWritten_data()
    {
        QTest::addColumn<QString>("password");
        atShapes();
    }

    void handWrittenReadsAsWritten()
    {
        QFETCH(QString, password);
        // Each shape is tried bare and in double quotes, as password=@@segredo and
        // password="@@segredo", and both must give the same text.
        for (const QByteArray& form : {password.toUtf8(), '"' + password.toUtf8() + '"'}) {
            const ConnectionSettings read = ConnectionSettings::Load(handWritten("password=" + form));
            QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
            QCOMPARE(read.password, password);
        }
    }

    // How the rest of a hand-written value reads: quotes and escapes as QSettings writes them, a
    // comment after ";", and every other backslash (of a Windows path, of a password) as written.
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
        // Hex 40 is the @ sign, and the x after it is no hex digit, so the escape ends there.
        QTest::newRow("hex escape") << QByteArray("password=\\x40x") << "password" << "@x";
        QTest::newRow("Windows path") << QByteArray("tls_ca=C:\\certs\\ca.pem") << "tls_ca" << "C:\\certs\\ca.pem";
        // An escaped line break reads as a real one, although Save refuses to write a password
        // that holds one.
        QTest::newRow("tab and line break escapes") << QByteArray("password=a\\tb\\nc") << "password" << "a\tb\nc";
        QTest::newRow("escapes in quotes") << QByteArray("password=\"\\x41\\t\\\\\"") << "password" << "A\t\\";
        // The escape takes 0041, which is A, and the fifth digit stays as the ordinary character
        // 0.
        QTest::newRow("hex escape of four digits at most") << QByteArray("password=\\x00410") << "password" << "A0";
        QTest::newRow("x without a hex digit kept") << QByteArray("password=a\\xz") << "password" << "a\\xz";
        QTest::newRow("QSettings' Windows path")
            << QByteArray("tls_ca=C:\\\\certs\\\\ca.pem") << "tls_ca" << "C:\\certs\\ca.pem";
        QTest::newRow("QSettings' quote and tab") << QByteArray("password=a\\\"b\\tc") << "password" << "a\"b\tc";
        QTest::newRow("password with \\1 and \\r")
            << QByteArray("password=Ab\\1cd\\rx") << "password" << "Ab\\1cd\\rx";
        QTest::newRow("C escapes other than those kept")
            << QByteArray("password=\\a\\b\\f\\v\\?\\'\\0\\7") << "password" << "\\a\\b\\f\\v\\?\\'\\0\\7";
        QTest::newRow("octal kept") << QByteArray("password=\\101\\60") << "password" << "\\101\\60";
        QTest::newRow("Windows path with \\U, \\a and \\r")
            << QByteArray("tls_ca=C:\\Users\\ana\\roberto\\ca.pem") << "tls_ca" << "C:\\Users\\ana\\roberto\\ca.pem";
        // The line break added by handWritten follows the last backslash directly; it must end the
        // value and not be joined to it.
        QTest::newRow("Windows path ending in a backslash")
            << QByteArray("tls_ca=C:\\certs\\banco\\") << "tls_ca" << "C:\\certs\\banco\\";
        QTest::newRow("Windows path in quotes")
            << QByteArray("tls_ca=\"C:\\Users\\ana\\banco\\ca.pem\"") << "tls_ca" << "C:\\Users\\ana\\banco\\ca.pem";
        // Repeating a key in one spelling is accepted; a repeat in another spelling is an error,
        // as twoSpellingsOfOneKeyReported checks.
        QTest::newRow("the last of a repeated key") << QByteArray("user=a\nuser=b") << "user" << "b";
        // The line closes [database] by opening [outro], so user is missing from the group and the
        // default is expected.
        QTest::newRow("another group's key") << QByteArray("[outro]\nuser=x") << "user" << "quelvaris";
    }

    void handWrittenForms()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, key);
        QFETCH(QString, value);
        const ConnectionSettings read = ConnectionSettings::Load(handWritten(line));
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        // Any key other than user and tls_ca falls through to the password, so a row for a further
        // key needs its own branch here.
        const QString got = key == QLatin1String("user")     ? read.user
                            : key == QLatin1String("tls_ca") ? read.tlsCa
                                                             : read.password;
        QCOMPARE(got, value);
    }

    // How a file reads as a whole: the names in any case, as Windows reads them; a byte-order mark
    // and CRLF line ends, as Notepad saves them.
    void wholeFiles_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("tlsCa");
        const QByteArray bom = "\xEF\xBB\xBF";
        QTest::newRow("capitalised names")
            << QByteArray("[Database]\nHost=db1\nUser=Op\nPassword=s3nha\nTls_CA=ca.pem\n") << "db1" << "Op" << "s3nha" << "ca.pem";
        QTest::newRow("names in capitals")
            << QByteArray("[DATABASE]\nHOST=db1\nUSER=op\nPASSWORD=s3nha\n") << "db1" << "op" << "s3nha" << "";
        QTest::newRow("byte-order mark")
            << QByteArray(bom + "[database]\nhost=db1\nuser=op\npassword=s3nha\n") << "db1" << "op" << "s3nha" << "";
        QTest::newRow("CRLF")
            << QByteArray("[database]\r\nhost=db1\r\nuser=op\r\npassword=s3nha\r\n") << "db1" << "op" << "s3nha" << "";
        // The carriage return comes right after the closing quote and after the last backslash. It
        // has to be dropped as part of the line end in both places. With no user line, the default
        // is expected.
        QTest::newRow("CRLF after quotes and a backslash")
            << QByteArray("[database]\r\nhost=db1\r\npassword=\" x \"\r\ntls_ca=C:\\certs\\banco\\\r\n") << "db1" << "quelvaris" << " x " << "C:\\certs\\banco\\";
        QTest::newRow("byte-order mark, CRLF and capitals")
            << QByteArray(bom + "[Database]\r\nHost=db1\r\nPassword=s3nha\r\n") << "db1" << "quelvaris" << "s3nha" << "";
        // Both [database] parts count, host from the first and user from the second, while the
        // user=x between them belongs to [outro].
        QTest::newRow("the group opened twice")
            << QByteArray("[database]\nhost=db1\n[outro]\nuser=x\n[database]\nuser=op\n") << "db1" << "op" << "" << "";
        // Spellings are compared within a group: HOST under [outro] neither replaces host nor
        // counts as its second spelling.
        QTest::newRow("another group's key in another case")
            << QByteArray("[database]\nhost=db1\n[outro]\nHOST=x\n") << "db1" << "quelvaris" << "" << "";
    }

    void wholeFiles()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, host);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, tlsCa);
        const ConnectionSettings read = ConnectionSettings::Load(privateFile(file));
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        QCOMPARE(read.host, host);
        QCOMPARE(read.user, user);
        QCOMPARE(read.password, password);
        // The flag must be set exactly when the file gives a password; the rows without one expect
        // an empty text and false.
        QCOMPARE(read.passwordInFile, !password.isEmpty());
        QCOMPARE(read.tlsCa, tlsCa);
    }

    // One key written in two spellings was two keys to QSettings on Linux and one on Windows: the
    // file is refused, naming both lines, rather than read as one of the two.
    void twoSpellingsOfOneKeyReported_data()
    {
        QTest::addColumn<QByteArray>("file");
        // Fragments that must each appear in the error: the two line numbers and key names as the
        // file spells them.
        QTest::addColumn<QStringList>("named");
        QTest::newRow("a key") << QByteArray("[database]\nhost=a\nuser=op\nHost=b\n")
                               << QStringList{"linhas 2 e 4", "\"[database] host\"", "\"[database] Host\""};
        QTest::newRow("the group") << QByteArray("[database]\nhost=a\n[outro]\nx=1\n[Database]\nhost=b\n")
                                   << QStringList{"linhas 2 e 6", "\"[database] host\"", "\"[Database] host\""};
        QTest::newRow("after a repeat in one spelling")
            << QByteArray("[database]\nuser=a\nuser=b\nUSER=c\n") << QStringList{"linhas 3 e 4", "\"[database] USER\""};
        QTest::newRow("the password") << QByteArray("[database]\nhost=db\npassword=segredo1\nPassword=segredo2\n")
                                      << QStringList{"linhas 3 e 4", "\"[database] Password\""};
        QTest::newRow("after a byte-order mark, CRLF")
            << QByteArray("\xEF\xBB\xBF[database]\r\nuser=a\r\nUser=b\r\n") << QStringList{"linhas 2 e 3"};
    }

    void twoSpellingsOfOneKeyReported()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, named);
        const QString path = privateFile(file);
        const ConnectionSettings read = ConnectionSettings::Load(path);
        QVERIFY2(read.error.contains(path), qPrintable(read.error));
        for (const QString& name : named)
            QVERIFY2(read.error.contains(name), qPrintable(read.error));
        // Both values in the password row start with segredo, so a leak of either is caught.
        QVERIFY2(!read.error.contains(QStringLiteral("segredo")), "the password must never show");
        QVERIFY(read.password.isEmpty());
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
        // An empty argument leaves a blank line, so the key is missing and the default applies.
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
        // In the Off and Optional rows the copy now differs from read in this field alone, so the
        // comparison holds if operator== leaves it out.
        other.reasonPrompt = ConnectionSettings::ReasonPrompt::Required;
        QVERIFY(read == other);
    }
};

QTEST_GUILESS_MAIN(TestSettingsValues)
#include "test_settings_values.moc"
