/*
 * Tests the TlstAuxiliar lookup dialog against a real database: searching as the operator types,
 * closing, sorting by title, keeping state between dialogs, and showing a list while its rows
 * still arrive. The database and connection are made once, and the six-row table, the settings and
 * the owner form are rebuilt before each test. A test builds a dialog with novaLista and hands
 * mostrar a lambda that acts on it inside the modal loop, then checks the result. Kept state lives
 * in a TConsulta child of the owner form and in a configuracoes row, so those tests show several
 * dialogs in turn.
 */
#include "ErrorBox.h"
#include "Exception.h"
#include "ModalDriver.h"
#include "TDBGridEx.h"
#include "TDBMemo.h"
#include "TDataSetModel.h"
#include "TGlyphButton.h"
#include "TZConnection.h"
#include "TZQuery.h"
#include "TestDb.h"
#include "UlstAuxiliar.h"
#include "Variant.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>
#include <QInputMethodEvent>
#include <QtTest>

#include <memory>

namespace {

// Six items whose names and cities exercise the search pattern; columns named with a point,
// an accent, a blank and a slash, as the pickers' titles are.
const char* const sqlItens = "SELECT id AS `Id. Item`, nome AS `Razão Social`, cidade AS `Cidade/UF`\n"
                             "FROM itens\n"
                             "WHERE nome LIKE :Filtro OR cidade LIKE :Filtro\n"
                             "ORDER BY id";
// The same items with one more column, as "Liberados" has "Módulos" and ". . ." has not.
const char* const sqlItensModulos = "SELECT id AS `Id. Item`, nome AS `Razão Social`, cidade AS `Cidade/UF`,\n"
                                    "       modulo AS `Módulos`\n"
                                    "FROM itens\n"
                                    "WHERE nome LIKE :Filtro OR cidade LIKE :Filtro OR modulo LIKE :Filtro\n"
                                    "ORDER BY id";
// The picker of all customers, over the demo data.
const char* const sqlClientes =
    "SELECT p.idPessoa AS `Id. Pessoa`, p.razaoSocial AS `Razão Social`, p.nomeFantasia AS `Nome Fantasia`,\n"
    "       p.cpfCnpj AS `CPF/CNPJ`, c.Cidade, c.UF\n"
    "FROM pessoas p LEFT JOIN cidades c ON c.codCidade = p.codCidade\n"
    "WHERE p.idPessoa LIKE :Filtro OR p.razaoSocial LIKE :Filtro OR p.nomeFantasia LIKE :Filtro\n"
    "   OR p.cpfCnpj LIKE :Filtro OR c.Cidade LIKE :Filtro OR c.UF LIKE :Filtro\n"
    "ORDER BY p.idPessoa";

// A list that takes the server most of a second to send: its rows still arrive while the dialog is
// on screen (every 500th row waits 2 ms on the server).
const char* const sqlLonga = "SELECT seq AS `Id. Item`, CONCAT('Item ', seq) AS `Razão Social`\n"
                             "FROM seq_1_to_200000\n"
                             "WHERE (seq % 500 <> 0 OR SLEEP(0.002) = 0) AND CONCAT('Item ', seq) LIKE :Filtro";
// Must match the upper end of the sequence in the SELECT above. SLEEP returns 0, so its condition
// drops no row, and the 200000 / 500 = 400 waits of 2 ms add up to at least 0.8 s.
constexpr int linhasLonga = 200000;
const QString tituloLonga = QStringLiteral("Lista Longa");

const QString tituloItens = QStringLiteral("Lista de Itens");
// The key is the owner's object name, two underscores and the title with its blanks as
// underscores, in upper case: Form1 and "Lista de Itens" give this text.
const QString chaveItens = QStringLiteral("FORM1__LISTA_DE_ITENS");

// Gives null when the modal window is of another class.
TlstAuxiliar* lista(QWidget* modal)
{
    return qobject_cast<TlstAuxiliar*>(modal);
}

// Works on the item lists and the long list; the customer SELECT names its id column differently.
int idAtual(TlstAuxiliar* d)
{
    return d->zrqAuxiliar->FieldByName(QStringLiteral("Id. Item")).AsInteger();
}

// Every id of the result in the current order; the current row is put back.
QList<int> ids(TZQuery* q)
{
    QList<int> out;
    const int recNo = q->RecNo();
    // Record numbers start at 1. The walk moves the query's own cursor, the one the dialog shows,
    // and takes the id from the first column, so the SELECT must put it there.
    for (int i = 1; i <= q->RecordCount(); ++i) {
        q->SetRecNo(i);
        out.append(int(q->FieldByIndex(0).AsInteger()));
    }
    // An empty result has no row to go back to.
    if (recNo > 0)
        q->SetRecNo(recNo);
    return out;
}

// The keys go to the grid, not to the search box: the box is disabled, and the dialog builds the
// text from what the grid receives.
void digitar(TlstAuxiliar* d, const QString& texto)
{
    QTest::keyClicks(d->DBGrid1, texto);
}

void tecla(TlstAuxiliar* d, Qt::Key key)
{
    QTest::keyClick(d->DBGrid1, key);
}

// A click on a column title, as the operator does it.
void clicarTitulo(TlstAuxiliar* d, const QString& campo)
{
    TField* field = d->zrqAuxiliar->FindField(campo);
    QVERIFY2(field, qPrintable(campo));
    // The grid's column number is asked from the model instead of assumed, since hidden fields
    // shift the columns that follow.
    const int coluna = d->DBGrid1->DataModel()->ColumnOfField(field);
    QHeaderView* titulos = d->DBGrid1->horizontalHeader();
    // The section position already allows for horizontal scrolling. The point lies 4 pixels inside
    // the section at half height, and is sent to the viewport because that widget receives the
    // header's mouse events.
    const QPoint ponto(titulos->sectionViewportPosition(coluna) + 4, titulos->height() / 2);
    QTest::mouseClick(titulos->viewport(), Qt::LeftButton, Qt::NoModifier, ponto);
}

// Reads through the fixture's connection, not the dialog's, so a value found here has been
// committed. A key without a row gives a null QVariant, which the tests tell apart from a stored
// false.
QVariant valorConfiguracao(const QString& chave)
{
    return TestDb::scalar(QStringLiteral("SELECT valor FROM configuracoes WHERE grupo = 'CONCULTAS' AND chave = '%1'")
                              .arg(chave));
}

} // namespace

// Qt Test runs the private slots in declaration order and pairs a slot with the one of the same
// name ending in _data. The init and cleanup slots surround every data row, so no row inherits the
// table or the state of the one before.
class TestLookup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void padraoDeBusca_data();
    void padraoDeBusca();
    void digitacao();
    void digitacaoComFiltroBloqueado();
    void enterComTextoNaoPesquisado_data();
    void enterComTextoNaoPesquisado();
    void pedidoDeFechamento_data();
    void pedidoDeFechamento();
    void ordenacaoPorTitulo();
    void setasRolamColunas();
    void camposOcultosELargurasSobrevivemABusca();
    void estadoMantidoEntreDialogos();
    void estadoNaoRestauradoQuandoConfiguracaoDesmarcada();
    void caixaGravaConfiguracao();
    void posicaoPerdidaFicaNaPrimeiraLinha_data();
    void posicaoPerdidaFicaNaPrimeiraLinha();
    void ordenacaoAusenteEIgnorada();
    void nomeDaConsulta_data();
    void nomeDaConsulta();
    void buscaComFalha();
    void memoMostradoGuardaSuasTeclas();
    void classificacaoColoreLinhas();
    void leituraUnica_data();
    void leituraUnica();
    void leituraUnicaDeListaLonga_data();
    void leituraUnicaDeListaLonga();
    void listaCresceEnquantoChega();
    void tudoLidoQuandoPreciso_data();
    void tudoLidoQuandoPreciso();
    void buscaDuranteALeitura();
    void falhaDuranteALeitura();

private:
    // With abrir false the query is left closed, for tests that must set something before the
    // opening or count its SELECTs. The returned dialog has to be destroyed before m_form1; a
    // local variable in the test ensures that, as cleanup runs after the test function has
    // returned.
    std::unique_ptr<TlstAuxiliar> novaLista(const char* sql, const QString& titulo = tituloItens, bool abrir = true);
    // Shows the dialog modally; `passos` acts on it while it is on screen and leaves it closed.
    int mostrar(TlstAuxiliar* d, std::function<void(TlstAuxiliar*)> passos);
    // SELECTs this session has run so far.
    int selectsDaSessao();

    // Shared by all tests and by every dialog they build, so a command run here can affect a list
    // that is still streaming.
    std::unique_ptr<TZConnection> m_conexao;
    // The owner given to the dialogs. Its object name begins the names of the kept state, and the
    // kept TConsulta objects are its children, so a fresh form starts with none.
    std::unique_ptr<QWidget> m_form1;
    // Messages the error box was given since init. A test that expects some must clear them before
    // it ends, or cleanup fails it.
    QStringList m_erros;
};

