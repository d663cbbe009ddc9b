// The release rules on their own, without a window or a server: the audit row's compact form of
// the flags a change overwrote, which the audit table keeps for as long as it is kept.
#include "Liberacao.h"

#include <QtTest>

#include <limits>

using Flags = std::vector<Liberacao::FlagAnterior>;
Q_DECLARE_METATYPE(Flags)

class TestLiberacao : public QObject
{
    Q_OBJECT

    static Liberacao::FlagAnterior flag(quint32 id, const char* atualizar)
    {
        return {id, atualizar ? QByteArray(atualizar) : QByteArray()};
    }

private slots:
    void flagsCompactas_data()
    {
        QTest::addColumn<Flags>("flags");
        QTest::addColumn<QString>("expected");
        constexpr quint32 max = std::numeric_limits<quint32>::max();

        QTest::newRow("nothing changed") << Flags{} << "[]";
        QTest::newRow("one licence") << Flags{flag(7, "N")} << "[[\"N\",\"7\"]]";
        QTest::newRow("two in a row are a range") << Flags{flag(3, "S"), flag(4, "S")} << "[[\"S\",\"3-4\"]]";
        QTest::newRow("runs and gaps, read out of order")
            << Flags{flag(107, "S"), flag(103, "S"), flag(101, "S"), flag(105, "S"), flag(102, "S"), flag(104, "S"),
                     flag(110, "S"), flag(111, "S")}
            << "[[\"S\",\"101-105,107,110-111\"]]";
        // A null flag, an empty one and the two cases of the letter are four different flags.
        QTest::newRow("null, empty, S and s apart")
            << Flags{flag(1, "S"), flag(2, nullptr), flag(3, "s"), flag(4, ""), flag(5, "S"), flag(6, nullptr)}
            << "[[null,\"2,6\"],[\"\",\"4\"],[\"S\",\"1,5\"],[\"s\",\"3\"]]";
        // Ids of another flag between them split a run.
        QTest::newRow("a run broken by another flag")
            << Flags{flag(1, "N"), flag(2, "N"), flag(3, "X"), flag(4, "N"), flag(5, "N")}
            << "[[\"N\",\"1-2,4-5\"],[\"X\",\"3\"]]";
        QTest::newRow("the highest ids") << Flags{flag(max, "N"), flag(max - 1, "N"), flag(0, "N")}
                                         << QStringLiteral("[[\"N\",\"0,%1-%2\"]]").arg(max - 1).arg(max);
        QTest::newRow("a flag of bytes the JSON must escape")
            << Flags{flag(9, "\"\\")} << "[[\"\\\"\\\\\",\"9\"]]";
    }

    void flagsCompactas()
    {
        QFETCH(Flags, flags);
        QFETCH(QString, expected);
        QCOMPARE(Auditoria::FlagsCompactas(flags), expected);
    }
};

QTEST_GUILESS_MAIN(TestLiberacao)
#include "test_liberacao.moc"
