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

#include <QLineEdit>
#include <QtTest>

#include <memory>

namespace {

// Texts an operator could paste into the code field, which filters only typed keys.
QList<QPair<QString, QString>> hostileTexts()
{
    QList<QPair<QString, QString>> texts{
        {"single quote", "11'22333"},
        {"double quote", "11\"22333"},
        {"backslash", "11\\22333"},
        {"backslash before quote", "11\\'2233"},
        {"percent", "11%22333"},
        {"only percents", "%%%%%%%%"},
        {"underscore", "11_22333"},
        {"only underscores", "________"},
        {"LIKE escape character", "11|22333"},
        {"escaped wildcard", "11|%2233"},
        {"parameter name", ":Codigo1"},
        {"another parameter", "1:nome12"},
        {"double colon", "11::2233"},
        {"dash comment", "11-- 233"},
        {"hash comment", "11#22333"},
        {"block comment", "1/* */23"},
        {"backtick", "11`22333"},
        {"injection", "11' OR '1'='11"},
        {"letters", "abcdefgh"},
        {"emoji", QString::fromUtf8("1122\xF0\x9F\x98\x80" "33")},
        {"CJK beyond the BMP", QString::fromUtf8("11\xF0\xA0\x9C\x8E" "2233")},
        {"CR/LF", "1122\r\n33"},
        {"NUL", QString::fromUtf16(u"1122\0" u"333", 8)},
        {"14 digits", "11222333000181"},
        {"10,000 digits", QString(10000, QLatin1Char('1'))},
    };
    QString mixed;
    while (mixed.size() < 10000)
        mixed += QString::fromUtf16(u"'\\\"%_|:a::-- #/**/`\r\n\0\U0001F600", 24);
    texts.append({"10,000 mixed characters", mixed.left(10000)});
    return texts;
}

// Where a mis-escaped code would also reach: its LIKE characters read as wildcards, its
// backslashes eaten, the text cut at a NUL; and what the column's collation takes for the
// same text: its letters in another case, another character beyond the BMP.
QStringList neighboursOf(const QString& code)
{
    QString wild = code;
    for (QChar& c : wild)
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('|'))
            c = QLatin1Char('9');
    QString noBackslash = code;
    noBackslash.remove(QLatin1Char('\\'));
    // Another character beyond the BMP in the same place.
    QString otherPlane = code;
    for (QChar& c : otherPlane)
        if (c.isLowSurrogate())
            c = QChar(c.unicode() ^ 1);
    return {wild, noBackslash, code.toUpper(), otherPlane, code.left(code.indexOf(QChar(0))) + QStringLiteral("99")};
}

} // namespace

// Hostile text in the code field and in the lookup's search: no statement changes more than
// the licences of the customers whose CPF/CNPJ begins with exactly that text, nothing fails
// that is not the operator's to fix, nothing crashes.
class TestHostileInput : public QObject
{
    Q_OBJECT

    std::unique_ptr<TForm1> form;
    QStringList errors;
    QMap<int, QString> cpfCnpj; // the oracle's view of the table

    void filtrar(const QString& codigo)
    {
        WindowHelpers::Filtrar(form.get(), codigo);
    }

    QSet<int> shown()
    {
        QSet<int> ids;
        TZQuery* q = form->zqClientes;
        for (int r = 1; q->Active() && r <= q->RecordCount(); ++r) {
            q->SetRecNo(r);
            ids << q->FieldByName("idPessoa").AsInteger();
        }
        return ids;
    }

    // Customers whose licences are flagged "S".
    QSet<int> released()
    {
        QSet<int> ids;
        for (const QStringList& row : TestDb::rows("SELECT DISTINCT idPessoa FROM licencas WHERE atualizar = 'S'"))
            ids << row.value(0).toInt();
        return ids;
    }

    QSet<int> beginningWith(const QString& code)
    {
        QSet<int> ids;
        if (code.size() != 8 && code.size() != 14)
            return ids; // the filter does not look for other lengths
        for (auto it = cpfCnpj.begin(); it != cpfCnpj.end(); ++it)
            if (it.value().startsWith(code))
                ids << it.key();
        return ids;
    }