void TestLookup::initTestCase()
{
    TestDb::create(true);
    m_conexao = std::make_unique<TZConnection>();
    m_conexao->SetSettings(TestDb::settings());
    // The recorder keeps a pointer to this object and adds to the same list for the whole run.
    ErrorBox::SetRecorder([this](const QString& message) { m_erros.append(message); });
}

void TestLookup::init()
{
    // No open transaction of ours may hold the fixture tables while they are rebuilt.
    m_conexao->Disconnect();
    // Both names are dropped because buscaComFalha renames the table and leaves it under the
    // second one.
    TestDb::exec(QStringLiteral("DROP TABLE IF EXISTS itens, itens_fora"));
    // The collation ignores case and accents, so "maria" finds "Maria". The primary key lets a
    // kept position find its row again after other columns have changed.
    TestDb::exec(QStringLiteral("CREATE TABLE itens (id INT PRIMARY KEY, nome VARCHAR(40), cidade VARCHAR(40), "
                                "modulo VARCHAR(10)) DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci"));
    // The rows are chosen for the patterns: "ana" is in 1, 2 and 3, "an" also in 6 (Bianca), and
    // "a" in all six. Row 2 has its two names in the opposite order, and row 5 holds a percent
    // sign. Changing a name or a city shifts expected ids in many tests.
    TestDb::exec(QStringLiteral("INSERT INTO itens VALUES "
                                "(1, 'Ana Maria Souza', 'Recife', 'FIN'), "
                                "(2, 'Maria Ana Lima', 'Curitiba', 'EST'), "
                                "(3, 'Ana Clara Maria', 'Recife', 'FIN'), "
                                "(4, 'João da Silva', 'Belém', 'NFE'), "
                                "(5, 'Zé 50% Ltda', 'Natal', 'EST'), "
                                "(6, 'Bianca Costa', 'Sobral', 'PDV')"));
    // A setting left ticked by an earlier test would make the next dialog look for a kept state.
    TestDb::exec(QStringLiteral("DELETE FROM configuracoes"));
    m_form1 = std::make_unique<QWidget>();
    m_form1->setObjectName(QStringLiteral("Form1"));
    m_erros.clear();
}

void TestLookup::cleanup()
{
    // Deleting the form takes any kept TConsulta with it. It comes before the check because a
    // failed QVERIFY2 returns at once.
    m_form1.reset();
    QVERIFY2(m_erros.isEmpty(), qPrintable(m_erros.join(QLatin1String(" | "))));
}

std::unique_ptr<TlstAuxiliar> TestLookup::novaLista(const char* sql, const QString& titulo, bool abrir)
{
    // As a caller does: owner, connection, caption, SELECT, and the first opening with "%%".
    auto d = std::make_unique<TlstAuxiliar>(m_form1.get(), m_conexao.get(), false);
    d->setWindowTitle(titulo);
    d->zrqAuxiliar->SQL().Clear();
    // The text is added line by line, as UTF-8, since the column names carry accents that the
    // tests later look up.
    for (const QString& linha : QString::fromUtf8(sql).split(QLatin1Char('\n')))
        d->zrqAuxiliar->SQL().Add(linha);
    if (abrir) {
        // This is the same pattern an empty search produces, so the showing can use the result
        // already open instead of reading it again.
        d->zrqAuxiliar->ParamByName(QStringLiteral("Filtro")).SetValue(QStringLiteral("%%"));
        d->zrqAuxiliar->Open();
    }
    return d;
}

int TestLookup::selectsDaSessao()
{
    // Com_select is counted per session, so it has to be asked on the dialog's own connection.
    // SHOW STATUS is not a SELECT and does not raise the count it reads. The value is in the
    // second column, after the variable's name.
    TZQuery q;
    q.SetConnection(m_conexao.get());
    q.SQL().SetText(QStringLiteral("SHOW SESSION STATUS LIKE 'Com_select'"));
    q.Open();
    return int(q.FieldByIndex(1).AsInteger());
}

int TestLookup::mostrar(TlstAuxiliar* d, std::function<void(TlstAuxiliar*)> passos)
{
    // The driver is set up first, as ShowModal blocks until the dialog closes. Capturing by
    // reference is fine here because this frame outlives the modal loop. A comparison that fails
    // inside passos leaves only that lambda, so tests also check the returned result or variables
    // set by it.
    ModalDriver driver([&](QWidget* modal) { passos(lista(modal)); });
    const int resultado = d->ShowModal();
    // Says why the checks in passos left no trace when the dialog failed to appear.
    if (!driver.Ran())
        qWarning("the dialog was never on screen");
    return resultado;
}

void TestLookup::padraoDeBusca_data()
{
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QString>("padrao");
    QTest::addColumn<QList<int>>("achados");

    QTest::newRow("vazio") << "" << "%%" << QList<int>{1, 2, 3, 4, 5, 6};
    // Trimming leaves nothing, so the pattern is the same as for an empty text and finds all six
    // rows.
    QTest::newRow("só brancos") << "   " << "%%" << QList<int>{1, 2, 3, 4, 5, 6};
    QTest::newRow("uma palavra") << "maria" << "%maria%" << QList<int>{1, 2, 3};
    // Rows 1 (Ana Maria Souza) and 3 (Ana Clara Maria) have the words in this order. Row 2 (Maria
    // Ana Lima) has them reversed and is left out.
    QTest::newRow("branco interno: em ordem, qualquer coisa entre") << "ana maria" << "%ana%maria%" << QList<int>{1, 3};
    // The tab, blanks, carriage return and line feed at the ends are dropped; the blank between
    // the words still becomes a wildcard.
    QTest::newRow("brancos e controles nas pontas") << "\t ana maria \r\n" << "%ana%maria%" << QList<int>{1, 3};
    // Two blanks give two wildcards in a row, which match just what one would.
    QTest::newRow("cada branco interno vira %") << "ana  lima" << "%ana%%lima%" << QList<int>{2};
    QTest::newRow("% digitado continua curinga") << "a%silva" << "%a%silva%" << QList<int>{4};
    // The underscore stands for the é of "Zé", and the percent sign made from the blank matches
    // the blank before 50.
    QTest::newRow("_ digitado continua curinga") << "z_ 50" << "%z_%50%" << QList<int>{5};
    QTest::newRow("nada") << "xyzzy" << "%xyzzy%" << QList<int>{};
}

void TestLookup::padraoDeBusca()
{
    QFETCH(QString, texto);
    QFETCH(QString, padrao);
    QFETCH(QList<int>, achados);

    auto d = novaLista(sqlItens);
    // Searches at once, with no dialog on screen and no pause. The second argument tells whether
    // the operator is barred from changing the text; false leaves it open.
    d->SetFiltro(texto, false);
    QCOMPARE(d->zrqAuxiliar->ParamByName(QStringLiteral("Filtro")).Value.toString(), padrao);
    QCOMPARE(ids(d->zrqAuxiliar), achados);
    // The search text is kept as typed, untrimmed.
    QCOMPARE(d->edtConsulta->text(), texto);
    // The current state object exists as soon as a search has been made, before any showing.
    QVERIFY(Consulta);
    QCOMPARE(Consulta->Texto(), texto);
}

