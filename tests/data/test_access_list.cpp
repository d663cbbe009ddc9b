#include "PrivateFile.h"
#include "windows/AccessList.h"

#include <QTemporaryDir>
#include <QtTest>

// Windows: who besides the running user may come to read the settings file, judged from its
// owner and access list. The running user, SYSTEM and the Administrators are trusted whoever owns
// the file; anyone else counts with any right that reads, becomes reading (WRITE_DAC,
// WRITE_OWNER) or writes, and an owner who is not trusted counts as well. The descriptors are
// written in SDDL, "%USER%" standing for the account the test runs as.
class TestAccessList : public QObject
{
    Q_OBJECT

private slots:
    void judgedByTheRunningUser_data()
    {
        QTest::addColumn<QString>("sddl");
        QTest::addColumn<bool>("exposed");
        QTest::addColumn<QStringList>("others"); // the explicit entries the fix removes

        const QString mine = QStringLiteral("D:P(A;;FA;;;%USER%)(A;;FA;;;SY)(A;;FA;;;BA)");
        const QStringList none;
        // What the first-run dialog writes, whoever the system makes its owner.
        QTest::newRow("owned by the user") << "O:%USER%" + mine << false << none;
        QTest::newRow("owned by the Administrators (Windows Server)") << "O:BA" + mine << false << none;
        QTest::newRow("owned by SYSTEM (a deployment script)") << "O:SY" + mine << false << none;
        QTest::newRow("the user reads only, through OWNER RIGHTS")
            << "O:%USER%D:P(A;;FR;;;S-1-3-4)(A;;FA;;;SY)" << false << none;
        // Another owner may give itself reading at any time.
        QTest::newRow("owned by another user") << "O:S-1-5-21-1-2-3-1001" + mine << true << none;
        QTest::newRow("OWNER RIGHTS of another owner")
            << "O:S-1-5-21-1-2-3-1001D:P(A;;FR;;;S-1-3-4)(A;;FA;;;%USER%)" << true << QStringList{"S-1-3-4"};

        QTest::newRow("Everyone reads") << "O:%USER%" + mine + "(A;;FR;;;WD)" << true << QStringList{"S-1-1-0"};
        QTest::newRow("the Users read, inherited from the folder")
            << "O:%USER%D:(A;;FA;;;%USER%)(A;ID;0x1200a9;;;BU)" << true << none;
        QTest::newRow("WRITE_DAC alone") << "O:%USER%" + mine + "(A;;WD;;;BU)" << true << QStringList{"S-1-5-32-545"};
        QTest::newRow("WRITE_OWNER alone") << "O:%USER%" + mine + "(A;;WO;;;AU)" << true << QStringList{"S-1-5-11"};
        QTest::newRow("GENERIC_ALL") << "O:%USER%" + mine + "(A;;GA;;;WD)" << true << QStringList{"S-1-1-0"};
        QTest::newRow("GENERIC_WRITE") << "O:%USER%" + mine + "(A;;GW;;;WD)" << true << QStringList{"S-1-1-0"};
        QTest::newRow("writing the data") << "O:%USER%" + mine + "(A;;0x2;;;WD)" << true << QStringList{"S-1-1-0"};
        QTest::newRow("two others, each named once") << "O:%USER%" + mine + "(A;;FR;;;WD)(A;;WD;;;BU)(A;;FW;;;WD)"
                                                     << true << QStringList{"S-1-1-0", "S-1-5-32-545"};
        // Nothing that reads or changes who reads.
        QTest::newRow("attributes and the access list only")
            << "O:%USER%" + mine + "(A;;0x20080;;;WD)" << false << none;
        QTest::newRow("an entry only for files inside") << "O:%USER%" + mine + "(A;OICIIO;FA;;;WD)" << false << none;
        QTest::newRow("a refusal") << "O:%USER%" + mine + "(D;;FA;;;WD)" << false << none;
    }

    void judgedByTheRunningUser()
    {
        QFETCH(QString, sddl);
        QFETCH(bool, exposed);
        QFETCH(QStringList, others);
        const AccessList::Verdict verdict = AccessList::judgeSddl(sddl);
        QCOMPARE(verdict.exposed, exposed);
        QCOMPARE(verdict.others, others);
    }

    // The fix names the account literally (PowerShell does not expand %USERNAME%) and runs as
    // written in cmd and in PowerShell: one command a line, nothing either shell would expand.
    void fixNamesTheAccount()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tarvelo.ini"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString account = AccessList::currentAccount();
        QVERIFY(!account.isEmpty());
        const QString fix = PrivateFile::fixCommand(path);
        QVERIFY2(fix.contains(QStringLiteral("/grant:r \"%1:F\"").arg(account)), qPrintable(fix));
        QVERIFY2(fix.contains(QStringLiteral("icacls \"%1\" /inheritance:r").arg(QDir::toNativeSeparators(path))),
                 qPrintable(fix));
        for (const QString& line : fix.split(QLatin1Char('\n'))) {
            QVERIFY2(line.startsWith(QStringLiteral("icacls \"")), qPrintable(line));
            QVERIFY2(!line.contains(QLatin1Char('%')) && !line.contains(QLatin1Char('$'))
                         && !line.contains(QLatin1String("&&")),
                     qPrintable(line));
        }
    }
};

QTEST_GUILESS_MAIN(TestAccessList)
#include "test_access_list.moc"