    static QString ids(const QSet<int>& set)
    {
        QList<int> list = set.values();
        std::sort(list.begin(), list.end());
        QStringList text;
        for (int id : list)
            text << QString::number(id);
        return text.join(',');
    }

private slots:
    void initTestCase()
    {
        ErrorBox::SetRecorder([this](const QString& message) { errors << message; });
        TestDb::writeIni();
        TestDb::create(false);
        // Each text's own customer, its neighbours, and plain customers sharing no prefix.
        QStringList values{"11222333000181", "11222333000262", "11922333000100", "44555666000199"};
        for (const auto& [name, code] : hostileTexts()) {
            if (code.size() != 8 && code.size() != 14)
                continue;
            values << code + QStringLiteral("0001") << neighboursOf(code);
        }
        values.removeDuplicates();
        TZConnection c;
        c.SetSettings(TestDb::settings());
        c.Connect();
        int id = 0;
        for (const QString& value : std::as_const(values)) {
            TZQuery q;
            q.SetConnection(&c);
            q.SQL().SetText("INSERT INTO pessoas (idPessoa, razaoSocial, cpfCnpj) VALUES (:id, :nome, LEFT(:cpf, 18))");
            q.ParamByName("id").SetValue(++id);
            q.ParamByName("nome").SetValue(QStringLiteral("Cliente %1").arg(id));
            q.ParamByName("cpf").SetValue(value);
            q.ExecSQL();
        }
        c.Commit();
        TestDb::exec("INSERT INTO licencas (idPessoa, codModulo, atualizar) SELECT idPessoa, 'FIN', 'N' FROM pessoas");
        TestDb::exec("INSERT INTO licencas (idPessoa, codModulo, atualizar) SELECT idPessoa, 'EST', 'N' FROM pessoas");
        // What the server holds, read back: the oracle works on the stored text.
        TZQuery read;
        read.SetConnection(&c);
        read.SQL().SetText("SELECT idPessoa, cpfCnpj FROM pessoas");
        read.Open();
        for (int r = 1; r <= read.RecordCount(); ++r) {
            read.SetRecNo(r);
            cpfCnpj[read.FieldByIndex(0).AsInteger()] = read.FieldByIndex(1).AsString();
        }
        QCOMPARE(cpfCnpj.size(), values.size());
    }

    void init()
    {
        errors.clear();
        TestDb::exec("UPDATE licencas SET atualizar = 'N'");
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    void cleanup()
    {
        Form1 = nullptr;
        form.reset();
    }

    void pastedIntoTheCodeField_data()
    {
        QTest::addColumn<QString>("code");
        for (const auto& [name, code] : hostileTexts())
            QTest::newRow(qPrintable(name)) << code;
    }

    void pastedIntoTheCodeField()
    {
        QFETCH(QString, code);
        const QSet<int> expected = beginningWith(code);

        filtrar(code);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(ids(shown()), ids(expected));

        QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(ids(released()), ids(expected));
        QCOMPARE(TestDb::scalar("SELECT COUNT(*) FROM licencas WHERE atualizar = 'S'").toInt(), 2 * expected.size());

        QTest::mouseClick(form->btnBloquear, Qt::LeftButton);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(TestDb::scalar("SELECT COUNT(*) FROM licencas WHERE atualizar <> 'N'").toInt(), 0);
        QCOMPARE(form->edtCodigo->text(), code);
    }

    // Typed into the lookup's search, the same texts run as a search and nothing else: the
    // customer whose CPF/CNPJ holds a text without LIKE characters is listed.
    void typedIntoTheLookupSearch_data() { pastedIntoTheCodeField_data(); }

    void typedIntoTheLookupSearch()
    {
        QFETCH(QString, code);
        bool open = false;
        bool same = false;
        QSet<int> listed;
        ModalDriver driver([&](QWidget* modal) {
            auto* lista = qobject_cast<TlstAuxiliar*>(modal);
            QString typed = code;
            if (code.size() > 100) {
                lista->edtConsulta->setText(code);
            } else {
                for (QChar c : code) {
                    QChar key = c;
                    lista->DBGrid1KeyPress(key);
                }
                // Tab, Enter and Esc are the grid's keys, not the search's.
                typed.remove(QChar(9)).remove(QChar(13)).remove(QChar(27));
            }
            same = lista->edtConsulta->text() == typed;
            Guarded([&] { lista->Timer1Timer(); });
            TZQuery* q = lista->zrqAuxiliar;
            open = q->Active();
            for (int r = 1; open && r <= q->RecordCount(); ++r) {
                q->SetRecNo(r);
                listed << q->FieldByName("Id. Pessoa").AsInteger();
            }
            ModalDriver::Key(modal, Qt::Key_Escape);
        });
        QTest::mouseClick(form->btnClentes, Qt::LeftButton);
        QVERIFY(driver.Ran());
        QVERIFY(same);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QVERIFY(open);
        static const QRegularExpression likeCharacters(QStringLiteral("[%_\\\\\\s]|[\\x00-\\x20]"));
        if (!code.contains(likeCharacters)) {
            for (auto it = cpfCnpj.begin(); it != cpfCnpj.end(); ++it)
                if (it.value().contains(code))
                    QVERIFY2(listed.contains(it.key()), qPrintable(it.value()));
        }
        QCOMPARE(TestDb::scalar("SELECT COUNT(*) FROM licencas WHERE atualizar <> 'N'").toInt(), 0);
    }
};

QTEST_MAIN(TestHostileInput)
#include "test_hostile_input.moc"