// Follows one search text through typing, deleting, composing and searching in a single dialog, so
// each step starts from the text the last one left.
void TestLookup::digitacao()
{
    auto d = novaLista(sqlItens);
    const int resultado = mostrar(d.get(), [](TlstAuxiliar* d) {
        QCOMPARE(ModalDriver::FocusName(d), QStringLiteral("DBGrid1"));
        QVERIFY(!d->edtConsulta->isEnabled());

        // Typed text shows at once; the list waits for the pause. The grid does not jump on its
        // own to the row whose first column starts with the typed character.
        digitar(d, QStringLiteral("3"));
        QCOMPARE(d->edtConsulta->text(), QStringLiteral("3"));
        QVERIFY(d->Timer1->isActive());
        // The pause is 1500 ms. The tests don't wait for it: they call Timer1Timer themselves,
        // which keeps them quick and the moment of the search exact.
        QCOMPARE(d->Timer1->interval(), 1500);
        // Still six rows, on the first one: a keystroke alone neither searches nor moves the
        // current row.
        QCOMPARE(d->zrqAuxiliar->RecordCount(), 6);
        QCOMPARE(d->zrqAuxiliar->RecNo(), 1);

        tecla(d, Qt::Key_Backspace);
        // The 3 is already gone, so the text becomes "anx" and, after the next Backspace, "an".
        digitar(d, QStringLiteral("anx"));
        tecla(d, Qt::Key_Backspace);
        QCOMPARE(d->edtConsulta->text(), QStringLiteral("an"));
        // A letter composed from a dead key (~ then a) is search text like a typed one.
        QInputMethodEvent composta;
        composta.setCommitString(QStringLiteral("ã"));
        // Composed text arrives as an input method event and not as a key press, so keyClicks
        // could not test this path.
        QCoreApplication::sendEvent(d->DBGrid1, &composta);
        QCOMPARE(d->edtConsulta->text(), QStringLiteral("anã"));
        tecla(d, Qt::Key_Backspace);
        QCOMPARE(d->edtConsulta->text(), QStringLiteral("an"));
        QVERIFY(d->Timer1->isActive());
        QCOMPARE(d->zrqAuxiliar->RecordCount(), 6);
        // Does what the tick would do: stops the timer and runs the search for the text as it
        // stands.
        d->Timer1Timer();
        QVERIFY(!d->Timer1->isActive());
        // "an" is in the names of rows 1, 2, 3 and 6. João da Silva and Zé 50% Ltda do not have
        // it, nor do their cities.
        QCOMPARE(ids(d->zrqAuxiliar), (QList<int>{1, 2, 3, 6}));

        // Tab and Enter are not search text.
        tecla(d, Qt::Key_Tab);
        QCOMPARE(d->edtConsulta->text(), QStringLiteral("an"));

        // Backspace on an empty text leaves it empty and still searches after the pause.
        for (int i = 0; i < 3; ++i)
            tecla(d, Qt::Key_Backspace);
        // Three presses on two letters: "an", "a", empty, and the third finds nothing to remove.
        QCOMPARE(d->edtConsulta->text(), QString());
        // The press that removed nothing counts as typing too, so the pause is running and a
        // search follows.
        QVERIFY(d->Timer1->isActive());
        d->Timer1Timer();
        QCOMPARE(d->zrqAuxiliar->RecordCount(), 6);

        ModalDriver::Key(d, Qt::Key_Escape);
    });
    QCOMPARE(resultado, int(mrCancel));
}

void TestLookup::digitacaoComFiltroBloqueado()
{
    auto d = novaLista(sqlItens);
    // True bars the text: "ana" stays as the caller gave it, and the list keeps its three rows
    // whatever is typed.
    d->SetFiltro(QStringLiteral("ana"), true);
    QCOMPARE(d->zrqAuxiliar->RecordCount(), 3);
    const int resultado = mostrar(d.get(), [](TlstAuxiliar* d) {
        digitar(d, QStringLiteral("x"));
        tecla(d, Qt::Key_Backspace);
        QCOMPARE(d->edtConsulta->text(), QStringLiteral("ana"));
        // Refused keys must not start the pause either, since a running timer would stop the Enter
        // below from closing the dialog.
        QVERIFY(!d->Timer1->isActive());
        QCOMPARE(d->zrqAuxiliar->RecordCount(), 3);
        tecla(d, Qt::Key_Return);
    });
    QCOMPARE(resultado, int(mrOk));
}

void TestLookup::enterComTextoNaoPesquisado_data()
{
    QTest::addColumn<QString>("texto");
    QTest::addColumn<bool>("fecha");
    QTest::addColumn<int>("escolhido");

    // Sorted by name, descending: "Maria Ana Lima" leads the rows that hold "ana".
    QTest::newRow("resultado com linhas") << "ana" << true << 2;
    // The last value is a placeholder; no id is compared when the dialog stays open.
    QTest::newRow("resultado vazio") << "xyzzy" << false << 0;
}

void TestLookup::enterComTextoNaoPesquisado()
{
    QFETCH(QString, texto);
    QFETCH(bool, fecha);
    QFETCH(int, escolhido);

    auto d = novaLista(sqlItens);
    bool aberto = false;
    const int resultado = mostrar(d.get(), [&](TlstAuxiliar* d) {
        // A first click on a title sorts descending. The Down that follows leaves the first row,
        // so ending on record 1 shows that the search went back to the top.
        clicarTitulo(d, QStringLiteral("Razão Social"));
        tecla(d, Qt::Key_Down);
        digitar(d, texto);
        // Enter comes before the pause is over, so it runs the waiting search itself and then asks
        // to close. With "ana" sorted by name descending the rows are 2, 1, 3, and row 2 is
        // chosen. With "xyzzy" there is no row to choose and the dialog stays.
        tecla(d, Qt::Key_Return);
        // Noted while the dialog is on screen, because after ShowModal it is closed in either
        // case.
        aberto = ModalDriver::IsOpen(d);
        QVERIFY(!d->Timer1->isActive());
        if (aberto)
            ModalDriver::Key(d, Qt::Key_Escape);
    });
    QCOMPARE(aberto, !fecha);
    if (fecha) {
        QCOMPARE(resultado, int(mrOk));
        QCOMPARE(d->zrqAuxiliar->RecNo(), 1);
        QCOMPARE(idAtual(d.get()), escolhido);
    } else {
        QCOMPARE(resultado, int(mrCancel));
        QCOMPARE(d->zrqAuxiliar->RecordCount(), 0);
    }
}

void TestLookup::pedidoDeFechamento_data()
{
    QTest::addColumn<QString>("modo");
    QTest::addColumn<bool>("timerAtivo");
    QTest::addColumn<bool>("vazio");
    QTest::addColumn<bool>("fecha");
    QTest::addColumn<int>("resultado");

    // Seven ways to close, each with the timer stopped or running and the list filled or empty,
    // make 28 rows.
    const struct
    {
        const char* modo;
        int resultado;
    } modos[] = {{"Ok", mrOk},          {"Enter", mrOk},    {"duplo clique", mrOk},
                 {"Cancelar", mrCancel}, {"Esc", mrCancel}, {"caixa de fechar", mrCancel},
                 {"Enter na caixa Armazenar Consulta", mrOk}};
    for (const auto& m : modos) {
        for (bool timerAtivo : {false, true}) {
            for (bool vazio : {false, true}) {
                // Only a stopped timer lets the dialog close, and OK needs a row to choose.
                const bool fecha = !timerAtivo && (m.resultado == mrCancel || !vazio);
                // The last value is 0 when the dialog is to stay open; the test compares the
                // result only when it closes.
                QTest::addRow("%s, timer %s, %s", m.modo, timerAtivo ? "ativo" : "parado",
                              vazio ? "resultado vazio" : "com linhas")
                    << QString::fromLatin1(m.modo) << timerAtivo << vazio << fecha << (fecha ? m.resultado : 0);
            }
        }
    }
}

void TestLookup::pedidoDeFechamento()
{
    QFETCH(QString, modo);
    QFETCH(bool, timerAtivo);
    QFETCH(bool, vazio);
    QFETCH(bool, fecha);
    QFETCH(int, resultado);

    auto d = novaLista(sqlItens);
    if (vazio)
        d->SetFiltro(QStringLiteral("xyzzy"), false);
    bool aberto = false;
    const int obtido = mostrar(d.get(), [&](TlstAuxiliar* d) {
        if (timerAtivo) {
            // A key typed and taken back: the text equals the last search, the pause is running.
            digitar(d, QStringLiteral("q"));
            // On the empty list the text goes from "xyzzy" to "xyzzyq" and back, so the search is
            // unchanged and only the running timer can hold the dialog open.
            tecla(d, Qt::Key_Backspace);
            QVERIFY(d->Timer1->isActive());
        }
        if (modo == QLatin1String("Ok"))
            ModalDriver::Click(d->BtnOk);
        else if (modo == QLatin1String("Enter"))
            tecla(d, Qt::Key_Return);
        else if (modo.startsWith(QLatin1String("Enter na caixa"))) {
            // The box does not take Enter for itself: the dialog presses OK.
            d->cbConsulta->setFocus();
            // The key below is meant for the box, so the test waits until the focus is really
            // there.
            QTRY_VERIFY(d->cbConsulta->hasFocus());
            QTest::keyClick(d->cbConsulta, Qt::Key_Return);
            // The box stays unticked: Enter passed through it without changing it.
            QVERIFY(!d->cbConsulta->isChecked());
        }
        else if (modo == QLatin1String("duplo clique"))
            QTest::mouseDClick(d->DBGrid1->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 5));
        else if (modo == QLatin1String("Cancelar"))
            ModalDriver::Click(d->BtnCancel);
        else if (modo == QLatin1String("Esc"))
            ModalDriver::Key(d, Qt::Key_Escape);
        else
            d->close();
        aberto = ModalDriver::IsOpen(d);
        if (aberto) {
            // A refused request must leave no result behind, or it would count as a decision the
            // operator did not make.
            QCOMPARE(d->ModalResult(), int(mrNone));
            // A running timer would refuse Cancel too, and the modal loop would not end.
            d->Timer1->stop();
            ModalDriver::Click(d->BtnCancel);
        }
    });
    QCOMPARE(aberto, !fecha);
    if (fecha)
        QCOMPARE(obtido, resultado);
}

// Walks through title clicks in one dialog, as each depends on the sort left by the one before: a
// new column starts descending and a second click on it turns the order round.
void TestLookup::ordenacaoPorTitulo()
{
    auto d = novaLista(sqlItens);
    const int resultado = mostrar(d.get(), [](TlstAuxiliar* d) {
        TZQuery* q = d->zrqAuxiliar;
        tecla(d, Qt::Key_Down);
        QCOMPARE(q->RecNo(), 2);

        // The first click sorts descending, in memory, and goes to the first row.
        clicarTitulo(d, QStringLiteral("Razão Social"));
        // The sort field is held in single quotes, and the kept state stores it in that same form.
        QCOMPARE(q->SortedFields(), QStringLiteral("'Razão Social'"));
        QCOMPARE(q->SortType(), stDescending);
        // Zé, Maria, João, Bianca, Ana Maria, Ana Clara: descending by name. The walk in ids puts
        // the current row back, so the record number checked next is still the one the click left.
        QCOMPARE(ids(q), (QList<int>{5, 2, 4, 6, 1, 3}));
        QCOMPARE(q->RecNo(), 1);
        QCOMPARE(Consulta->Campo(), QStringLiteral("'Razão Social'"));
        QCOMPARE(Consulta->Ordem(), stDescending);

        clicarTitulo(d, QStringLiteral("Razão Social"));
        QCOMPARE(q->SortType(), stAscending);
        // The exact reverse of the list above, as no two names are equal.
        QCOMPARE(ids(q), (QList<int>{3, 1, 6, 4, 2, 5}));
        QCOMPARE(Consulta->Ordem(), stAscending);

        // Another column starts again descending.
        clicarTitulo(d, QStringLiteral("Cidade/UF"));
        QCOMPARE(q->SortedFields(), QStringLiteral("'Cidade/UF'"));
        QCOMPARE(q->SortType(), stDescending);
        // Sobral is the last city in the alphabet, so it leads the descending order.
        QCOMPARE(q->FieldByName(QStringLiteral("Cidade/UF")).AsString(), QStringLiteral("Sobral"));

        // The sort holds through a search, which starts on the first row of the sorted result.
        tecla(d, Qt::Key_Down);
        digitar(d, QStringLiteral("ana"));
        d->Timer1Timer();
        QCOMPARE(q->RecordCount(), 3);
        QCOMPARE(q->RecNo(), 1);
        QCOMPARE(q->FieldByName(QStringLiteral("Cidade/UF")).AsString(), QStringLiteral("Recife"));
        // The rows with "ana" are 1 and 3 from Recife and 2 from Curitiba. Rows 1 and 3 tie on the
        // city, so only the last place is compared.
        QCOMPARE(ids(q).last(), 2);

        // Without the focus on the grid a title click changes nothing.
        d->cbConsulta->setFocus();
        QCOMPARE(ModalDriver::FocusName(d), QStringLiteral("cbConsulta"));
        // The handler is called directly because the point is what it does while the focus is
        // elsewhere.
        d->DBGrid1TitleClick(q->FindField(QStringLiteral("Id. Item")));
        QCOMPARE(q->SortedFields(), QStringLiteral("'Cidade/UF'"));
        QCOMPARE(Consulta->Campo(), QStringLiteral("'Cidade/UF'"));

        ModalDriver::Key(d, Qt::Key_Escape);
    });
    QCOMPARE(resultado, int(mrCancel));
}

void TestLookup::setasRolamColunas()
{
    auto d = novaLista(sqlClientes, QStringLiteral("Lista Auxiliar de Clientes"));
    const int resultado = mostrar(d.get(), [](TlstAuxiliar* d) {
        QScrollBar* barra = d->DBGrid1->horizontalScrollBar();
        // With no room to scroll, the checks below could not tell a working arrow key from a dead
        // one. The customer SELECT is used here for its six columns.
        QVERIFY2(barra->maximum() > 0, "the columns must not all fit");
        const QModelIndex antes = d->DBGrid1->currentIndex();

        tecla(d, Qt::Key_Right);
        QCoreApplication::processEvents();
        // One press moves the view by one single step of the scroll bar, so the expected values
        // follow the bar's own setting and not a fixed pixel count.
        QCOMPARE(barra->value(), barra->singleStep());
        tecla(d, Qt::Key_Right);
        QCoreApplication::processEvents();
        QCOMPARE(barra->value(), 2 * barra->singleStep());
        tecla(d, Qt::Key_Left);
        QCoreApplication::processEvents();
        QCOMPARE(barra->value(), barra->singleStep());
        // The keys scroll the view; they do not move the current cell.
        QCOMPARE(d->DBGrid1->currentIndex(), antes);
        QCOMPARE(d->zrqAuxiliar->RecNo(), 1);

        ModalDriver::Key(d, Qt::Key_Escape);
    });
    QCOMPARE(resultado, int(mrCancel));
}

void TestLookup::camposOcultosELargurasSobrevivemABusca()
{
    // Left closed so that the column can be named as hidden before the query opens; the opening
    // then applies it.
    auto d = novaLista(sqlItens, tituloItens, false);
    d->SetOcultarCampo(QStringLiteral("Cidade/UF"));
    d->zrqAuxiliar->ParamByName(QStringLiteral("Filtro")).SetValue(QStringLiteral("%%"));
    d->zrqAuxiliar->Open();
    QVERIFY(!d->zrqAuxiliar->FieldByName(QStringLiteral("Cidade/UF")).Visible());
    // A width changed after the opening, as a caller may do. The searches open the query again,
    // and the width must come through.
    d->zrqAuxiliar->FieldByName(QStringLiteral("Razão Social")).SetDisplayWidth(7);
    const int larguraId = d->zrqAuxiliar->FieldByName(QStringLiteral("Id. Item")).DisplayWidth();

    const int resultado = mostrar(d.get(), [&](TlstAuxiliar* d) {
        // The second text adds to the first: the searches are "ana" with three rows and "anax"
        // with none, so the columns are checked on an empty result too.
        for (const QString& texto : {QStringLiteral("ana"), QStringLiteral("x")}) {
            digitar(d, texto);
            d->Timer1Timer();
            TZQuery* q = d->zrqAuxiliar;
            QVERIFY(!q->FieldByName(QStringLiteral("Cidade/UF")).Visible());
            // Three columns in the SELECT less the hidden one.
            QCOMPARE(d->DBGrid1->ColumnCount(), 2);
            QCOMPARE(q->FieldByName(QStringLiteral("Razão Social")).DisplayWidth(), 7);
            QCOMPARE(q->FieldByName(QStringLiteral("Id. Item")).DisplayWidth(), larguraId);
        }
        ModalDriver::Key(d, Qt::Key_Escape);
    });
    QCOMPARE(resultado, int(mrCancel));
}

// Shows three dialogs in turn. Each lives in its own block, so it is destroyed before the next one
// is built and what carries over must come from the owner form.
void TestLookup::estadoMantidoEntreDialogos()
{
    int escolhido = 0;
    {
        auto d = novaLista(sqlItens);
        const int resultado = mostrar(d.get(), [&](TlstAuxiliar* d) {
            QVERIFY(!d->cbConsulta->isChecked());
            // "a" is in all six rows, so the search drops none and the position depends on the
            // sort alone: 5, 2, 4, and two Downs reach item 4.
            digitar(d, QStringLiteral("a"));
            d->Timer1Timer();
            clicarTitulo(d, QStringLiteral("Razão Social"));
            tecla(d, Qt::Key_Down);
            tecla(d, Qt::Key_Down);
            escolhido = idAtual(d);
            ModalDriver::Click(d->cbConsulta);
            QVERIFY(d->cbConsulta->isChecked());
            // The click on the box may have taken the focus; Enter is to be pressed on the grid.
            d->DBGrid1->setFocus();
            tecla(d, Qt::Key_Return);
        });
        QCOMPARE(resultado, int(mrOk));
        QCOMPARE(idAtual(d.get()), escolhido);
    }
    QCOMPARE(escolhido, 4); // the third row of the rows holding "a", by name descending
    // The state is a direct child of the owner, and its name keeps the case of the title; only the
    // settings key is in upper case.
    QVERIFY(m_form1->findChild<TConsulta*>(QStringLiteral("Form1__Lista_de_Itens"), Qt::FindDirectChildrenOnly));

    // The next dialog with the same owner and caption starts where the last one ended.
    {
        auto d = novaLista(sqlItens);
        // The query was opened with the open pattern by novaLista, so the text, sort and row
        // checked here come from the kept state.
        const int resultado = mostrar(d.get(), [&](TlstAuxiliar* d) {
            QVERIFY(d->cbConsulta->isChecked());
            QCOMPARE(d->edtConsulta->text(), QStringLiteral("a"));
            QCOMPARE(d->zrqAuxiliar->SortedFields(), QStringLiteral("'Razão Social'"));
            QCOMPARE(d->zrqAuxiliar->SortType(), stDescending);
            QCOMPARE(idAtual(d), escolhido);
            QCOMPARE(d->zrqAuxiliar->RecNo(), 3);
            // Unticked, the state goes with this dialog.
            ModalDriver::Click(d->cbConsulta);
            ModalDriver::Key(d, Qt::Key_Escape);
        });
        QCOMPARE(resultado, int(mrCancel));
    }
    // Unticking removes the state when the dialog ends, and the global pointer is cleared along
    // with it.
    QVERIFY(!m_form1->findChild<TConsulta*>());
    QVERIFY(!Consulta);

    {
        auto d = novaLista(sqlItens);
        const int resultado = mostrar(d.get(), [&](TlstAuxiliar* d) {
            QVERIFY(!d->cbConsulta->isChecked());
            QCOMPARE(d->edtConsulta->text(), QString());
            // No trace of the old sort: the rows are back in the order of the SELECT and the first
            // one is current.
            QCOMPARE(d->zrqAuxiliar->SortedFields(), QString());
            QCOMPARE(d->zrqAuxiliar->RecNo(), 1);
            QCOMPARE(idAtual(d), 1);
            ModalDriver::Key(d, Qt::Key_Escape);
        });
        QCOMPARE(resultado, int(mrCancel));
    }
}

void TestLookup::estadoNaoRestauradoQuandoConfiguracaoDesmarcada()
{
    {
        auto d = novaLista(sqlItens);
        mostrar(d.get(), [&](TlstAuxiliar* d) {
            digitar(d, QStringLiteral("ana"));
            d->Timer1Timer();
            ModalDriver::Click(d->cbConsulta);
            ModalDriver::Key(d, Qt::Key_Escape);
        });
    }
    // The state has to be there at this point, or the checks on the second dialog would pass for
    // the wrong reason.
    QVERIFY(m_form1->findChild<TConsulta*>());
    // Another session turns the setting off: the kept state is not used, and is dropped.
    TestDb::exec(QStringLiteral("UPDATE configuracoes SET valor = '0' WHERE chave = '%1'").arg(chaveItens));
    {
        auto d = novaLista(sqlItens);
        mostrar(d.get(), [&](TlstAuxiliar* d) {
            QVERIFY(!d->cbConsulta->isChecked());
            QCOMPARE(d->edtConsulta->text(), QString());
            // Six rows, not the three of "ana": the kept search was not applied.
            QCOMPARE(d->zrqAuxiliar->RecordCount(), 6);
            ModalDriver::Key(d, Qt::Key_Escape);
        });
    }
    QVERIFY(!m_form1->findChild<TConsulta*>());
    // Dropping the state must not turn the setting on again.
    QVERIFY(!VarEqualsTrue(valorConfiguracao(chaveItens)));
}

void TestLookup::caixaGravaConfiguracao()
{
    const QString chave = QStringLiteral("FORM1__LISTA_AUXILIAR_DE_CLIENTES");
    // A key that has never been ticked has no row at all.
    QVERIFY(valorConfiguracao(chave).isNull());
    {
        auto d = novaLista(sqlClientes, QStringLiteral("Lista Auxiliar de Clientes"));
        mostrar(d.get(), [&](TlstAuxiliar* d) {
            // Each change is committed at once: another session sees it while the dialog is open.
            ModalDriver::Click(d->cbConsulta);
            QVERIFY(VarEqualsTrue(valorConfiguracao(chave)));
            ModalDriver::Click(d->cbConsulta);
            const QVariant desmarcado = valorConfiguracao(chave);
            // Unticking stores a false value and does not delete the row.
            QVERIFY(!desmarcado.isNull());
            QVERIFY(!VarEqualsTrue(desmarcado));
            ModalDriver::Click(d->cbConsulta);
            QVERIFY(VarEqualsTrue(valorConfiguracao(chave)));
            ModalDriver::Key(d, Qt::Key_Escape);
        });
    }
    // Three changes and still one row: the later ones update it instead of adding another.
    QCOMPARE(TestDb::scalar(QStringLiteral("SELECT COUNT(*) FROM configuracoes")).toInt(), 1);

    // Restoring the kept state writes true once more.
    TestDb::exec(QStringLiteral("UPDATE configuracoes SET valor = 'verdadeiro'"));
    {
        auto d = novaLista(sqlClientes, QStringLiteral("Lista Auxiliar de Clientes"));
        mostrar(d.get(), [&](TlstAuxiliar* d) {
            // This wording also counts as true, so the state is restored.
            QVERIFY(d->cbConsulta->isChecked());
            const QVariant regravado = valorConfiguracao(chave);
            // The dialog writes true in its own form, so the text put in above being gone proves
            // that the restoring wrote again.
            QVERIFY(regravado.toString() != QLatin1String("verdadeiro"));
            QVERIFY(VarEqualsTrue(regravado));
            ModalDriver::Key(d, Qt::Key_Escape);
        });
    }
    QCOMPARE(TestDb::scalar(QStringLiteral("SELECT COUNT(*) FROM configuracoes")).toInt(), 1);
}

void TestLookup::posicaoPerdidaFicaNaPrimeiraLinha_data()
{
    QTest::addColumn<QString>("mudanca");
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("recNo");

    QTest::newRow("linha apagada") << "DELETE FROM itens WHERE id = 4" << 6 << 1;
    // Neither the new name nor the new city has an "a", so the row still exists but the kept
    // search no longer finds it.
    QTest::newRow("linha fora da busca") << "UPDATE itens SET nome = 'Jo', cidade = 'Rio' WHERE id = 4" << 6 << 1;
    // Still held: the query finds a changed row again by its primary key.
    QTest::newRow("linha alterada") << "UPDATE itens SET cidade = 'Olinda' WHERE id = 4" << 4 << 3;
}

void TestLookup::posicaoPerdidaFicaNaPrimeiraLinha()
{
    QFETCH(QString, mudanca);
    QFETCH(int, id);
    QFETCH(int, recNo);
    {
        auto d = novaLista(sqlItens);
        mostrar(d.get(), [&](TlstAuxiliar* d) {
            // The box is ticked first and the focus returned to the grid, as the keys that follow
            // are sent there.
            ModalDriver::Click(d->cbConsulta);
            d->DBGrid1->setFocus();
            digitar(d, QStringLiteral("a"));
            d->Timer1Timer();
            // Descending by id the list starts 6, 5, 4, so two Downs reach item 4, the row each
            // change is aimed at.
            clicarTitulo(d, QStringLiteral("Id. Item"));
            tecla(d, Qt::Key_Down);
            tecla(d, Qt::Key_Down);
            QCOMPARE(idAtual(d), 4);
            tecla(d, Qt::Key_Return);
        });
    }
    TestDb::exec(mudanca);

    // A lost row leaves the list on its first row, with the rest of the state applied.
    int escolhido = 0;
    {
        auto d = novaLista(sqlItens);
        const int resultado = mostrar(d.get(), [&](TlstAuxiliar* d) {
            QVERIFY(d->cbConsulta->isChecked());
            QCOMPARE(d->edtConsulta->text(), QStringLiteral("a"));
            QCOMPARE(d->zrqAuxiliar->SortedFields(), QStringLiteral("'Id. Item'"));
            QCOMPARE(d->zrqAuxiliar->SortType(), stDescending);
            QCOMPARE(idAtual(d), id);
            QCOMPARE(d->zrqAuxiliar->RecNo(), recNo);
            // Moves away from the restored row so that a new position is kept. After the row was
            // lost this goes from 6 to 5; after it was only altered, from 4 to 3.
            tecla(d, Qt::Key_Down);
            escolhido = idAtual(d);
            tecla(d, Qt::Key_Return);
        });
        QCOMPARE(resultado, int(mrOk));
    }
    // And the lookup keeps working: the position kept since is restored as usual.
    {
        auto d = novaLista(sqlItens);
        const int resultado = mostrar(d.get(), [&](TlstAuxiliar* d) {
            QCOMPARE(idAtual(d), escolhido);
            // One below the row restored before: record 2 when it was lost, record 4 when it was
            // found.
            QCOMPARE(d->zrqAuxiliar->RecNo(), recNo + 1);
            ModalDriver::Key(d, Qt::Key_Escape);
        });
        QCOMPARE(resultado, int(mrCancel));
    }
}

void TestLookup::ordenacaoAusenteEIgnorada()
{
    {
        auto d = novaLista(sqlItensModulos);
        mostrar(d.get(), [&](TlstAuxiliar* d) {
            ModalDriver::Click(d->cbConsulta);
            d->DBGrid1->setFocus();
            digitar(d, QStringLiteral("a"));
            d->Timer1Timer();
            clicarTitulo(d, QStringLiteral("Módulos"));
            // By module descending PDV (6) and NFE (4) come first. FIN and EST are held by two
            // items each, so the places after them are ties and are not compared.
            QCOMPARE(ids(d->zrqAuxiliar).mid(0, 2), (QList<int>{6, 4}));
            ModalDriver::Key(d, Qt::Key_Escape);
        });
    }
    // The other SELECT lacks the column: its rows keep their order, the rest of the state applies
    // (the kept row is found again by its key, in its place of the unsorted list).
    {
        auto d = novaLista(sqlItens);
        const int resultado = mostrar(d.get(), [&](TlstAuxiliar* d) {
            QVERIFY(d->cbConsulta->isChecked());
            QCOMPARE(d->edtConsulta->text(), QStringLiteral("a"));
            QCOMPARE(d->zrqAuxiliar->SortedFields(), QString());
            QCOMPARE(ids(d->zrqAuxiliar), (QList<int>{1, 2, 3, 4, 5, 6}));
            // The first dialog ended on its top row, item 6, which is the sixth row of this list
            // in id order.
            QCOMPARE(idAtual(d), 6);
            QCOMPARE(d->zrqAuxiliar->RecNo(), 6);
            tecla(d, Qt::Key_Return);
        });
        QCOMPARE(resultado, int(mrOk));
        QCOMPARE(idAtual(d.get()), 6);
    }
    // Ignored, not forgotten: the list that has the column sorts by it again.
    {
        auto d = novaLista(sqlItensModulos);
        mostrar(d.get(), [&](TlstAuxiliar* d) {
            // The dialog in between could not sort by this column, and it did not overwrite the
            // kept sort with an empty one.
            QCOMPARE(d->zrqAuxiliar->SortedFields(), QStringLiteral("'Módulos'"));
            QCOMPARE(d->zrqAuxiliar->SortType(), stDescending);
            QCOMPARE(ids(d->zrqAuxiliar).mid(0, 2), (QList<int>{6, 4}));
            ModalDriver::Key(d, Qt::Key_Escape);
        });
    }
}

// The state object's name is made from the owner's name and the title, and must be a valid
// component name: letters, digits and underscores pass here, other signs raise an error.
void TestLookup::nomeDaConsulta_data()
{
    QTest::addColumn<QString>("titulo");
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QString>("erro");

    QTest::newRow("pickers") << "Lista Auxiliar de Clientes" << "Form1__Lista_Auxiliar_de_Clientes" << "";
    QTest::newRow("acentos") << "Ações do Mês" << "Form1__Acoes_do_Mes" << "";
    QTest::newRow("parênteses")
        << "Clientes (todos)" << ""
        << "'Form1__Clientes_(todos)' não é um nome de componente válido.";
    QTest::newRow("hífen") << "Lista - Itens" << "" << "'Form1__Lista_-_Itens' não é um nome de componente válido.";
    // The blank in the expected name shows the order of the steps: blanks become underscores
    // first, and only then does the º become a blank, which nothing replaces any more.
    QTest::newRow("símbolo vira branco") << "Nº_5" << "" << "'Form1__N _5' não é um nome de componente válido.";
}

void TestLookup::nomeDaConsulta()
{
    QFETCH(QString, titulo);
    QFETCH(QString, nome);
    QFETCH(QString, erro);

    if (erro.isEmpty()) {
        auto d = novaLista(sqlItens, titulo);
        const int resultado = mostrar(d.get(), [](TlstAuxiliar* d) {
            ModalDriver::Click(d->cbConsulta);
            ModalDriver::Key(d, Qt::Key_Escape);
        });
        QCOMPARE(resultado, int(mrCancel));
        QVERIFY(m_form1->findChild<TConsulta*>(nome, Qt::FindDirectChildrenOnly));
        // The settings key is the component name in upper case.
        QVERIFY(VarEqualsTrue(valorConfiguracao(nome.toUpper())));
        return;
    }
    // A second attempt fails the same way: nothing is left half-made.
    for (int vez = 0; vez < 2; ++vez) {
        auto d = novaLista(sqlItens, titulo);
        QString mensagem;
        try {
            // Called without mostrar, as the exception is raised before the dialog appears and
            // there is nothing for a driver to act on. Had nothing been thrown, the empty message
            // would fail the comparison.
            d->ShowModal();
        } catch (const EComponentError& e) {
            mensagem = e.message();
        }
        QCOMPARE(mensagem, erro);
        QVERIFY(!d->isVisible());
        // The refused name must not leave an object under the owner, which the second round might
        // otherwise find.
        QVERIFY(!m_form1->findChild<TConsulta*>());
    }
}

void TestLookup::buscaComFalha()
{
    auto d = novaLista(sqlItens);
    const int resultado = mostrar(d.get(), [&](TlstAuxiliar* d) {
        // Typed but not searched, so the first search for this text is the one that meets the
        // missing table.
        digitar(d, QStringLiteral("ana"));
        // The table goes away under the open list (our transaction must not hold it).
        m_conexao->Rollback();
        TestDb::exec(QStringLiteral("RENAME TABLE itens TO itens_fora"));
        Guarded([d] { d->Timer1Timer(); }); // the tick, as the timer runs it
        QCOMPARE(m_erros.size(), 1);
        QVERIFY2(m_erros.first().contains(QLatin1String("itens")), qPrintable(m_erros.first()));
        QVERIFY(!d->zrqAuxiliar->Active());
        QVERIFY(!d->Timer1->isActive());
        // A search that failed is not taken into the state; the text kept is still the one from
        // before.
        QCOMPARE(Consulta->Texto(), QString());

        // Enter does not retry the same text; the close request reports the closed list and is refused.
        tecla(d, Qt::Key_Return);
        QVERIFY(ModalDriver::IsOpen(d));
        // Two messages: the failed search and the refused close. A retried search would have met
        // the missing table again.
        QCOMPARE(m_erros.size(), 2);

        // A title click that fails names its handler.
        TFieldDef def;
        def.fieldName = QStringLiteral("Id. Item");
        // The closed query has no fields to offer, so one is built by hand for the title click.
        TField campo(d->zrqAuxiliar, def, 0);
        // A title click without the focus on the grid does nothing, and so could not fail.
        d->DBGrid1->setFocus();
        QString mensagem;
        try {
            d->DBGrid1TitleClick(&campo);
        } catch (const Exception& e) {
            mensagem = e.message();
        }
        QVERIFY2(mensagem.startsWith(QLatin1String("TlstAuxiliar.DBGrid1TitleClick\r")), qPrintable(mensagem));
        // Something must follow the handler's name and the carriage return: the reason of the
        // failure is passed on and not replaced.
        QVERIFY(mensagem.size() > int(qstrlen("TlstAuxiliar.DBGrid1TitleClick\r")));

        ModalDriver::Key(d, Qt::Key_Escape);
    });
    QCOMPARE(resultado, int(mrCancel));
    // These errors were expected, and cleanup fails a test that leaves any.
    m_erros.clear();
}

void TestLookup::memoMostradoGuardaSuasTeclas()
{
    auto d = novaLista(sqlItens);
    d->DBMemo->SetDataField(QStringLiteral("Razão Social"));
    d->DBMemo->show();
    // A fixed size makes the positions below exact.
    d->resize(800, 500);
    const int resultado = mostrar(d.get(), [](TlstAuxiliar* d) {
        // Bottom up: the panel, the search text, the memo; the grid takes the rest.
        QCOMPARE(d->Panel1->geometry(), QRect(0, 455, 800, 45));
        QCOMPARE(d->edtConsulta->geometry(), QRect(0, 431, 800, 24));
        // The heights add up from the bottom: 500 - 45 = 455 for the panel, 455 - 24 = 431 for the
        // text, 431 - 89 = 342 for the memo, and the grid gets the 342 pixels left.
        QCOMPARE(d->DBMemo->geometry(), QRect(0, 342, 800, 89));
        QCOMPARE(d->DBGrid1->geometry(), QRect(0, 0, 800, 342));
        // The buttons keep their distance to the right edge.
        QCOMPARE(d->BtnOk->geometry(), QRect(605, 8, 90, 29));
        // 700 + 90 = 790, so the button ends 10 pixels from the right edge of the 800 wide dialog.
        QCOMPARE(d->BtnCancel->geometry(), QRect(700, 8, 90, 29));

        tecla(d, Qt::Key_Down);
        QCOMPARE(d->DBMemo->toPlainText(), QStringLiteral("Maria Ana Lima"));

        // The memo keeps Enter and Esc to itself.
        d->DBMemo->setFocus();
        ModalDriver::Key(d, Qt::Key_Escape);
        ModalDriver::Key(d, Qt::Key_Return);
        // Had either key reached the dialog, it would have closed. On the grid the same Esc closes
        // it.
        QVERIFY(ModalDriver::IsOpen(d));
        d->DBGrid1->setFocus();
        ModalDriver::Key(d, Qt::Key_Escape);
    });
    QCOMPARE(resultado, int(mrCancel));
}

void TestLookup::classificacaoColoreLinhas()
{
    // Item 2 is classified and written in red (0x0000FF in the Windows encoding); the others are not.
    auto d = novaLista("SELECT id AS `Id. Item`, nome AS `Razão Social`,\n"
                       "       CASE WHEN id = 2 THEN 7 ELSE 0 END AS idClassificacao, 255 AS corLetra\n"
                       "FROM itens WHERE nome LIKE :Filtro ORDER BY id");
    // The grid leaves the drawing of a cell to this handler, and the caller connects it to the
    // dialog's own routine. The lambda refers to the local d, which outlives the showing.
    d->DBGrid1->OnDrawColumnCell = [&d](TDBGrid* Sender, const QRect& Rect, int DataCol, TField* Column,
                                        TGridDrawState State) {
        d->ListaClassificacao(Sender, Rect, DataCol, Column, State);
    };
    const int resultado = mostrar(d.get(), [](TlstAuxiliar* d) {
        const QImage imagem = d->DBGrid1->viewport()->grab().toImage();
        // Counts the red pixels in the name column of one row. Rows count from 0 here, so row 1 is
        // item 2.
        auto vermelhos = [&](int linha) {
            const QRect celula = d->DBGrid1->CellRect(linha, 1);
            int n = 0;
            for (int y = celula.top(); y <= celula.bottom(); ++y) {
                for (int x = celula.left(); x <= celula.right(); ++x) {
                    const QColor c = imagem.pixelColor(x, y);
                    // The condition adds 0 or 1. Limits are used instead of pure red because
                    // smoothed letters blend into the background.
                    n += c.red() > 180 && c.green() < 90 && c.blue() < 90;
                }
            }
            return n;
        };
        QVERIFY(vermelhos(1) > 0);
        // The rows on either side have the same letter colour in the data, so they stay free of
        // red only because their classification is 0.
        QCOMPARE(vermelhos(0), 0);
        QCOMPARE(vermelhos(2), 0);
        ModalDriver::Key(d, Qt::Key_Escape);
    });
    QCOMPARE(resultado, int(mrCancel));
}

void TestLookup::leituraUnica_data()
{
    QTest::addColumn<QString>("filtroDoChamador");
    QTest::addColumn<int>("selects");

    QTest::newRow("a busca do chamador é a da lista: lida uma vez") << "%%" << 1;
    // The caller's pattern finds three rows, but the dialog's own text is empty. The list is
    // searched again and all six are shown.
    QTest::newRow("outra busca do chamador: a lista busca de novo") << "%ana%" << 2;
}

void TestLookup::leituraUnica()
{
    QFETCH(QString, filtroDoChamador);
    QFETCH(int, selects);

    auto d = novaLista(sqlItens, tituloItens, false);
    // The count belongs to the session, so the session must exist before the starting value is
    // taken.
    m_conexao->Connect();
    const int antes = selectsDaSessao();
    d->zrqAuxiliar->ParamByName(QStringLiteral("Filtro")).SetValue(filtroDoChamador);
    d->zrqAuxiliar->Open();
    // Named after the caller's opening: hidden only if the showing runs the after-open handling.
    d->SetOcultarCampo(QStringLiteral("Cidade/UF"));
    d->zrqAuxiliar->FieldByName(QStringLiteral("Razão Social")).SetDisplayWidth(7);
    const int resultado = mostrar(d.get(), [&](TlstAuxiliar* d) {
        // Checked first and as a difference. With no kept state the showing adds no SELECT of its
        // own, so 1 means that the caller's result was used as it was.
        QCOMPARE(selectsDaSessao() - antes, selects);
        QCOMPARE(d->zrqAuxiliar->ParamByName(QStringLiteral("Filtro")).Value.toString(), QStringLiteral("%%"));
        QCOMPARE(d->zrqAuxiliar->RecordCount(), 6);
        QCOMPARE(d->zrqAuxiliar->RecNo(), 1);
        QVERIFY(!d->zrqAuxiliar->FieldByName(QStringLiteral("Cidade/UF")).Visible());
        QCOMPARE(d->DBGrid1->ColumnCount(), 2);
        // The width was set on the caller's opening; it holds whether that result is kept or
        // replaced.
        QCOMPARE(d->zrqAuxiliar->FieldByName(QStringLiteral("Razão Social")).DisplayWidth(), 7);
        ModalDriver::Key(d, Qt::Key_Escape);
    });
    QCOMPARE(resultado, int(mrCancel));
}

// The caller's opening of a list long enough to stream is the list shown, still arriving, when the
// showing searches the same: also when a kept state is restored with that same search. Another
// search of the caller's is dropped and the kept one read.
void TestLookup::leituraUnicaDeListaLonga_data()
{
    QTest::addColumn<bool>("estadoGuardado");
    QTest::addColumn<QString>("filtroDoChamador");
    QTest::addColumn<int>("leituras");  // SELECTs of the list itself
    QTest::addColumn<bool>("chegando"); // rows still arriving when the dialog is on screen

    QTest::newRow("sem estado guardado: lida uma vez, ainda chegando") << false << "%%" << 1 << true;
    // Restoring runs other commands on the same connection, and these need the pending rows read
    // first. That is why the list has arrived in full here.
    QTest::newRow("estado guardado com a mesma busca: lida uma vez") << true << "%%" << 1 << false;
    // The kept empty search replaces the caller's, so the list is opened a second time. Rows still
    // pending show that nothing else ran on the connection since.
    QTest::newRow("estado guardado, outra busca do chamador: a guardada") << true << "%Item 1%" << 2 << true;
}

void TestLookup::leituraUnicaDeListaLonga()
{
    QFETCH(bool, estadoGuardado);
    QFETCH(QString, filtroDoChamador);
    QFETCH(int, leituras);
    QFETCH(bool, chegando);

    // A first dialog, ticked and closed with no search text, leaves a state whose pattern is "%%".
    if (estadoGuardado) {
        auto d = novaLista(sqlLonga, tituloLonga);
        mostrar(d.get(), [](TlstAuxiliar* d) {
            ModalDriver::Click(d->cbConsulta);
            ModalDriver::Key(d, Qt::Key_Escape);
        });
        QVERIFY(m_form1->findChild<TConsulta*>());
    }
    auto d = novaLista(sqlLonga, tituloLonga, false);
    m_conexao->Connect();
    const int antes = selectsDaSessao();
    d->zrqAuxiliar->ParamByName(QStringLiteral("Filtro")).SetValue(filtroDoChamador);
    d->zrqAuxiliar->Open();
    // The cases differ only while rows are pending, so a list that came at once would prove
    // nothing.
    QVERIFY2(d->zrqAuxiliar->RowsPending(), "the list must be long enough to stream");
    const int resultado = mostrar(d.get(), [&](TlstAuxiliar* d) {
        // Must be read before selectsDaSessao, whose own command on the connection would have the
        // rest of the rows read.
        QCOMPARE(d->zrqAuxiliar->RowsPending(), chegando);
        // With a kept state the configuration is read, and the box's restoring writes it back:
        // one SELECT each.
        QCOMPARE(selectsDaSessao() - antes, leituras + (estadoGuardado ? 2 : 0));
        QCOMPARE(d->zrqAuxiliar->ParamByName(QStringLiteral("Filtro")).Value.toString(), QStringLiteral("%%"));
        QCOMPARE(d->zrqAuxiliar->RecordCount(), linhasLonga);
        QCOMPARE(d->zrqAuxiliar->RecNo(), 1);
        QCOMPARE(d->cbConsulta->isChecked(), estadoGuardado);
        ModalDriver::Key(d, Qt::Key_Escape);
    });
    QCOMPARE(resultado, int(mrCancel));
}

void TestLookup::listaCresceEnquantoChega()
{
    auto d = novaLista(sqlLonga, tituloLonga);
    const int resultado = mostrar(d.get(), [](TlstAuxiliar* d) {
        TZQuery* q = d->zrqAuxiliar;
        QAbstractItemModel* modelo = d->DBGrid1->DataModel();
        QVERIFY2(q->RowsPending(), "the list must still be arriving");
        // Rows must be added by insertion. A model reset would clear the current row and the
        // selection each time more arrived.
        QSignalSpy reinicios(modelo, &QAbstractItemModel::modelReset);
        QSignalSpy inseridas(modelo, &QAbstractItemModel::rowsInserted);
        QScrollBar* barra = d->DBGrid1->verticalScrollBar();
        // Taken early, to show later that the scroll range grew with the list.
        const int maximoAntes = barra->maximum();
        tecla(d, Qt::Key_Down);
        tecla(d, Qt::Key_Down);
        QCOMPARE(q->RecNo(), 3);

        // The wait runs the event loop, which is what lets the rows come in. The minute is a limit
        // for slow machines; the list needs about a second.
        QTRY_VERIFY_WITH_TIMEOUT(!q->RowsPending(), 60000);
        QCOMPARE(modelo->rowCount(), linhasLonga);
        QCOMPARE(reinicios.count(), 0);
        QVERIFY(inseridas.count() > 0);
        QVERIFY(barra->maximum() > maximoAntes);
        // The operator's place in the list did not move while it grew.
        QCOMPARE(q->RecNo(), 3);
        // Model rows count from 0 and records from 1, so record 3 is row 2.
        QCOMPARE(d->DBGrid1->currentIndex().row(), 2);
        QVERIFY(d->DBGrid1->selectionModel()->isRowSelected(2, QModelIndex()));
        QCOMPARE(idAtual(d), 3);
        ModalDriver::Key(d, Qt::Key_Escape);
    });
    QCOMPARE(resultado, int(mrCancel));
}

void TestLookup::tudoLidoQuandoPreciso_data()
{
    QTest::addColumn<QString>("acao");
    QTest::addColumn<bool>("leTudo");

    QTest::newRow("Ctrl+End: a última linha") << "ctrl-end" << true;
    QTest::newRow("clique no título: ordenar") << "titulo" << true;
    QTest::newRow("Armazenar Consulta: outro comando na conexão") << "caixa" << true;
    // OK needs a row to choose, not the whole list, so it must not make the operator wait.
    QTest::newRow("OK: basta haver uma linha") << "ok" << false;
}

void TestLookup::tudoLidoQuandoPreciso()
{
    QFETCH(QString, acao);
    QFETCH(bool, leTudo);

    auto d = novaLista(sqlLonga, tituloLonga);
    const int resultado = mostrar(d.get(), [&](TlstAuxiliar* d) {
        TZQuery* q = d->zrqAuxiliar;
        QVERIFY2(q->RowsPending(), "the list must still be arriving");
        if (acao == QLatin1String("ctrl-end")) {
            QTest::keyClick(d->DBGrid1, Qt::Key_End, Qt::ControlModifier);
            // Record 200000 is model row 199999; neither can be reached before everything has been
            // read.
            QCOMPARE(q->RecNo(), linhasLonga);
            QCOMPARE(d->DBGrid1->currentIndex().row(), linhasLonga - 1);
        } else if (acao == QLatin1String("titulo")) {
            clicarTitulo(d, QStringLiteral("Id. Item"));
            // The first click sorts descending, and the highest id can lead the list only if the
            // last row was there to be sorted.
            QCOMPARE(idAtual(d), linhasLonga);
        } else if (acao == QLatin1String("caixa")) {
            ModalDriver::Click(d->cbConsulta);
            // The setting is written on the connection that is sending the list, so the rows have
            // to be taken in before that command can run.
            QVERIFY(VarEqualsTrue(valorConfiguracao(QStringLiteral("FORM1__LISTA_LONGA"))));
        } else {
            QCOMPARE(acao, QStringLiteral("ok"));
            ModalDriver::Click(d->BtnOk);
            // The dialog is closed now and the checks below are for one that is still open. This
            // case is checked after ShowModal.
            return;
        }
        // No waiting here: the action itself must have read the rows by the time it returns.
        QCOMPARE(q->RowsPending(), !leTudo);
        QCOMPARE(q->FetchedCount(), linhasLonga);
        QCOMPARE(d->DBGrid1->DataModel()->rowCount(), linhasLonga);
        ModalDriver::Key(d, Qt::Key_Escape);
    });
    if (leTudo) {
        QCOMPARE(resultado, int(mrCancel));
    } else {
        QCOMPARE(resultado, int(mrOk));
        // Closing did not read the rest: the rows are still pending, and the first one can be used
        // all the same.
        QVERIFY(d->zrqAuxiliar->RowsPending());
        QCOMPARE(idAtual(d.get()), 1);
    }
}

void TestLookup::buscaDuranteALeitura()
{
    auto d = novaLista(sqlLonga, tituloLonga);
    const int resultado = mostrar(d.get(), [](TlstAuxiliar* d) {
        TZQuery* q = d->zrqAuxiliar;
        QVERIFY2(q->RowsPending(), "the list must still be arriving");
        digitar(d, QStringLiteral("Item 123456"));
        // The new search is made while the old list is still being sent, so the old rows must be
        // got out of the way first.
        d->Timer1Timer();
        // The pattern is "%Item%123456%". The numbers stop at 200000 and have at most six digits,
        // so one row matches.
        QCOMPARE(q->RecordCount(), 1);
        QCOMPARE(idAtual(d), 123456);
        // The grid's model must hold the new result alone, with none of the rows that had already
        // arrived.
        QCOMPARE(d->DBGrid1->DataModel()->rowCount(), 1);
        ModalDriver::Key(d, Qt::Key_Escape);
    });
    QCOMPARE(resultado, int(mrCancel));
}

void TestLookup::falhaDuranteALeitura()
{
    m_conexao->Connect();
    // The session number is asked before the list opens; later the command would have to read all
    // the rows first and nothing would be left to interrupt.
    const QString sessao = QString::fromUtf8(m_conexao->FirstValue("SELECT CONNECTION_ID()"));
    auto d = novaLista(sqlLonga, tituloLonga);
    const int resultado = mostrar(d.get(), [&](TlstAuxiliar* d) {
        QVERIFY2(d->zrqAuxiliar->RowsPending(), "the list must still be arriving");
        // Sent from the fixture's own connection, as the one being ended is busy sending the list.
        TestDb::exec(QStringLiteral("KILL %1").arg(sessao));
        // Told in the error box, once; the list is closed and the dialog stays.
        QTRY_COMPARE_WITH_TIMEOUT(m_erros.size(), 1, 60000);
        QVERIFY2(m_erros.first().contains(QLatin1String("perdida")), qPrintable(m_erros.first()));
        QVERIFY(!d->zrqAuxiliar->Active());
        // The rows that had arrived are dropped too, so the operator cannot choose from half a
        // list.
        QCOMPARE(d->DBGrid1->DataModel()->rowCount(), 0);
        QVERIFY(ModalDriver::IsOpen(d));
        ModalDriver::Key(d, Qt::Key_Escape);
    });
    QCOMPARE(resultado, int(mrCancel));
    // Counted again after the closing: Esc on the closed list adds no second message.
    QCOMPARE(m_erros.size(), 1);
    m_erros.clear();
}

// Supplies the program's main function. The moc output is included below it because the class with
// Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(TestLookup)
#include "test_lookup.moc"
