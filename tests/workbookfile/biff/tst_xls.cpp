/*
 * Tests a reader of old Excel workbooks with three kinds of input: saved fixtures whose contents
 * are known, a corpus compared with another reader's JSON output, and streams put together record
 * by record with small builder helpers. Bytes or a path go through readWorkbookData or
 * readWorkbook into a Workbook, whose sheets, cells, names and strings are then checked. Damaged
 * input has to end in an xls::Error of the expected kind. Reads limited to the first rows are held
 * against the whole read. Reads by path share kept heads and a prefetched workbook, so tests that
 * depend on that state clear or drop it.
 */
#include "xlsbuilder.h"
#include "workbookfile.h"
#include "headcache.h"
#include "biffold.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <optional>

using namespace build;
using xls::CellType;
using Kind = xls::Error::Kind;

// Makes the error kind usable as a table column type: badInput_data declares a column of it and
// badInput fetches it back through Qt's meta-type system. The macro specialises a Qt template,
// which is why it stands at global scope and not in the unnamed namespace below.
Q_DECLARE_METATYPE(xls::Error::Kind)

namespace {

// QStringLiteral accepts only a literal, so the folder macro and the slash are joined at compile
// time and the name, known only at run time, is appended afterwards.
QString dataFile(const char *name) { return QStringLiteral(PL_TEST_DATA_DIR "/") + QLatin1String(name); }

// Ends the whole test program when the file cannot be opened. Returning an empty array instead
// would let the truncation and damage tests loop over nothing and pass without having read a
// fixture.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return f.readAll();
}

// The returned reference points into the workbook passed in, so that workbook must outlive it.
// Callers keep theirs in a local variable for this reason. An unknown name stops the program,
// because no sheet exists that could be returned.
const xls::Sheet &sheetNamed(const xls::Workbook &wb, const QString &name)
{
    const int i = wb.sheetIndex(name);
    if (i < 0)
        qFatal("no sheet %s", qPrintable(name));
    return wb.sheets[std::size_t(i)];
}

// Rows are given as a spreadsheet shows them, counted from 1, while columns count from 0. So
// textAt(wb, s, 3, 0) looks up row index 2 in the first column. Row 0 must not be passed, since
// the subtraction is unsigned and would wrap. A missing cell gives a null string, which Qt
// compares equal to an empty one, and rows that expect "" rely on that.
QString textAt(const xls::Workbook &wb, const xls::Sheet &s, std::uint32_t row1, std::uint16_t col0)
{
    const xls::Cell *c = s.find(row1 - 1, col0);
    return c ? wb.displayText(*c) : QString();
}

// Sum of the numbers in a column from row 3 down (the product rows).
double columnSum(const xls::Sheet &s, std::uint16_t col)
{
    // Row index 2 is the third row, below the header and the vendor line. Only cells of type
    // Number count, so a cost entered as text, such as "POA", adds nothing, and neither does a
    // date. A sheet without product rows gives 0.
    double sum = 0;
    for (const xls::Cell &c : s.cells)
        if (c.col == col && c.row >= 2 && c.type == CellType::Number)
            sum += c.number;
    return sum;
}

// Reads, expecting an xls::Error of `kind`; anything else (another exception, success) fails.
void expectError(const QByteArray &data, Kind kind, const QString &messagePart = QString(),
                 const xls::ReadOptions &options = {})
{
    // QFAIL and the other check macros return from this helper only, not from the test that called
    // it. The failure is still recorded, and the caller goes on with its next statement. Catching
    // just xls::Error lets an exception of another type reach the test framework, which reports it
    // as a failure.
    try {
        xls::readWorkbookData(data, options);
        QFAIL("read without an error");
    } catch (const xls::Error &e) {
        QCOMPARE(e.kind(), kind);
        QVERIFY2(!e.message().isEmpty(), "empty message");
        if (!messagePart.isEmpty())
            QVERIFY2(e.message().contains(messagePart, Qt::CaseInsensitive), qPrintable(e.message()));
    }
}

// Either reads or throws xls::Error; returns whether it read.
bool readsOrRefuses(const QByteArray &data, xls::Workbook *out = nullptr)
{
    // The result tells reading from refusing, and both are acceptable to a caller that feeds in
    // random damage. An exception other than xls::Error is not caught here, and a refusal without
    // a message stops the program, so those two remain visible. The output workbook is written
    // only after a complete read.
    try {
        xls::Workbook wb = xls::readWorkbookData(data);
        if (out)
            *out = std::move(wb);
        return true;
    } catch (const xls::Error &e) {
        if (e.message().isEmpty())
            qFatal("error without a message");
        return false;
    }
}

// Compares sheet names and, cell by cell, position, type and shown text. Formula flags, defined
// names, sheet visibility and string indices are left out, so two reads that number their strings
// differently can still count as the same.
bool sameCells(const xls::Workbook &a, const xls::Workbook &b)
{
    if (a.sheets.size() != b.sheets.size())
        return false;
    for (std::size_t i = 0; i < a.sheets.size(); ++i) {
        const auto &x = a.sheets[i].cells, &y = b.sheets[i].cells;
        if (a.sheets[i].name != b.sheets[i].name || x.size() != y.size())
            return false;
        for (std::size_t k = 0; k < x.size(); ++k)
            if (x[k].row != y[k].row || x[k].col != y[k].col || x[k].type != y[k].type
                || a.displayText(x[k]) != b.displayText(y[k]))
                return false;
    }
    return true;
}

// A head-only read against the whole read: the same sheets and names, and exactly the cells
// of the rows below maxRows with the same values and texts. Empty when they agree.
QString headDiffers(const xls::Workbook &head, const xls::Workbook &whole, std::uint32_t maxRows)
{
    // Each count is compared before the loop that indexes both sides, so no loop runs past the
    // shorter list. The first difference found is returned as a readable sentence, and a null
    // string at the end means agreement.
    if (head.sheets.size() != whole.sheets.size())
        return QStringLiteral("%1 sheets, whole %2").arg(head.sheets.size()).arg(whole.sheets.size());
    if (head.dateMode != whole.dateMode || head.codepage != whole.codepage)
        return QStringLiteral("date mode or code page");
    // Becomes true as soon as a sheet has a cell at or below maxRows. With maxRows 3, a cell in
    // row index 2 is wanted, while one in row index 3 is left out and sets the flag. The cast to
    // void gives both branches of the conditional the same type.
    bool cut = false;
    for (std::size_t i = 0; i < head.sheets.size(); ++i) {
        const xls::Sheet &h = head.sheets[i], &w = whole.sheets[i];
        if (h.name != w.name || h.kind != w.kind || h.visibility != w.visibility || h.rawKind != w.rawKind)
            return QStringLiteral("sheet %1 is listed as something else").arg(i);
        std::vector<const xls::Cell *> want;
        for (const xls::Cell &c : w.cells)
            (c.row < maxRows ? want.push_back(&c) : void(cut = true));
        if (h.cells.size() != want.size())
            return QStringLiteral("%1: %2 cells, whole read %3").arg(h.name).arg(h.cells.size()).arg(want.size());
        for (std::size_t k = 0; k < want.size(); ++k) {
            const xls::Cell &a = h.cells[k], &b = *want[k];
            // NaN is unequal to itself, so two cells that both hold NaN need the extra test, or a
            // file containing one would be reported as different from itself.
            const bool sameNumber = a.number == b.number || (std::isnan(a.number) && std::isnan(b.number));
            // Null and empty strings compare equal in Qt, so the isNull comparison is needed as
            // well. A string that the head read skipped would be null, and without this test it
            // could pass for a text that really is empty.
            if (a.row != b.row || a.col != b.col || a.type != b.type || a.formula != b.formula || !sameNumber
                || head.text(a) != whole.text(b) || head.text(a).isNull() != whole.text(b).isNull())
                return QStringLiteral("%1: cell %2,%3").arg(h.name).arg(b.row).arg(b.col);
        }
    }
    if (head.names.size() != whole.names.size())
        return QStringLiteral("names");
    for (std::size_t i = 0; i < head.names.size(); ++i) {
        const xls::DefinedName &a = head.names[i], &b = whole.names[i];
        if (a.name != b.name || a.sheet != b.sheet || a.scopeSheet != b.scopeSheet || a.firstRow != b.firstRow
            || a.lastRow != b.lastRow || a.firstCol != b.firstCol || a.lastCol != b.lastCol)
            return QStringLiteral("name %1").arg(a.name);
    }
    // The flag must be the opposite of cut, so equal values are the error. If maxRows is 3 and the
    // last cell lies in row index 2, nothing was left out and the head read has to call itself
    // complete.
    if (head.complete == cut)
        return QStringLiteral("complete is %1").arg(head.complete);
    return QString();
}

// Reads `data` whole and head-only: both fail with the same kind of error, or the head read
// agrees with the whole one.
QString headReadAgrees(const QByteArray &data, std::uint32_t maxRows)
{
    // Each read fills either its workbook or its error. If at least one failed, the two optionals
    // are compared: equal kinds agree, while different kinds, or one error and one success, do
    // not. Only when both errors are empty are the workbooks dereferenced, so that test must stay
    // in front of the last line.
    std::optional<xls::Workbook> whole, head;
    std::optional<Kind> wholeError, headError;
    try {
        whole = xls::readWorkbookData(data);
    } catch (const xls::Error &e) {
        wholeError = e.kind();
    }
    try {
        head = xls::readWorkbookData(data, xls::ReadOptions{maxRows});
    } catch (const xls::Error &e) {
        headError = e.kind();
    }
    if (wholeError || headError)
        return wholeError == headError ? QString() : QStringLiteral("one read failed, the other did not");
    return headDiffers(*head, *whole, maxRows);
}

// The first piece follows the two counts inside the string table record, and each later piece gets
// a CONTINUE record of its own. The caller therefore decides exactly where a string is broken.
// Both counts receive the same number, and a piece after the first must begin with the bytes a
// continuation needs, as split2 in handMadeRecords does with its width byte.
QByteArray sstRecord(const QList<QByteArray> &pieces, std::uint32_t count)
{
    QByteArray body;
    put32(body, count);
    put32(body, count);
    body += pieces.value(0);
    QByteArray out = record(0x00FC, body);
    for (qsizetype i = 1; i < pieces.size(); ++i)
        out += record(0x003C, pieces[i]);
    return out;
}


} // namespace

// Qt Test calls the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the slot named before that suffix. Q_OBJECT is what makes the slots
// discoverable, so a new test has to be added under this section to run at all.
class TestXls : public QObject {
    Q_OBJECT
private slots:
    void errorTexts()
    {
        QCOMPARE(xls::errorText(0x07), QStringLiteral("#DIV/0!"));
        QCOMPARE(xls::errorText(0x2A), QStringLiteral("#N/A"));
    }

    // The facts the fixtures' README states, per file.
    void fixtureFacts_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("sheets");
        QTest::addColumn<QString>("a2");
        QTest::addColumn<double>("i1");
        QTest::addColumn<int>("rows");    // used rows of the first sheet
        QTest::addColumn<double>("costs"); // sum of ProductCost
        QTest::addColumn<double>("sells"); // sum of ProductSell, NaN: not checked

        const QStringList basic = {"Prices", "Stock", "Prices2", "Notes"};
        const QString acme = QStringLiteral("Acme Hardware");
        // The same workbook content saved by several writers. One set of expected values serves
        // the three files, so a difference between them points to how a writer lays out its
        // records and not to the data.
        for (const char *f : {"basic.xls", "basic-gnumeric.xls", "basic-libreoffice.xls"})
            QTest::newRow(f) << f << basic << acme << 25.0 << 62 << 2585.59 << 3232.09;
        QTest::newRow("nasty.xls") << "nasty.xls"
                                   << QStringList{"Prices", "Stock", "Prices2", "Old Prices", "prices archive", "Notes"}
                                   << QStringLiteral("  O'Brien & Söhne Fixings Pty. Ltd.  ") << 25.0 << 122
                                   << 4690.22 << qQNaN();
        const QString bright = QStringLiteral("Brightline Fixings");
        QTest::newRow("formulas.xls") << "formulas.xls" << QStringList{"Prices"} << bright << 27.5 << 82 << 7409.49
                                      << 9447.09975;
        QTest::newRow("formulas-libreoffice.xls") << "formulas-libreoffice.xls" << QStringList{"Prices"} << bright
                                                  << 27.5 << 82 << 7409.49 << 9447.09975;
        // The sell prices are formulas stored without a computed result, so they sum to 0, while
        // the typed costs still add up to the same 7409.49 as in the two files above. The reader
        // reports what is stored and does not calculate.
        QTest::newRow("formulas-uncached.xls") << "formulas-uncached.xls" << QStringList{"Prices"} << bright << 27.5
                                               << 82 << 7409.49 << 0.0;
        QTest::newRow("empty.xls") << "empty.xls" << QStringList{"Prices"} << acme << 25.0 << 12 << qQNaN() << qQNaN();
        QTest::newRow("vendor-only.xls") << "vendor-only.xls" << QStringList{"Prices"} << acme << 25.0 << 2 << 0.0
                                         << 0.0;
        QTest::newRow("no-vendor.xls") << "no-vendor.xls" << QStringList{"Prices"} << QString() << 25.0 << 22
                                       << qQNaN() << qQNaN();
        QTest::newRow("deep.xls") << "deep.xls" << QStringList{"Prices"} << acme << 25.0 << 202 << qQNaN() << qQNaN();
    }
    void fixtureFacts()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, sheets);
        QFETCH(QString, a2);
        QFETCH(double, i1);
        QFETCH(int, rows);
        QFETCH(double, costs);
        QFETCH(double, sells);

        const xls::Workbook wb = xls::readWorkbook(QStringLiteral(PL_TEST_DATA_DIR "/") + file);
        QStringList names;
        for (const xls::Sheet &s : wb.sheets) {
            names << s.name;
            QCOMPARE(s.kind, xls::SheetKind::Worksheet);
            QCOMPARE(s.visibility, xls::Visibility::Visible);
        }
        QCOMPARE(names, sheets);
        const xls::Sheet &prices = wb.sheets[0];
        QCOMPARE(textAt(wb, prices, 2, 0), a2);
        const xls::Cell *margin = prices.find(0, 8);
        QVERIFY(margin);
        QCOMPARE(margin->type, CellType::Number);
        QCOMPARE(margin->number, i1);
        // The row count includes the header and the vendor line: 62 rows are those two and 60
        // product rows. The count of 9 columns comes from the margin in I1, column index 8, and so
        // holds even for files with hardly any products.
        QCOMPARE(int(prices.nrows), rows);
        QCOMPARE(int(prices.ncols), 9);
        QCOMPARE(textAt(wb, prices, 1, 0), QStringLiteral("ProductOrderCode"));
        QCOMPARE(textAt(wb, prices, 1, 6), QStringLiteral("ProductCategory"));
        // NaN in the table switches the check off. The tolerance is needed because amounts such as
        // 22.95 have no exact binary form, so adding them leaves a tiny rounding error that an
        // exact comparison would reject.
        if (!std::isnan(costs))
            QVERIFY2(std::abs(columnSum(prices, 3) - costs) < 1e-6, qPrintable(QString::number(columnSum(prices, 3))));
        if (!std::isnan(sells))
            QVERIFY2(std::abs(columnSum(prices, 5) - sells) < 1e-6, qPrintable(QString::number(columnSum(prices, 5))));
    }

    void basicSheets()
    {
        const xls::Workbook wb = xls::readWorkbook(dataFile("basic.xls"));
        QCOMPARE(sheetNamed(wb, "Stock").nrows, 41u);
        QCOMPARE(sheetNamed(wb, "Prices2").nrows, 32u);
        QCOMPARE(sheetNamed(wb, "Notes").nrows, 4u);
        QVERIFY(std::abs(columnSum(sheetNamed(wb, "Prices2"), 3) - 895.83) < 1e-6);
        const xls::Sheet &prices = wb.sheets[0];
        QCOMPARE(textAt(wb, prices, 3, 0), QStringLiteral("ADH-10832"));
        QCOMPARE(textAt(wb, prices, 3, 1), QStringLiteral("AEC832"));
        QCOMPARE(textAt(wb, prices, 3, 3), QStringLiteral("22.95"));
        QCOMPARE(textAt(wb, prices, 3, 4), QStringLiteral("5.74"));
        QCOMPARE(textAt(wb, prices, 3, 5), QStringLiteral("28.69"));
        QCOMPARE(textAt(wb, prices, 3, 6), QStringLiteral("Adhesives\\Epoxy\\Commercial"));
        // LastCounted holds date serials formatted yyyy-mm-dd: date cells.
        const xls::Sheet &stock = sheetNamed(wb, "Stock");
        // Counting the cells matters as much as checking them: if the column were missing, the
        // loop body would not run and the type checks would pass unnoticed. The sheet has 41 rows,
        // one of them the header, which leaves 40 dates.
        int dates = 0;
        for (const xls::Cell &c : stock.cells)
            if (c.col == 3 && c.row > 0) {
                QCOMPARE(c.type, CellType::Date);
                QVERIFY(c.number > 30000 && c.number < 60000);
                ++dates;
            }
        QCOMPARE(dates, 40);
    }

    void nastyRows_data()
    {
        // Rows count from 1 and columns from 0, as textAt takes them. The texts are expected with
        // their blanks, tabs and doubled backslashes intact, so the reader must not trim or
        // normalise. An expected "" also matches a cell that is not there.
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("col");
        QTest::addColumn<QString>("text");
        QTest::newRow("apostrophes") << 4 << 0 << "OBR-10001";
        QTest::newRow("apostrophe description") << 4 << 2 << "O'Brien's 6' ladder hook, galvanised";
        QTest::newRow("percent") << 9 << 6 << "Drawer Slides\\100% Extension";
        QTest::newRow("bars") << 14 << 0 << "HDL-128|BLK";
        QTest::newRow("leading blanks") << 17 << 0 << "  HNG-20001";
        QTest::newRow("short code blanks") << 17 << 1 << " BH100 ";
        QTest::newRow("trailing blanks") << 19 << 0 << "HNG-20002  ";
        QTest::newRow("single blank") << 22 << 0 << " ";
        QTest::newRow("no code") << 23 << 0 << "";
        QTest::newRow("latin-1") << 24 << 0 << "KNB-É100";
        QTest::newRow("latin-1 category") << 24 << 6 << "Handles\\Knob\\Crème";
        QTest::newRow("latin-1 short") << 24 << 1 << "Straße-1";
        QTest::newRow("cyrillic") << 27 << 6 << "Жалюзи\\Фурнитура";
        QTest::newRow("cyrillic short") << 27 << 1 << "ЖУК-96";
        QTest::newRow("cyrillic lower") << 29 << 6 << "жалюзи\\Фурнитура";
        QTest::newRow("double quotes") << 42 << 2 << "12\" shelf bracket, \"heavy duty\"";
        QTest::newRow("no code 62") << 62 << 0 << "";
        QTest::newRow("leading backslash") << 65 << 6 << "\\Loose Items";
        QTest::newRow("empty segment") << 75 << 6 << "Tools\\\\Drivers";
        QTest::newRow("blanks around") << 78 << 6 << "  Locks\\Padlock  ";
        QTest::newRow("trailing tab") << 80 << 6 << "Tools\\Drivers\t";
        QTest::newRow("no category") << 83 << 6 << "";
        QTest::newRow("blanks only") << 85 << 6 << "   ";
        QTest::newRow("30 chars") << 108 << 0 << "CODE-X-99999999999999999999999";
        QTest::newRow("number code") << 114 << 0 << "100234";
        QTest::newRow("number short") << 114 << 1 << "5521";
        QTest::newRow("cost as text") << 116 << 3 << "POA";
        QTest::newRow("no margin") << 116 << 4 << "";
        QTest::newRow("zero cost") << 119 << 3 << "0";
        QTest::newRow("duplicate") << 121 << 0 << "ADH-11999";
    }
    void nastyRows()
    {
        QFETCH(int, row);
        QFETCH(int, col);
        QFETCH(QString, text);
        // Static, so the file is parsed for the first table row only and the remaining rows reuse
        // the result. That works because the workbook is const and no row changes it.
        static const xls::Workbook wb = xls::readWorkbook(dataFile("nasty.xls"));
        QCOMPARE(textAt(wb, wb.sheets[0], std::uint32_t(row), std::uint16_t(col)), text);
    }

    void nastySpecialCells()
    {
        const xls::Workbook wb = xls::readWorkbook(dataFile("nasty.xls"));
        const xls::Sheet &p = wb.sheets[0];
        // These two cells appear in nastyRows as rows 114 and 116, where only their text is
        // compared. Here find() takes indices from 0, hence 113 and 115, and the type shows that a
        // code typed as a number stays a number and "POA" in the cost column stays text.
        QCOMPARE(p.find(113, 0)->type, CellType::Number);
        QCOMPARE(p.find(115, 3)->type, CellType::Text);
        QVERIFY(textAt(wb, p, 40, 2).contains(QStringLiteral("\U0001F529")));
        QVERIFY(textAt(wb, p, 45, 2).startsWith(QStringLiteral("Hinge\tpair")));
        // Long descriptions, split across CONTINUE records in the string table.
        const struct { int row, length, lf, crlf; } longs[] = {{98, 341, 3, 0}, {101, 664, 5, 5}, {103, 2930, 19, 0},
                                                               {106, 2399, 0, 0}};
        // The lf count includes the newline of each CR LF pair. Row 101 has 5 and 5, so all its
        // breaks are pairs, and row 98 has 3 and 0, so its breaks are bare newlines. Lengths are
        // in UTF-16 units. A string joined wrongly at a record border would change the length, and
        // a reader that converts line ends would change the counts.
        for (const auto &l : longs) {
            const QString d = textAt(wb, p, std::uint32_t(l.row), 2);
            QCOMPARE(int(d.size()), l.length);
            QCOMPARE(int(d.count(QLatin1Char('\n'))), l.lf);
            QCOMPARE(int(d.count(QStringLiteral("\r\n"))), l.crlf);
        }
        QVERIFY(textAt(wb, p, 103, 2).contains(QStringLiteral("Ж")));
        QCOMPARE(textAt(wb, sheetNamed(wb, "prices archive"), 3, 0), QStringLiteral("ARCHIVE-ONLY-1"));
        // Every price sheet repeats the header, I1 and A2.
        for (const char *name : {"Prices2", "Old Prices", "prices archive"}) {
            const xls::Sheet &s = sheetNamed(wb, name);
            QCOMPARE(textAt(wb, s, 2, 0), textAt(wb, p, 2, 0));
            QCOMPARE(textAt(wb, s, 1, 8), QStringLiteral("25"));
        }
    }

    void formulaCells_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("cached"); // 0: all zero, 1: computed (tolerance), 2: computed exactly
        QTest::newRow("uncached") << "formulas-uncached.xls" << 0;
        QTest::newRow("gnumeric") << "formulas.xls" << 1;
        QTest::newRow("libreoffice shared") << "formulas-libreoffice.xls" << 2;
    }
    void formulaCells()
    {
        QFETCH(QString, file);
        QFETCH(int, cached);
        const xls::Workbook wb = xls::readWorkbook(QStringLiteral(PL_TEST_DATA_DIR "/") + file);
        const xls::Sheet &p = wb.sheets[0];
        int formulas = 0;
        for (std::uint32_t row = 2; row < 82; ++row) {
            const xls::Cell *cost = p.find(row, 3), *margin = p.find(row, 4), *sell = p.find(row, 5);
            QVERIFY(cost && margin && sell);
            QVERIFY(!cost->formula);
            QVERIFY(sell->formula);
            QCOMPARE(sell->type, CellType::Number);
            // The loop runs over row indices 2 to 81, which are 80 product rows. Index 11 is row
            // 12 on screen, and 12 % 10 is 2, so its margin is a typed number. This holds for 8
            // rows, 12 to 82, so there are 72 margin formulas beside 80 sell formulas, the 152
            // checked at the end.
            const bool typedMargin = (row + 1) % 10 == 2; // rows 12, 22, ... as Excel counts
            QCOMPARE(margin->formula, !typedMargin);
            formulas += int(sell->formula) + int(margin->formula);
            // The margin in I1 is 27.5 percent, so a cost of 10 gives a sell price of 12.75. The
            // expression repeats the order of operations for a reason: the exact comparison
            // further down compares every bit of the double, and an equivalent formula could round
            // differently.
            const double expected = cost->number * (1 + 27.5 / 100);
            if (cached == 0) {
                QCOMPARE(sell->number, 0.0);
                if (!typedMargin)
                    QCOMPARE(margin->number, 0.0);
            } else if (cached == 1) {
                // The tolerance is relative to the price, so it asks for the same number of
                // correct digits from cheap and expensive items. It leaves room for a writer whose
                // calculation rounds the last bits in another way.
                QVERIFY(std::abs(sell->number - expected) <= 1e-12 * expected);
            } else {
                QCOMPARE(sell->number, expected);
            }
        }
        QCOMPARE(formulas, 152);
    }

    // find() against a scan of every cell; rows and columns fill the model's size fields.
    void findMatchesScan()
    {
        const xls::Workbook wb = xls::readWorkbook(dataFile("nasty.xls"));
        for (const xls::Sheet &s : wb.sheets) {
            std::uint32_t maxRow = 0, maxCol = 0;
            for (std::size_t i = 0; i < s.cells.size(); ++i) {
                const xls::Cell &c = s.cells[i];
                // Compares addresses, not contents: find() must return the very element of the
                // cells vector. A copy, or another cell with equal contents, would fail.
                QCOMPARE(s.find(c.row, c.col), &c);
                // Demands strictly rising row-major order, so two cells at one position fail as
                // well. Other tests lean on this order when they index the vector directly, for
                // example largeWorkbook with its three cells per row.
                if (i)
                    QVERIFY(s.cells[i - 1].row < c.row || (s.cells[i - 1].row == c.row && s.cells[i - 1].col < c.col));
                maxRow = std::max<std::uint32_t>(maxRow, c.row + 1u);
                maxCol = std::max<std::uint32_t>(maxCol, c.col + 1u);
                QVERIFY(c.type != CellType::Empty);
            }
            QCOMPARE(s.nrows, maxRow);
            QCOMPARE(s.ncols, maxCol);
            // The first row past the end, and a column far to the right of the data, must give a
            // null pointer. That is the only sign a caller gets that a cell does not exist.
            QVERIFY(!s.find(s.nrows, 0));
            QVERIFY(!s.find(0, 200));
        }
        QVERIFY(!wb.sheets[0].find(22, 0)); // row 23 has no order code
    }

    void displayText_data()
    {
        // The type travels as int and is cast back in the test, so the table needs no further
        // meta-type. Booleans and errors keep their value in the number field too: 1.0 shows as
        // TRUE, and the error code 7.0 shows as #DIV/0!.
        QTest::addColumn<int>("type");
        QTest::addColumn<double>("number");
        QTest::addColumn<QString>("text");
        QTest::newRow("integer") << int(CellType::Number) << 25.0 << "25";
        QTest::newRow("cents") << int(CellType::Number) << 22.95 << "22.95";
        QTest::newRow("shortest") << int(CellType::Number) << 0.1 << "0.1";
        QTest::newRow("negative") << int(CellType::Number) << -1.5 << "-1.5";
        QTest::newRow("large integer") << int(CellType::Number) << 1234567890123.0 << "1234567890123";
        QTest::newRow("million") << int(CellType::Number) << 1e6 << "1000000";
        QTest::newRow("date serial") << int(CellType::Date) << 45000.0 << "45000";
        QTest::newRow("true") << int(CellType::Boolean) << 1.0 << "TRUE";
        QTest::newRow("false") << int(CellType::Boolean) << 0.0 << "FALSE";
        QTest::newRow("div0") << int(CellType::Error) << 7.0 << "#DIV/0!";
    }
    void displayText()
    {
        QFETCH(int, type);
        QFETCH(double, number);
        QFETCH(QString, text);
        // An empty workbook is enough here, because numbers, dates, booleans and errors are shown
        // from the cell alone. Text cells need the string list and are covered by the other tests.
        xls::Workbook wb;
        xls::Cell c;
        c.type = CellType(type);
        c.number = number;
        QCOMPARE(wb.displayText(c), text);
    }

    // Records the fixtures' writers never produce, built by hand.
    void handMadeRecords()
    {
        // SST: a rich-text string, a string with a phonetic block, and a string whose
        // characters change from 8-bit to UTF-16 at a CONTINUE boundary.
        QByteArray rich;
        // The layout is a character count of 5, a flag byte announcing formatting runs, the number
        // of runs, the characters, then two runs of four bytes each. The runs come after the text,
        // so a reader that does not skip these 8 bytes would take them for the start of the next
        // string.
        put16(rich, 5);
        rich.append(char(0x08));
        put16(rich, 2);
        rich += "Bolds";
        put32(rich, 0);
        put32(rich, 0x00010003);
        // Here the flag announces a trailing block whose size, 6, is stored in front of the
        // characters. Those 6 bytes follow "Kan" and have to be skipped, or the string after it,
        // which cell 0,2 refers to, would be read from the wrong place.
        QByteArray phon;
        put16(phon, 3);
        phon.append(char(0x04));
        put32(phon, 6);
        phon += "Kan";
        phon += QByteArray(6, '\x01');
        // Promises six characters but holds three, stored in one byte each. The rest comes in
        // split2, which opens a CONTINUE record: its first byte switches to two bytes per
        // character, and the remaining three follow. Joined, the string is "abcЖef". That width
        // byte must not be counted as a character.
        QByteArray split1;
        put16(split1, 6);
        split1.append(char(0));
        split1 += "abc";
        QByteArray split2;
        split2.append(char(1));
        put16(split2, 0x0416);
        put16(split2, 'e');
        put16(split2, 'f');
        const QByteArray sst = sstRecord({rich + phon + split1, split2}, 3);

        QByteArray fmt;
        put16(fmt, 164);
        fmt += ustring(QStringLiteral("dd/mm/yyyy hh:mm"));
        QByteArray fmt2;
        // The quoted word contains d and y, letters that mean day and year in a date format. Cell
        // 1,3 uses this format and must remain a number, so the quoted text has to be ignored when
        // a format is judged.
        put16(fmt2, 165);
        fmt2 += ustring(QStringLiteral("\"days\" 0.00"));
        QByteArray globals = record(0x0042, QByteArray("\xB0\x04", 2)) + record(0x0022, QByteArray("\x01\x00", 2))
                             + record(0x041E, fmt) + record(0x041E, fmt2) + xf(0) + xf(14) + xf(164) + xf(165);

        QByteArray cells;
        cells += labelSst(0, 0, 0) + labelSst(0, 1, 1) + labelSst(0, 2, 2);
        // The two low bits of an RK value are flags, one for an integer and one for a division by
        // 100. The upper 30 bits hold 1234, so the cell must come out as 12.34.
        QByteArray rk = cellHead(1, 0, 0);
        put32(rk, (1234u << 2) | 2u | 1u); // integer 1234 / 100
        cells += record(0x027E, rk);
        // One record covers several cells of a row: the row, the first column, a pair of XF index
        // and RK value for each cell, then the last column. Columns 1 to 3 receive 40001 to 40003
        // with XF 1 to 3, so neighbouring cells of the same kind of value differ only in whether
        // their format makes them a date.
        QByteArray mulrk;
        put16(mulrk, 1);
        put16(mulrk, 1);
        for (std::uint16_t x : {1, 2, 3}) {
            put16(mulrk, x);
            put32(mulrk, (std::uint32_t(40000 + x) << 2) | 2u);
        }
        put16(mulrk, 3);
        cells += record(0x00BD, mulrk);
        // Value byte and flag byte: with flag 0 the 1 means TRUE, and with flag 1 in the next
        // record 0x2A is an error code, shown as #N/A. Both share one record type, so the flag has
        // to be read before the value means anything.
        QByteArray boolerr = cellHead(2, 0, 0);
        boolerr.append(char(1)).append(char(0));
        cells += record(0x0205, boolerr);
        QByteArray err = cellHead(2, 1, 0);
        err.append(char(0x2A)).append(char(1));
        cells += record(0x0205, err);
        cells += record(0x0204, cellHead(2, 2, 0) + ustring(QStringLiteral("Label Ω")));
        // Formula with a string result (STRING record after it), a boolean and an empty text.
        auto formula = [](std::uint16_t row, std::uint16_t col, const QByteArray &result) {
            // The 8-byte result is a double unless its last two bytes are FF FF. Then the first
            // byte tells the kind: 0 is text that follows in a STRING record, 1 a boolean, 2 an
            // error and 3 an empty text. For a boolean or an error the third byte holds the value,
            // as in 01 00 01 for TRUE.
            QByteArray f = cellHead(row, col, 0) + result;
            put16(f, 0);
            put32(f, 0);
            put16(f, 0);
            return record(0x0006, f);
        };
        cells += formula(3, 0, QByteArray("\x00\x00\x00\x00\x00\x00\xFF\xFF", 8))
                 + record(0x0207, ustring(QStringLiteral("cached")));
        cells += formula(3, 1, QByteArray("\x01\x00\x01\x00\x00\x00\xFF\xFF", 8));
        cells += formula(3, 2, QByteArray("\x03\x00\x00\x00\x00\x00\xFF\xFF", 8));
        cells += formula(3, 3, QByteArray("\x02\x00\x07\x00\x00\x00\xFF\xFF", 8));
        cells += record(0x0201, cellHead(4, 0, 0)); // BLANK: no cell
        cells += number(4, 1, 3.5, 3);
        // Out of order: must come out sorted; a second record for a cell replaces the first.
        cells += number(0, 5, 9.0);
        cells += number(4, 1, 3.5, 3) + number(4, 1, 4.5);
        cells += number(0, 1, 1.0);
        // Out of column order within the row being read, with a repeat.
        cells += number(5, 3, 53) + number(5, 1, 51) + number(5, 2, 52) + number(5, 1, 510) + number(5, 0, 50);

        // A named range on the second sheet and a workbook-wide one that is a formula.
        QByteArray supbook;
        put16(supbook, 2);
        put16(supbook, 0x0401);
        // One entry that names the first workbook block and sheet 1 as both first and last sheet.
        // The area formula below carries entry number 0, not a sheet number, so "Parts" resolves
        // to sheet 1 only by way of this table.
        QByteArray extern_;
        put16(extern_, 1);
        put16(extern_, 0);
        put16(extern_, 1);
        put16(extern_, 1);
        // The argument itab is the scope: 0 makes the name visible in the whole workbook, and a
        // higher number is a sheet counted from 1. The reader reports these as -1 and as an index
        // from 0, so "Rate" with itab 1 comes back with scopeSheet 0. The name length is stored in
        // one byte.
        auto name = [](const QString &n, std::uint16_t itab, const QByteArray &formula) {
            QByteArray b;
            put16(b, 0);
            b.append(char(0));
            b.append(char(n.size()));
            put16(b, std::uint16_t(formula.size()));
            put16(b, 0);
            put16(b, itab);
            b.append(4, '\0');
            b.append(char(0));
            b += n.toLatin1();
            b += formula;
            return record(0x0018, b);
        };
        // A reference to rows 0 to 9 and columns 0 to 2 through entry 0 of the sheet table. "Rate"
        // has a constant as its formula instead of a reference, so it belongs to no area and its
        // sheet is reported as -1.
        QByteArray area;
        area.append(char(0x3B));
        put16(area, 0);
        put16(area, 0);
        put16(area, 9);
        put16(area, 0);
        put16(area, 2);
        const QByteArray tail = sst + record(0x01AE, supbook) + record(0x0017, extern_)
                                + name(QStringLiteral("Parts"), 0, area)
                                + name(QStringLiteral("Rate"), 1, QByteArray("\x1E\x05\x00", 3));

        // The two numbers after the cells give the kind of sheet and its visibility. 0 and 1 must
        // come back as a hidden worksheet, 2 and 2 as a chart that is very hidden and has no
        // cells. Sheets without them are ordinary visible worksheets.
        const QByteArray book = workbook(globals,
                                         {{QStringLiteral("Data"), cells},
                                          {QStringLiteral("Ранг"), number(0, 0, 1), 0, 1},
                                          {QStringLiteral("Chart1"), {}, 2, 2}},
                                         tail);
        const xls::Workbook wb = xls::readWorkbookData(xlsFile(book));
        QCOMPARE(wb.codepage, 1200);
        QCOMPARE(wb.dateMode, 1);
        QCOMPARE(int(wb.sheets.size()), 3);
        QCOMPARE(wb.sheets[1].name, QStringLiteral("Ранг"));
        QCOMPARE(wb.sheets[1].visibility, xls::Visibility::Hidden);
        QCOMPARE(wb.sheets[2].kind, xls::SheetKind::Chart);
        QCOMPARE(wb.sheets[2].visibility, xls::Visibility::VeryHidden);
        QVERIFY(wb.sheets[2].cells.empty());

        const xls::Sheet &s = wb.sheets[0];
        // Indices count from 0 for both rows and columns here, unlike in textAt. The checks that
        // follow name cells by the row and column passed to the record helpers above.
        auto at = [&](std::uint32_t r, std::uint16_t c) { return s.find(r, c); };
        QCOMPARE(wb.text(*at(0, 0)), QStringLiteral("Bolds"));
        QCOMPARE(at(0, 1)->type, CellType::Number);
        QCOMPARE(at(0, 1)->number, 1.0);
        QCOMPARE(wb.text(*at(0, 2)), QStringLiteral("abcЖef"));
        QCOMPARE(at(0, 5)->number, 9.0);
        QCOMPARE(at(1, 0)->number, 12.34);
        QCOMPARE(at(1, 0)->type, CellType::Number);
        QCOMPARE(at(1, 1)->type, CellType::Date);   // xf 1: built-in format 14 is a date
        QCOMPARE(at(1, 2)->type, CellType::Date);   // xf 2: custom date format
        QCOMPARE(at(1, 3)->type, CellType::Number); // xf 3: number format with quoted "days"
        QCOMPARE(at(1, 2)->number, 40002.0);
        QCOMPARE(at(2, 0)->type, CellType::Boolean);
        QCOMPARE(wb.displayText(*at(2, 0)), QStringLiteral("TRUE"));
        QCOMPARE(wb.displayText(*at(2, 1)), QStringLiteral("#N/A"));
        QCOMPARE(wb.text(*at(2, 2)), QStringLiteral("Label Ω"));
        QCOMPARE(wb.text(*at(3, 0)), QStringLiteral("cached"));
        QVERIFY(at(3, 0)->formula);
        QCOMPARE(wb.displayText(*at(3, 1)), QStringLiteral("TRUE"));
        QCOMPARE(at(3, 2)->type, CellType::Text);
        QCOMPARE(wb.text(*at(3, 2)), QString());
        QCOMPARE(wb.displayText(*at(3, 3)), QStringLiteral("#DIV/0!"));
        QVERIFY(!at(4, 0));
        QCOMPARE(at(4, 1)->type, CellType::Number);
        // Three records were written for this cell, two with 3.5 and then one with 4.5. The last
        // one wins. The cells in row 0 arrive after those of later rows, so a repeat has to be
        // recognised even when the row is no longer the one being read.
        QCOMPARE(at(4, 1)->number, 4.5);
        QCOMPARE(at(5, 1)->number, 510.0);
        for (std::uint16_t c = 0; c < 4; ++c)
            QCOMPARE(s.cells[s.cells.size() - 4 + c].col, c);
        QCOMPARE(s.nrows, 6u);
        QCOMPARE(s.ncols, 6u);

        QCOMPARE(int(wb.names.size()), 2);
        QCOMPARE(wb.names[0].name, QStringLiteral("Parts"));
        QCOMPARE(wb.names[0].sheet, 1);
        QCOMPARE(wb.names[0].scopeSheet, -1);
        QCOMPARE(wb.names[0].lastRow, 9u);
        QCOMPARE(wb.names[0].lastCol, std::uint16_t(2));
        QCOMPARE(wb.names[1].name, QStringLiteral("Rate"));
        QCOMPARE(wb.names[1].sheet, -1);
        QCOMPARE(wb.names[1].scopeSheet, 0);
    }

    // A workbook far larger than the reader's read buffer, through the file and from memory,
    // with its stream in one run or scattered, and strings split across CONTINUE records
    // (also changing from 8-bit to UTF-16 at the split).
    void largeWorkbook_data()
    {
        QTest::addColumn<bool>("fragmented");
        QTest::addColumn<bool>("widen");
        // The table's count of unique strings, as a share of the strings it holds: the data decides.
        QTest::addColumn<double>("claimed");
        QTest::newRow("contiguous") << false << false << 1.0;
        QTest::newRow("fragmented") << true << false << 1.0;
        QTest::newRow("fragmented, width changes at splits") << true << true << 1.0;
        QTest::newRow("count too high") << false << true << 3.0;
        QTest::newRow("count too low") << false << true << 0.6;
    }
    void largeWorkbook()
    {
        QFETCH(bool, fragmented);
        QFETCH(bool, widen);
        QFETCH(double, claimed);
        // The row number is stored in 16 bits, so 30000 rows fit with room to spare. Together with
        // the long strings they push the file over the 2 MiB that is checked below.
        const int n = 30000;
        QStringList strings;
        for (int i = 0; i < n; ++i) {
            // Every 97th string is between 300 and 2799 characters long, so breaks fall inside
            // strings and not just between them. Every 13th contains letters that do not fit the
            // 8-bit form. Some indices, such as 0, meet both conditions, which puts a long string
            // with wide characters across a record border.
            QString t = QStringLiteral("Item %1 ").arg(i);
            if (i % 97 == 0)
                t += QString(300 + i % 2500, QLatin1Char('a' + i % 26)); // long: crosses records
            if (i % 13 == 0)
                t += QStringLiteral("Жук ß");
            strings << t;
        }
        QByteArray cells;
        for (int r = 0; r < n; ++r) {
            // Strings are assigned backwards: row 0 refers to the last string and the last row to
            // string 0. If the reader handed out strings in cell order, or lost one in the table,
            // the texts would no longer match their rows.
            cells += labelSst(std::uint16_t(r), 0, std::uint32_t(n - 1 - r));
            cells += number(std::uint16_t(r), 1, r * 0.25);
            QByteArray rk = cellHead(std::uint16_t(r), 2, 0);
            put32(rk, (std::uint32_t(r) << 2) | 2u);
            cells += record(0x027E, rk);
        }
        QByteArray sst = sstRecords(strings, widen);
        // Offset 8 lies behind the 4-byte record header and the first count, so this overwrites
        // the count of unique strings. With 3.0 the table claims 90000 strings, with 0.6 only
        // 18000, and each time the reader must return the 30000 that are present.
        set32(sst, 8, std::uint32_t(n * claimed));
        const QByteArray file =
            compound({{QStringLiteral("Workbook"), workbook({}, {{QStringLiteral("Big"), cells}}, sst)}}, fragmented);
        QVERIFY(file.size() > 2 * 1024 * 1024);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.xls"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
        f.close();

        // The same bytes go in once through the file and once from memory, and both must give the
        // same workbook. Direct indexing by 3 * r is valid because each row has exactly three
        // cells and the cells are in row-major order. Multiples of 0.25 are exact in binary, so no
        // tolerance is needed.
        for (const xls::Workbook &wb : {xls::readWorkbook(path), xls::readWorkbookData(file)}) {
            QCOMPARE(int(wb.strings.size()), n);
            const xls::Sheet &s = wb.sheets[0];
            QCOMPARE(int(s.cells.size()), 3 * n);
            QCOMPARE(s.nrows, std::uint32_t(n));
            for (int r = 0; r < n; ++r) {
                const xls::Cell *c = &s.cells[std::size_t(3 * r)];
                QCOMPARE(c->row, std::uint32_t(r));
                QVERIFY2(wb.text(*c) == strings[n - 1 - r], qPrintable(QStringLiteral("row %1").arg(r)));
                QCOMPARE(c[1].number, r * 0.25);
                QCOMPARE(c[2].number, double(r));
            }
        }
    }

    // Rows written backwards, and a column written before the rows: the cells still come
    // out in row-major order, each once. A cell past the 256-column grid is left out.
    void cellsOutOfOrder()
    {
        QByteArray cells;
        for (int r = 0; r < 3; ++r)
            for (int c = 249; c >= 0; --c)
                cells += number(std::uint16_t(r + 1), std::uint16_t(c), r * 1000 + c);
        // Column 255 is written after rows 1 to 3 are finished, and from the bottom up, so its
        // cells have to be sorted into rows that seemed complete. Row 0 exists only through this
        // column. The total is 3 * 250 + 4 = 754 cells, and the value for row 2, column 17 is 1 *
        // 1000 + 17.
        for (int r = 3; r >= 0; --r)
            cells += number(std::uint16_t(r), 255, -r);
        cells += number(1, 256, 99);
        const xls::Workbook wb = xls::readWorkbookData(xlsFile(workbook({}, {{QStringLiteral("S"), cells}})));
        const xls::Sheet &s = wb.sheets[0];
        QCOMPARE(int(s.cells.size()), 3 * 250 + 4);
        for (std::size_t i = 1; i < s.cells.size(); ++i) {
            const xls::Cell &a = s.cells[i - 1], &b = s.cells[i];
            QVERIFY(a.row < b.row || (a.row == b.row && a.col < b.col));
        }
        QCOMPARE(s.find(2, 17)->number, 1017.0);
        QCOMPARE(s.find(3, 255)->number, -3.0);
        QCOMPARE(s.ncols, 256u);
    }

    // Many sheets and many number formats: nothing in the reader may take time that grows
    // with the square of their count (a hang on a hostile file).
    void manySheetsAndFormats()
    {
        // Format numbers start at 164 and end at 60163, which still fits 16 bits. Odd entries are
        // date formats. The single cell sits in the last sheet and uses XF 59999, an odd one, so
        // it is a date only if the reader has matched the right format and the right substream
        // among 60000 of each.
        QByteArray globals;
        for (int i = 0; i < 60000; ++i) {
            QByteArray fmt;
            put16(fmt, std::uint16_t(164 + i % 60000));
            fmt += ustring(i % 2 ? QStringLiteral("yyyy-mm-dd") : QStringLiteral("0.00"));
            globals += record(0x041E, fmt) + xf(std::uint16_t(164 + i));
        }
        QList<SheetSpec> sheets;
        for (int i = 0; i < 60000; ++i)
            sheets.append({QStringLiteral("S%1").arg(i), i == 59999 ? number(0, 0, 1, 59999) : QByteArray()});
        const xls::Workbook wb = xls::readWorkbookData(compound({{QStringLiteral("Workbook"), workbook(globals, sheets)}}));
        QCOMPARE(int(wb.sheets.size()), 60000);
        QCOMPARE(wb.sheets.back().find(0, 0)->type, CellType::Date);
    }

    // Shared strings stay valid and independent after the workbook is gone.
    void stringsOutliveWorkbook()
    {
        QString kept;
        QStringList all;
        {
            const xls::Workbook wb = xls::readWorkbook(dataFile("nasty.xls"));
            kept = wb.text(*wb.sheets[0].find(1, 0));
            for (const QString &s : wb.strings)
                all << s;
        }
        QCOMPARE(kept, QStringLiteral("  O'Brien & Söhne Fixings Pty. Ltd.  "));
        // Appending to the copy must not touch the other copies of the same text. The list filled
        // from the workbook still has to contain the string without the exclamation mark, after
        // the workbook has been destroyed.
        kept += QStringLiteral("!"); // changes only this copy
        QVERIFY(kept.endsWith(QLatin1Char('!')));
        QVERIFY(all.contains(QStringLiteral("ProductOrderCode")));
        QVERIFY(all.contains(QStringLiteral("  O'Brien & Söhne Fixings Pty. Ltd.  ")));
        // Reads the string up to its first zero character. It equals the original only if the
        // characters are followed by a terminator, which code that passes utf16() to a C interface
        // depends on.
        QCOMPARE(QString::fromUtf16(reinterpret_cast<const char16_t *>(all.first().utf16())), all.first()); // terminated
    }

    // A file with a BIFF5 "Book" and a BIFF8 "Workbook" stream reads the BIFF8 one; a
    // BIFF5-only file is refused as an older format.
    // Older formats, by hand where the corpus has no example: every cell record of each
    // version, dates by XF and FORMAT, text in the code page, the sheet list of Excel 5.0/95.
    void olderFormats()
    {
        auto bytes = [](std::initializer_list<int> v) {
            QByteArray b;
            for (int x : v)
                b.append(char(x));
            return b;
        };
        auto f64 = [](double v) {
            QByteArray b;
            putF64(b, v);
            return b;
        };
        auto u16s = [](std::initializer_list<int> v) {
            QByteArray b;
            for (int x : v)
                put16(b, std::uint16_t(x));
            return b;
        };
        // Text in the older formats is a length followed by one byte per character, without a
        // width flag. Cell records from Excel 3.0 on use a 16-bit length, while names, formats and
        // Excel 2.x cells use a single byte, hence the switch.
        auto text8 = [](const QByteArray &t, bool wideCount) {
            QByteArray b;
            wideCount ? put16(b, std::uint16_t(t.size())) : void(b.append(char(t.size())));
            return b + t;
        };
        const QByteArray stringResult = bytes({0, 0, 0, 0, 0, 0, 0xFF, 0xFF});

        // Excel 2.x: cells carry 3 attribute bytes (XF index in bits 0-5 of the first; 63: the
        // IXFE record before says), no CODEPAGE (so Windows-1252), FORMATs numbered in order.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        {
            // Builds the start of an Excel 2.x cell: row, column and three attribute bytes with
            // the XF index in the first. The record before cell 0,2 supplies XF 1 for it, so 7 is
            // a date. The next cell also says 63 but has no such record of its own, and it must be
            // a plain number again: the supplied index serves one cell.
            auto attr = [&](int row, int col, int xf) { return u16s({row, col}) + bytes({xf, 0, 0}); };
            const QByteArray stream =
                record(0x0009, u16s({2, 0x10})) + record(0x001E, text8("General", false))
                + record(0x001E, text8("d/m/yy", false)) + record(0x0043, bytes({0, 0, 0, 0}))
                + record(0x0043, bytes({0, 0, 1, 0})) + record(0x0002, attr(0, 0, 0) + u16s({42}))
                + record(0x0003, attr(0, 1, 1) + f64(36526)) + record(0x0044, u16s({1}))
                + record(0x0002, attr(0, 2, 63) + u16s({7})) + record(0x0002, attr(0, 3, 63) + u16s({8}))
                + record(0x0004, attr(1, 0, 0) + text8("Caf\xE9 \x80", false)) + record(0x0001, attr(1, 1, 0))
                + record(0x0005, attr(1, 2, 0) + bytes({1, 0})) + record(0x0005, attr(1, 3, 0) + bytes({0x07, 1}))
                + record(0x0006, attr(2, 0, 0) + stringResult + bytes({0, 0}))
                + record(0x0007, text8("from a formula", false)) + record(0x0006, attr(2, 1, 1) + f64(1.5) + bytes({0, 0}))
                + record(0x000A, {});
            // These files contain no sheet name, so the reader takes it from the file name without
            // its extension. The data therefore has to go through a file on disk, and not through
            // readWorkbookData like the other hand-made streams.
            const QString path = dir.filePath(QStringLiteral("Prices 1991.xls"));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(stream) == stream.size());
            f.close();
            const xls::Workbook wb = xls::readWorkbook(path);
            QCOMPARE(wb.biffVersion, 20);
            QCOMPARE(wb.sheets.size(), std::size_t(1));
            QCOMPARE(wb.sheets[0].name, QStringLiteral("Prices 1991"));
            const xls::Sheet &s = wb.sheets[0];
            QCOMPARE(s.cells.size(), std::size_t(9)); // the BLANK is no cell
            struct Want { int row, col; CellType type; QString shown; };
            // Ten cells are written and nine listed, as the blank one at 1,1 leaves no trace. The
            // bytes E9 and 80 in the text must turn into é and the euro sign, which shows that
            // Windows-1252 was used although the stream names no code page.
            const Want want[] = {
                {0, 0, CellType::Number, "42"}, {0, 1, CellType::Date, "36526"}, {0, 2, CellType::Date, "7"},
                {0, 3, CellType::Number, "8"}, {1, 0, CellType::Text, QStringLiteral(u"Caf\u00e9 \u20ac")},
                {1, 2, CellType::Boolean, "TRUE"}, {1, 3, CellType::Error, "#DIV/0!"},
                {2, 0, CellType::Text, "from a formula"}, {2, 1, CellType::Date, "1.5"}};
            for (const Want &w : want) {
                const xls::Cell *c = s.find(std::uint32_t(w.row), std::uint16_t(w.col));
                const QString where = QStringLiteral("BIFF2 %1,%2").arg(w.row).arg(w.col);
                QVERIFY2(c && c->type == w.type && wb.displayText(*c) == w.shown, qPrintable(where));
            }
            QVERIFY(s.find(2, 0)->formula);
        }

        // Excel 3.0 and 4.0: u16 XF in the cells, XF format index in its second byte; BIFF4
        // FORMATs carry two unused bytes. RK numbers, formula booleans and errors.
        for (const int version : {3, 4}) {
            const bool four = version == 4;
            const QByteArray format = four ? u16s({0}) + text8("yyyy-mm-dd", false) : text8("yyyy-mm-dd", false);
            // The RK value starts with byte CA, which is 202, or 50 shifted left by two bits plus
            // the integer flag, so cell 0,1 must read as 50. Its five text bytes at 1,0 are
            // Cyrillic only under code page 1251, named at the top of the stream. The second XF
            // points to the second FORMAT, and that makes 40000 a date.
            const QByteArray stream =
                record(four ? 0x0409 : 0x0209, u16s({0, 0x10, 0})) + record(0x0042, u16s({1251}))
                + record(four ? 0x041E : 0x001E, four ? u16s({0}) + text8("0.00", false) : text8("0.00", false))
                + record(four ? 0x041E : 0x001E, format) + record(four ? 0x0443 : 0x0243, bytes({0, 0, 0, 0}))
                + record(four ? 0x0443 : 0x0243, bytes({0, 1, 0, 0})) + record(0x0203, u16s({0, 0, 1}) + f64(40000))
                + record(0x027E, u16s({0, 1, 0}) + QByteArray("\x02\x00\x00\x00", 4).replace(0, 1, "\xCA"))
                + record(0x0204, u16s({1, 0, 0}) + text8("\xCF\xF0\xE0\xE9\xF1", true))
                + record(four ? 0x0406 : 0x0206, u16s({2, 0, 0}) + bytes({1, 0, 1, 0, 0, 0, 0xFF, 0xFF}) + u16s({0, 0}))
                + record(four ? 0x0406 : 0x0206, u16s({2, 1, 0}) + bytes({2, 0, 0x2A, 0, 0, 0, 0xFF, 0xFF}) + u16s({0, 0}))
                + record(0x000A, {});
            const xls::Workbook wb = xls::readWorkbookData(stream);
            const QString where = QStringLiteral("BIFF%1").arg(version);
            QVERIFY2(wb.biffVersion == version * 10 && wb.sheets.size() == 1 && wb.sheets[0].cells.size() == 5,
                     qPrintable(where));
            const xls::Sheet &s = wb.sheets[0];
            QVERIFY2(s.find(0, 0)->type == CellType::Date && s.find(0, 0)->number == 40000, qPrintable(where));
            QVERIFY2(s.find(0, 1)->type == CellType::Number && s.find(0, 1)->number == 50, qPrintable(where));
            QCOMPARE(wb.text(*s.find(1, 0)), QStringLiteral(u"\u041f\u0440\u0430\u0439\u0441"));
            QVERIFY2(s.find(2, 0)->type == CellType::Boolean && s.find(2, 0)->number == 1, qPrintable(where));
            QVERIFY2(wb.displayText(*s.find(2, 1)) == QLatin1String("#N/A"), qPrintable(where));
        }

        // Excel 5.0/95: the Book stream, sheets from BOUNDSHEET in the code page, built-in and
        // custom date formats by id, RSTRING, MULRK, a formula's text result, a chart entry.
        {
            // The first four bytes are the position of the sheet's substream. They stay zero here
            // because the positions are known only when the whole stream is put together, and are
            // filled in further down.
            auto boundSheet = [&](const QByteArray &name, int vis, int type) {
                return record(0x0085, QByteArray(4, '\0') + bytes({vis, type}) + text8(name, false));
            };
            QByteArray globals = bof(0x0500, 0x0005) + record(0x0042, u16s({1252})) + record(0x0022, u16s({1}))
                                 + record(0x041E, u16s({164}) + text8("dd.mm.yyyy", false)) + xf(0) + xf(14) + xf(164)
                                 + xf(2);
            const qsizetype firstEntry = globals.size();
            globals += boundSheet("Pr\xE9ise", 0, 0) + boundSheet("Hidden", 1, 0) + boundSheet("Chart", 0, 2);
            // NAME: flags, key, name length, formula size, link, sheet (1-based), 4 lengths,
            // name, formula: a 3-D area, a built-in local to a sheet, a 3-D cell, a constant.
            auto name5 = [&](int flags, int sheet, const QByteArray &name, const QByteArray &formula) {
                return record(0x0018, u16s({flags}) + bytes({0, int(name.size())}) + u16s({int(formula.size()), 0, sheet})
                                          + QByteArray(4, '\0') + name + formula);
            };
            // In this format the reference holds the sheet numbers itself, counted from 0, instead
            // of pointing into a table as in handMadeRecords. Rows take two bytes and columns one.
            // Two rows and two columns make an area, and one of each makes a single cell, reported
            // with first and last equal, as 4:4 2:2.
            auto ref3d = [&](int ptg, int sheet, std::initializer_list<int> rows, std::initializer_list<int> cols) {
                QByteArray f = bytes({ptg, 0xFF, 0xFF}) + QByteArray(8, '\0') + u16s({sheet, sheet});
                for (int r : rows)
                    f += u16s({r});
                for (int c : cols)
                    f += bytes({c});
                return f;
            };
            globals += name5(0, 0, "Part", ref3d(0x3B, 0, {0, 2}, {0, 1}))
                       + name5(0x20, 2, QByteArray(1, '\x06'), ref3d(0x3B, 1, {0, 9}, {0, 3}))
                       + name5(0, 0, "Rate", ref3d(0x3A, 1, {4}, {2})) + name5(0, 0, "Calc", bytes({0x1E, 7, 0}))
                       + eof();
            // The three RK values are the same: byte 0E is 14, or 3 shifted left by two bits plus
            // the integer flag. Only the XF index differs, 1, 2 and 3, so whether a cell is a date
            // depends on its format alone. The text result of the formula comes in the record
            // after it.
            const QByteArray sheet1 =
                bof(0x0500, 0x0010) + record(0x00D6, u16s({0, 0, 0}) + text8("Stra\xDF" "e", true) + bytes({1, 0, 0}))
                + record(0x00BD, u16s({1, 0}) + u16s({1}) + QByteArray("\x02\x00\x00\x00", 4).replace(0, 1, "\x0E")
                                  + u16s({2}) + QByteArray("\x02\x00\x00\x00", 4).replace(0, 1, "\x0E")
                                  + u16s({3}) + QByteArray("\x02\x00\x00\x00", 4).replace(0, 1, "\x0E") + u16s({2}))
                + record(0x0006, u16s({2, 0, 0}) + stringResult + u16s({0}) + QByteArray(4, '\0') + u16s({0}))
                + record(0x0207, text8("result", true)) + eof();
            const QByteArray sheet2 = bof(0x0500, 0x0010) + record(0x0204, u16s({0, 0, 0}) + text8("x", true)) + eof();
            const QByteArray chart = bof(0x0500, 0x0020) + eof();
            QByteArray stream = globals + sheet1 + sheet2 + chart;
            const qsizetype entry = 4 + 4 + 2 + 1 + 6; // a BOUNDSHEET with a 6-character name
            // An entry starts with a 4-byte record header, so adding 4 reaches its position field.
            // The first two names have 6 characters and make entries of 17 bytes, which puts the
            // third at firstEntry + 34. Its own shorter name does not matter, since nothing is
            // located after it. Each position is the sum of the blocks in front of that sheet.
            set32(stream, firstEntry + 4, std::uint32_t(globals.size()));
            set32(stream, firstEntry + entry + 4, std::uint32_t(globals.size() + sheet1.size()));
            set32(stream, firstEntry + 2 * entry + 4, std::uint32_t(globals.size() + sheet1.size() + sheet2.size()));
            const QByteArray file = xlsFile(stream, QStringLiteral("Book"));
            const xls::Workbook wb = xls::readWorkbookData(file);
            QCOMPARE(wb.biffVersion, 50);
            QCOMPARE(wb.dateMode, 1);
            QCOMPARE(wb.sheets.size(), std::size_t(3));
            QCOMPARE(wb.sheets[0].name, QStringLiteral(u"Pr\u00e9ise"));
            QVERIFY(wb.sheets[1].visibility == xls::Visibility::Hidden && wb.sheets[1].cells.size() == 1);
            QVERIFY(wb.sheets[2].kind == xls::SheetKind::Chart);
            const xls::Sheet &s = wb.sheets[0];
            QCOMPARE(wb.text(*s.find(0, 0)), QStringLiteral(u"Stra\u00dfe"));
            QVERIFY(s.find(1, 0)->type == CellType::Date && s.find(1, 0)->number == 3);    // built-in 14
            QVERIFY(s.find(1, 1)->type == CellType::Date);                                 // custom 164
            QVERIFY(s.find(1, 2)->type == CellType::Number);                               // built-in 2: 0.00
            QCOMPARE(wb.text(*s.find(2, 0)), QStringLiteral("result"));
            QCOMPARE(wb.names.size(), std::size_t(4));
            auto area = [](const xls::DefinedName &n) {
                return QStringLiteral("%1 %2 %3:%4 %5:%6 %7%8").arg(n.name).arg(n.sheet).arg(n.firstRow).arg(n.lastRow)
                    .arg(n.firstCol).arg(n.lastCol).arg(n.scopeSheet).arg(n.builtin ? " builtin" : "");
            };
            QCOMPARE(area(wb.names[0]), QStringLiteral("Part 0 0:2 0:1 -1"));
            QCOMPARE(area(wb.names[1]), QStringLiteral("Print_Area 1 0:9 0:3 1 builtin"));
            QCOMPARE(area(wb.names[2]), QStringLiteral("Rate 1 4:4 2:2 -1"));
            QCOMPARE(wb.names[3].sheet, -1);
            // A head-only read keeps the first rows and says it left some out.
            const xls::Workbook head = xls::readWorkbookData(file, xls::ReadOptions{1});
            // The first sheet has one cell in row 0, three in row 1 and one in row 2. With a limit
            // of one row only the first remains, and the flag has to admit that something is
            // missing.
            QVERIFY(!head.complete && head.sheets[0].cells.size() == 1);
            // Cut inside the sheets: refused as damaged, never read in part.
            expectError(xlsFile(stream.left(stream.size() - 40), QStringLiteral("Book")), Kind::Damaged);
        }
    }

    void streamChoice()
    {
        // The older stream comes first in the container, so taking the first match would give the
        // wrong workbook. The newer one is named in capitals, which also shows that stream names
        // are found regardless of case. Neither name being present is an error of its own kind and
        // not damage.
        const QByteArray biff8 = workbook({}, {{QStringLiteral("Eight"), number(0, 0, 8)}});
        QByteArray biff5 = bof(0x0500, 0x0005) + eof();
        const xls::Workbook wb =
            xls::readWorkbookData(compound({{QStringLiteral("Book"), biff5}, {QStringLiteral("WORKBOOK"), biff8}}));
        QCOMPARE(wb.sheets[0].name, QStringLiteral("Eight"));
        QCOMPARE(xls::readWorkbookData(compound({{QStringLiteral("Book"), biff5}})).biffVersion, 50);
        expectError(compound({{QStringLiteral("Something"), biff8}}), Kind::NoWorkbook);
    }

    void badInput_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("says");

        // The third column is a fragment of the message, compared without regard to case by
        // expectError. The fragments make sure that the user is told what the file really is, such
        // as a text file or a PNG image, and not merely that it could not be read.
        QTest::newRow("zero bytes") << QByteArray() << Kind::NotCompound << "empty";
        QTest::newRow("text") << QByteArray("Code,Price\nA-1,2.50\n") << Kind::NotCompound << "text file";
        QTest::newRow("html") << QByteArray("<html><table><tr><td>1</td></tr></table></html>") << Kind::NotCompound
                              << "HTML";
        // The length is passed because the data contains zero bytes. Without it the array would
        // end at the first zero, and the row would test a shorter input than the one written here.
        QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) << Kind::NotCompound << "PNG image";
        // Zip packages go to the .xlsx reader (tests/workbookfile/xlsx); these are cut short.
        QTest::newRow("xlsx") << QByteArray("PK\x03\x04\x14\0\0\0\x08\0[Content_Types].xml", 29) << Kind::Damaged
                              << "package is damaged";
        QTest::newRow("zip") << QByteArray("PK\x03\x04\x14\0\0\0\x08\0readme.txt", 20) << Kind::Damaged << "damaged";
        QTest::newRow("raw biff2 cut short") << QByteArray("\x09\x00\x04\x00\x02\x00\x10\x00", 8) << Kind::Damaged
                                             << "cut short";
        QTest::newRow("raw biff4 workbook") << QByteArray("\x09\x04\x06\x00\x00\x00\x00\x01\x00\x00", 10)
                                            << Kind::OlderFormat << "several sheets";
        QTest::newRow("header only") << fileBytes(dataFile("basic.xls")).left(512) << Kind::Damaged << "damaged";

        const QByteArray eightSheet = workbook({}, {{QStringLiteral("S"), number(0, 0, 1)}});
        QTest::newRow("password") << xlsFile(workbook(record(0x002F, QByteArray(54, '\0')), {})) << Kind::Encrypted
                                  << "password-protected";
        // Encryption headers that are cut short or claim more than they hold.
        QByteArray rc4Short;
        put16(rc4Short, 1);
        put16(rc4Short, 1);
        put16(rc4Short, 1);
        QTest::newRow("RC4 header cut short") << xlsFile(workbook(record(0x002F, rc4Short), {})) << Kind::Encrypted
                                              << "password-protected";
        // The header size is close to the top of the 32-bit range, while only 80 bytes follow.
        // Adding an offset to it in 32 bits would wrap to a small number and pass a length check.
        // The file still has to be reported as password-protected, since the record itself is
        // enough to know that.
        QByteArray cryptoApiHuge;
        put16(cryptoApiHuge, 1);
        put16(cryptoApiHuge, 4);
        put16(cryptoApiHuge, 2);
        put32(cryptoApiHuge, 0);
        put32(cryptoApiHuge, 0xFFFFFFF0); // header size
        cryptoApiHuge.append(80, '\0');
        QTest::newRow("CryptoAPI header size beyond the record")
            << xlsFile(workbook(record(0x002F, cryptoApiHuge), {})) << Kind::Encrypted << "password-protected";
        QTest::newRow("FILEPASS cut short") << xlsFile(workbook(record(0x002F, QByteArray(1, '\1')), {}))
                                            << Kind::Encrypted << "password-protected";
        QTest::newRow("biff5 cut short") << xlsFile(bof(0x0500, 0x0005), QStringLiteral("Book")) << Kind::Damaged
                                         << "cut short";
        QTest::newRow("no workbook stream") << compound({{QStringLiteral("WordDocument"), eightSheet}})
                                            << Kind::NoWorkbook << "Word";
        QTest::newRow("encrypted xlsx") << compound({{QStringLiteral("EncryptionInfo"), QByteArray(8, '\0')},
                                                     {QStringLiteral("EncryptedPackage"), QByteArray(8, '\0')}})
                                        << Kind::Encrypted << "password";
        QTest::newRow("no BOF") << xlsFile(QByteArray(64, '\x01')) << Kind::Damaged << "BOF";

        // Damage to the container: the layout of compound() is known (sector 0 FAT at
        // offset 512, sector 1 directory at 1024, the stream from sector 2 on).
        const QByteArray good = xlsFile(eightSheet);
        // Entry n of the sector table lies at 512 + 4 * n and holds the number of the sector that
        // follows n. Writing 1 into entry 1 makes the directory its own successor, so a reader
        // that simply follows the chain would not come to an end.
        QByteArray dirLoop = good;
        set32(dirLoop, 512 + 4 * 1, 1); // directory sector points to itself
        QTest::newRow("directory chain loop") << dirLoop << Kind::Damaged << "loops";
        QByteArray streamLoop = good;
        set32(streamLoop, 512 + 4 * 3, 2); // stream: 2 -> 3 -> 2
        QTest::newRow("stream chain loop") << streamLoop << Kind::Damaged << "loops";
        QByteArray outOfRange = good;
        set32(outOfRange, 512 + 4 * 2, 100000);
        QTest::newRow("sector out of range") << outOfRange << Kind::Damaged << "damaged";
        QByteArray dirStart = good;
        set32(dirStart, 48, 0x7FFFFFF0);
        QTest::newRow("directory start out of range") << dirStart << Kind::Damaged << "damaged";
        QByteArray hugeFat = good;
        set32(hugeFat, 44, 0x40000000);
        QTest::newRow("huge FAT count") << hugeFat << Kind::Damaged << "damaged";
        // The sector size is stored as a power of two: the 512-byte sectors used here are a shift
        // of 9. A shift of 40 would mean a terabyte per sector and does not fit a 32-bit integer,
        // so it must be refused before it is used in a calculation.
        QByteArray sectorShift = good;
        set16(sectorShift, 30, 40);
        QTest::newRow("sector size") << sectorShift << Kind::Damaged << "sector size";
        QByteArray fatBeyond = good;
        set32(fatBeyond, 76, 5000);
        QTest::newRow("FAT sector beyond end") << fatBeyond << Kind::Damaged << "damaged";
        QByteArray manyNumbers;
        for (std::uint16_t r = 0; r < 100; ++r)
            manyNumbers += number(r, 0, r);
        // Directory entries are 128 bytes long, so 1024 + 128 is the second entry, and its size
        // field lies 120 bytes in. The size then claims almost 4 GB, while the chain ends after
        // its first sector of 512 bytes. The records run out in the middle of the sheet, which has
        // to be noticed instead of returning the rows read so far.
        QByteArray hugeStream = xlsFile(workbook({}, {{QStringLiteral("S"), manyNumbers}}));
        set32(hugeStream, 1024 + 128 + 120, 0xFFFFFF00); // size of the workbook stream
        set32(hugeStream, 512 + 4 * 2, 0xFFFFFFFE);      // chain ends inside the sheet's records
        QTest::newRow("stream size far beyond chain") << hugeStream << Kind::Damaged << "truncated";

        // DIFAT: a file whose FAT needs more than 109 sectors, with an extension chain that
        // points to itself.
        QByteArray difat = good;
        difat.resize(512 * 200, '\0');
        set32(difat, 44, 150);          // FAT sectors
        set32(difat, 68, 150);          // first DIFAT sector
        set32(difat, 72, 1);
        for (int i = 0; i < 109; ++i)
            set32(difat, 76 + 4 * i, 0);
        // Sector n starts at 512 * (n + 1), as the file header occupies the first 512 bytes, so
        // sector 150 is at 512 * 151. It holds 127 entries and, in its last four bytes, the number
        // of the next such sector. The header itself has room for the first 109.
        const qsizetype d = 512 * 151;
        for (int i = 0; i < 127; ++i)
            set32(difat, d + 4 * i, 0xFFFFFFFF);
        set32(difat, d + 4 * 127, 150); // next DIFAT sector: itself
        QTest::newRow("DIFAT loop") << difat << Kind::Damaged << "loops";

        // Records that run past the end of the stream or point nowhere.
        QByteArray cutSheet = workbook({}, {{QStringLiteral("S"), number(0, 0, 1)}});
        cutSheet.chop(4 + 10); // drops the sheet's EOF and half of its NUMBER record
        QTest::newRow("stream ends inside a record")
            << compound({{QStringLiteral("Workbook"), cutSheet}}) << Kind::Damaged << "damaged";
        QByteArray badOffset = workbook({}, {{QStringLiteral("S"), number(0, 0, 1)}, {QStringLiteral("T"), number(0, 0, 2)}});
        set32(badOffset, 20 + 4, 0x7FFFFFFF); // first BOUNDSHEET offset
        // The opening record takes 20 bytes. The first sheet entry with a one-letter name takes
        // 13, so the second starts at 33 and its position field at 37. Position zero of that
        // substream holds the record number that marks its beginning. Overwriting it leaves one
        // substream for two sheets, so the fallback tested in misplacedSheetOffset cannot apply.
        const std::uint32_t second = qFromLittleEndian<std::uint32_t>(badOffset.constData() + 37);
        set16(badOffset, second, 0x0001); // the second substream loses its BOF: nothing to stand in
        QTest::newRow("sheet offset outside stream") << xlsFile(badOffset) << Kind::Damaged << "outside";
        QTest::newRow("missing shared string")
            << xlsFile(workbook({}, {{QStringLiteral("S"), labelSst(0, 0, 5)}})) << Kind::Damaged << "string";

        // The same faults far below the first row, where a head-only read keeps no cells.
        const QByteArray oneString = sstRecords({QStringLiteral("only")});
        // Row index 40 lies far outside the single row that the second read in badInput keeps. The
        // table has one string and the cell asks for number 5, so the reader has to check the
        // indices of cells it is about to leave out.
        QTest::newRow("missing shared string, row 41")
            << xlsFile(workbook({}, {{QStringLiteral("S"), labelSst(0, 0, 0) + labelSst(40, 0, 5)}}, oneString))
            << Kind::Damaged << "string";
        QByteArray shortText = cellHead(40, 0, 0);
        put16(shortText, 50); // 50 characters promised, 3 given
        shortText.append(char(0)).append("abc");
        QTest::newRow("text cell cut short, row 41")
            << xlsFile(workbook({}, {{QStringLiteral("S"), number(0, 0, 1) + record(0x0204, shortText)}}))
            << Kind::Damaged << "cut short";
        QByteArray textFormula = cellHead(40, 0, 0) + QByteArray("\x00\x00\x00\x00\x00\x00\xFF\xFF", 8);
        textFormula.append(8, '\0');
        QByteArray shortResult;
        put16(shortResult, 50);
        shortResult.append(char(0)).append("abc");
        QTest::newRow("formula text cut short, row 41")
            << xlsFile(workbook({}, {{QStringLiteral("S"), number(0, 0, 1) + record(0x0006, textFormula)
                                                               + record(0x0207, shortResult)}}))
            << Kind::Damaged << "cut short";
        QByteArray lateCut = workbook({}, {{QStringLiteral("S"), manyNumbers}});
        lateCut.chop(4 + 10);
        QTest::newRow("stream ends inside a record, row 100")
            << compound({{QStringLiteral("Workbook"), lateCut}}) << Kind::Damaged << "damaged";
    }
    void badInput()
    {
        // The same expectation is applied to a whole read and to one limited to a single row. A
        // file must not be accepted or refused depending on how much of it was asked for.
        QFETCH(QByteArray, data);
        QFETCH(Kind, kind);
        QFETCH(QString, says);
        expectError(data, kind, says);
        expectError(data, kind, says, xls::ReadOptions{1}); // damage past the head counts too
    }

    // Memory follows the file, not the sizes and counts written in it: a small file whose
    // fields promise huge tables is read (or refused), and its query tables built, within a
    // budget of a few megabytes.
    void hostileSizesStayWithinTheFile_data()
    {
        QTest::addColumn<QByteArray>("data");
        QByteArray numbers;
        for (std::uint16_t r = 0; r < 2000; ++r)
            numbers += number(r, 0, r);

        // Both counts claim about two billion strings while one is present. A reader that reserves
        // room for the count would exceed the memory limit before it looked at the first string.
        QByteArray sst;
        put32(sst, 0x7FFFFFFF);
        put32(sst, 0x7FFFFFFF);
        sst += ustring(QStringLiteral("only"));
        QTest::newRow("shared string counts") << xlsFile(workbook({}, {{QStringLiteral("S"), labelSst(0, 0, 0)}},
                                                                  record(0x00FC, sst)));

        // The record declares 65536 rows and 256 columns, but the sheet has one cell. The declared
        // size may not be used to allocate a table of more than 16 million cells.
        QByteArray dims;
        put32(dims, 0);
        put32(dims, 65536);
        put16(dims, 0);
        put16(dims, 256);
        put16(dims, 0);
        QTest::newRow("sheet dimensions")
            << xlsFile(workbook({}, {{QStringLiteral("S"), record(0x0200, dims) + number(0, 0, 1)}}));

        // Cells far apart: the sheets' tables span 65,536 rows by 256 columns, yet hold a few
        // hundred cells.
        QList<SheetSpec> far;
        // Each sheet has 256 cells, all in the last row. A dense table would need 65536 * 256
        // places per sheet, eight times over, so both the sheets and the query tables built from
        // them have to be sized by the cells that exist.
        for (int s = 0; s < 8; ++s) {
            QByteArray corner;
            for (std::uint16_t c = 0; c < 256; ++c)
                corner += number(65535, c, c);
            far.append({QStringLiteral("S%1").arg(s), corner});
        }
        QTest::newRow("cells far apart") << xlsFile(workbook({}, far));

        QByteArray stream = xlsFile(workbook({}, {{QStringLiteral("S"), numbers}}));
        set32(stream, 1024 + 128 + 120, 0xFFFFFF00); // size of the workbook stream
        QTest::newRow("stream size") << stream;
        // The root entry is the first in the directory, so its start sector is at 1024 + 116 and
        // its size at 1024 + 120. The workbook itself does not depend on these fields, and the
        // claimed size must not lead to an allocation.
        QByteArray mini = xlsFile(workbook({}, {{QStringLiteral("S"), numbers}}));
        set32(mini, 1024 + 116, 2);          // the root's mini stream starts at the first data sector
        set32(mini, 1024 + 120, 0xFFFFFFF0); // and claims 4 GB
        QTest::newRow("mini stream size") << mini;

        // Each of the 500 cells promises 65535 characters of two bytes and delivers one. Reserving
        // the promised length for each would take about 65 MB, well over the budget for a file
        // this small. A refusal is as good as a read here, since the helper program returns 0 for
        // both.
        QByteArray longTexts;
        for (std::uint16_t r = 0; r < 500; ++r) {
            QByteArray t = cellHead(r, 0, 0);
            put16(t, 0xFFFF);
            t.append(char(1)).append("a\0", 2);
            longTexts += record(0x0204, t);
        }
        QTest::newRow("text lengths") << xlsFile(workbook({}, {{QStringLiteral("S"), longTexts}}));

        // Two thousand sheet entries that all point at one substream of two thousand cells.
        QByteArray globals = bof(0x0600, 0x0005);
        // Remembers where each entry's position field is. After the last entry the size of the
        // globals is final, and every field receives it, so 2000 sheets point to the single
        // substream appended there. Reading it anew for each sheet would produce four million
        // cells from a small file.
        QList<qsizetype> offsets;
        for (int i = 0; i < 2000; ++i) {
            QByteArray b;
            put32(b, 0);
            b.append(char(0)).append(char(0));
            const QString name = QStringLiteral("S%1").arg(i);
            b.append(char(name.size())).append(char(0)).append(name.toLatin1());
            offsets << globals.size() + 4;
            globals += record(0x0085, b);
        }
        globals += eof();
        for (qsizetype at : offsets)
            set32(globals, at, std::uint32_t(globals.size()));
        QTest::newRow("sheets sharing one substream")
            << compound({{QStringLiteral("Workbook"), globals + bof(0x0600, 0x0010) + numbers + eof()}});
    }

    void hostileSizesStayWithinTheFile()
    {
        QFETCH(QByteArray, data);
        // The allowance is 16 MiB plus 64 bytes for each byte of the file, so a file of 10 KiB may
        // use an extra 640 KiB. Memory may grow in proportion to the input, but not with the
        // numbers written in it.
        const QString budget = QString::number(16 * 1024 * 1024 + 64 * qint64(data.size()));
        // The limit holds: a request beyond it fails.
        const int control = QProcess::execute(QStringLiteral(PL_BOUNDEDREAD), {budget, QStringLiteral("--control")});
        // The control run asks for more than the budget and must fail with 3. Without it, a limit
        // that has no effect would let the real run pass and prove nothing. 2 means the system
        // offers no such limit, which is a reason to skip and not a failure.
        if (control == 2)
            QSKIP("no memory limit for a process on this system");
        QCOMPARE(control, 3);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("hostile.xls"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
        f.close();
        QCOMPARE(QProcess::execute(QStringLiteral(PL_BOUNDEDREAD), {budget, path}), 0);
    }

    void badFilesOnDisk()
    {
        try {
            xls::readWorkbook(QStringLiteral(PL_TEST_DATA_DIR "/no-such-file.xls"));
            QFAIL("read a missing file");
        } catch (const xls::Error &e) {
            QCOMPARE(e.kind(), Kind::Io);
            QVERIFY(e.message().contains(QStringLiteral("no-such-file.xls")));
        }
    }

    // A sheet offset that points nowhere: the substreams in stream order stand in, as long
    // as there is one for each sheet.
    void misplacedSheetOffset()
    {
        // Both substreams keep their beginning, so two sheets find two substreams in stream order.
        // The values 1 and 2 show that the sheets were not swapped. Compare the badInput row where
        // the second substream has lost its start and the file is refused.
        QByteArray book = workbook({}, {{QStringLiteral("S"), number(0, 0, 1)}, {QStringLiteral("T"), number(0, 0, 2)}});
        set32(book, 20 + 4, 0x7FFFFFFF);
        const xls::Workbook wb = xls::readWorkbookData(xlsFile(book));
        QCOMPARE(wb.sheets[0].find(0, 0)->number, 1.0);
        QCOMPARE(wb.sheets[1].find(0, 0)->number, 2.0);
    }

    // Cyclic or broken sibling links in the directory tree are skipped, not followed forever.
    void directoryTreeCycle()
    {
        QByteArray data = xlsFile(workbook({}, {{QStringLiteral("S"), number(0, 0, 1)}}));
        set32(data, 1024 + 128 + 68, 1);  // workbook entry: left sibling = itself
        set32(data, 1024 + 128 + 72, 0);  // right sibling = the root
        const xls::Workbook wb = xls::readWorkbookData(data);
        // The name can only be right if the damaged entry was still found and its stream read, so
        // skipping the broken links must not skip the entry that carries them.
        QCOMPARE(wb.sheets[0].name, QStringLiteral("S"));
    }

    // Every prefix of a fixture either fails with a damage report or, when only unused
    // trailing sectors are missing, reads the same cells.
    void truncatedCopies()
    {
        for (const char *name : {"basic.xls", "formulas-libreoffice.xls"}) {
            const QByteArray full = fileBytes(dataFile(name));
            const xls::Workbook whole = xls::readWorkbookData(full);
            // The steps are finer in the first 1024 bytes, which hold the file header and the
            // sector after it, because a cut there can end inside any field. Odd steps make the
            // later cuts fall at changing places within records and sectors instead of on their
            // borders.
            for (qsizetype len = 0; len < full.size(); len += (len < 1024 ? 7 : 61)) {
                xls::Workbook wb;
                try {
                    wb = xls::readWorkbookData(full.left(len));
                } catch (const xls::Error &e) {
                    // With fewer than 8 bytes the container signature is incomplete, so the file
                    // cannot be recognised at all. From 8 on it is known to be a workbook
                    // container, and missing data has to be reported as damage. The empty input,
                    // length 0, belongs to the first case.
                    const Kind want = len < 8 ? Kind::NotCompound : Kind::Damaged;
                    QVERIFY2(e.kind() == want, qPrintable(QStringLiteral("%1 at %2: %3").arg(name).arg(len).arg(e.message())));
                    continue;
                }
                QVERIFY2(sameCells(wb, whole), qPrintable(QStringLiteral("%1 cut at %2 reads other cells").arg(name).arg(len)));
            }
        }
    }

    // Random damage: whatever happens, the reader returns or throws xls::Error.
    void randomByteFlips()
    {
        // The fixed seed gives the same sequence of damage on each run with the same fixtures, so
        // a failure can be repeated. The return value of readsOrRefuses is ignored on purpose:
        // both results are fine, and a crash, a hang or a foreign exception is what would fail.
        QRandomGenerator rng(20261215);
        for (const char *name : {"basic.xls", "nasty.xls", "formulas-libreoffice.xls"}) {
            const QByteArray full = fileBytes(dataFile(name));
            for (int round = 0; round < 400; ++round) {
                QByteArray d = full;
                const int flips = 1 + int(rng.bounded(8));
                for (int k = 0; k < flips; ++k) {
                    // Half the flips go to the header, FAT and directory, where they do most harm.
                    const qsizetype at = rng.bounded(2) ? rng.bounded(qsizetype(2048)) : rng.bounded(d.size());
                    d[at] = char(rng.bounded(256));
                }
                readsOrRefuses(d);
            }
        }
    }

    // Head-only reads of every fixture and corpus file: the whole read cut to the first rows.
    void headRead_data()
    {
        QTest::addColumn<QString>("path");
        QStringList files;
        for (const QString &f : QDir(QStringLiteral(PL_TEST_DATA_DIR)).entryList({QStringLiteral("*.xls")}, QDir::Files))
            files << QStringLiteral(PL_TEST_DATA_DIR "/") + f;
        const QString corpus = QStringLiteral(PL_SHARED_DIR "/corpus/xls");
        // If the corpus is not there, the iterator yields nothing and the table contains the
        // fixtures alone, so the test still has rows. The found paths are sorted because directory
        // order differs between systems, and rows from the corpus use relative paths, since file
        // names may repeat in its subfolders.
        QDirIterator it(corpus, {QStringLiteral("*.xls")}, QDir::Files, QDirIterator::Subdirectories);
        QStringList inCorpus;
        while (it.hasNext())
            inCorpus << it.next();
        inCorpus.sort();
        for (const QString &path : files + inCorpus)
            QTest::newRow(qPrintable(path.startsWith(corpus) ? QDir(corpus).relativeFilePath(path) : QFileInfo(path).fileName()))
                << path;
    }
    void headRead()
    {
        QFETCH(QString, path);
        std::optional<xls::Workbook> whole;
        std::optional<Kind> wholeError;
        try {
            // This read also leaves its head behind, which the first pass below relies on, so it
            // has to come before the loop. Its error, if there is one, is kept as the result each
            // head read must repeat.
            whole = xls::readWorkbook(path);
        } catch (const xls::Error &e) {
            wholeError = e.kind();
        }
        // Once from the head kept by the whole read, once read from the file itself.
        for (const bool cached : {true, false}) {
            for (const std::uint32_t maxRows : {1u, 2u, 3u, 16u}) {
                const QString where = QStringLiteral("%1 rows%2").arg(maxRows).arg(cached ? " (kept)" : "");
                // Cleared before each size and not just once, because the previous read may have
                // kept a head of its own. The kept pass comes first in the list, as clearing would
                // remove what it is meant to test.
                if (!cached)
                    xls::headcache::clear();
                try {
                    const xls::Workbook head = xls::readWorkbook(path, xls::ReadOptions{maxRows});
                    // Must stay in front of the comparison: when the whole read failed there is no
                    // workbook to dereference, and this check returns before that happens.
                    QVERIFY2(!wholeError, qPrintable(where + ": read the head of what the whole read refuses"));
                    const QString diff = headDiffers(head, *whole, maxRows);
                    QVERIFY2(diff.isEmpty(), qPrintable(where + ": " + diff));
                } catch (const xls::Error &e) {
                    QVERIFY2(wholeError == e.kind(), qPrintable(where + ": " + e.message()));
                }
            }
        }
    }

    // The kept head belongs to one version of one file: a file written over since, or
    // another file, is read again.
    void keptHeadFollowsTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("book.xls"));
        auto put = [&](const char *fixture) {
            // QFile::copy does not overwrite an existing file, so the old one has to go first. On
            // the very first call there is nothing to remove, and the result of remove is ignored
            // for that reason.
            QFile::remove(path);
            QVERIFY(QFile::copy(QStringLiteral(PL_TEST_DATA_DIR "/") + QLatin1String(fixture), path));
        };
        put("basic.xls");
        const xls::Workbook basic = xls::readWorkbook(path);
        QCOMPARE(headDiffers(xls::readWorkbook(path, xls::ReadOptions{2}), basic, 2), QString());
        put("no-vendor.xls");
        const xls::Workbook head = xls::readWorkbook(path, xls::ReadOptions{2});
        // The new file has one sheet where the old one had four, so an answer from the kept head
        // of the old file would be noticed at once.
        QCOMPARE(head.sheets.size(), std::size_t(1));
        QCOMPARE(headDiffers(head, xls::readWorkbook(path), 2), QString());
        { // written over in place, same size
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Keeping the size the same takes away the easiest sign of a change. Only the
            // modification time set below tells the versions apart, and the read has to fail
            // because the content is no longer a workbook.
            const QByteArray junk(int(f.size()), 'x');
            f.write(junk);
            f.flush(); // else the write lands at close, after the time set below, and stamps its own
            // Timestamps are coarse: make sure this write is seen as a later one.
            f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
        }
        QVERIFY_THROWS_EXCEPTION(xls::Error, xls::readWorkbook(path, xls::ReadOptions{2}));
        { // replaced by a file of the same size and modification time, as a rename does it
            put("basic.xls");
            const QDateTime modified = QFileInfo(path).lastModified();
            // Fills the cache with a good head for this path. Without this read nothing would be
            // kept, and the refusal expected after the swap would say nothing about whether the
            // cache notices it.
            xls::readWorkbook(path);
            const QString other = dir.filePath(QStringLiteral("other.xls"));
            QFile f(other);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(int(QFileInfo(path).size()), 'x'));
            f.flush();
            f.setFileTime(modified, QFileDevice::FileModificationTime);
            f.close();
            QTest::qWait(25); // a later change time, even on clocks of 100 ticks a second
            QVERIFY(QFile::remove(path));
            QVERIFY(QFile::rename(other, path));
            // Confirms the setup and not the reader: path, size and modification time now match
            // the kept version, so a cache that compared only these would return the old head. The
            // replacement must be recognised by something else, such as its change time or its
            // identity on disk.
            QCOMPARE(QFileInfo(path).lastModified(), modified);
            QVERIFY_THROWS_EXCEPTION(xls::Error, xls::readWorkbook(path, xls::ReadOptions{2}));
        }
        const QString copy = dir.filePath(QStringLiteral("copy.xls"));
        QVERIFY(QFile::copy(QStringLiteral(PL_TEST_DATA_DIR "/nasty.xls"), copy));
        QCOMPARE(xls::readWorkbook(copy, xls::ReadOptions{3}).sheets.size(), std::size_t(6));
    }

    // A whole read decodes the string table on a second thread while it reads the sheets;
    // the sheets' own texts (text cells, formula results, the empty result) are numbered
    // after the table once both are done, as a read in one pass numbers them.
    void sheetTextsAfterTheSharedStrings()
    {
        auto ownText = [](std::uint16_t row, std::uint16_t col, const QString &t) {
            return record(0x0204, cellHead(row, col, 0) + ustring(t));
        };
        // A kind of 0 announces a text in the next record, and 3 is an empty text with no record
        // after it. Calls that pass 0 are therefore followed by a record with the text.
        auto formula = [](std::uint16_t row, std::uint16_t col, char kind) {
            QByteArray f = cellHead(row, col, 0) + QByteArray(1, kind) + QByteArray("\x00\x00\x00\x00\x00\xFF\xFF", 7);
            f.append(8, '\0');
            return record(0x0006, f);
        };
        const QByteArray s = labelSst(0, 0, 1) + ownText(0, 1, QStringLiteral("own")) + formula(1, 0, 0)
            + record(0x0207, ustring(QStringLiteral("cached"))) + formula(1, 1, 3) + labelSst(2, 0, 2);
        const QByteArray t = ownText(0, 0, QStringLiteral("second")) + formula(0, 1, 3) + labelSst(0, 2, 0);
        const QByteArray tables = sstRecords({QStringLiteral("alpha"), QStringLiteral("beta")})
            + sstRecords({QStringLiteral("gamma")}); // a second table continues the first
        const QByteArray file = xlsFile(workbook({}, {{QStringLiteral("S"), s}, {QStringLiteral("T"), t}}, tables));
        const xls::Workbook whole = xls::readWorkbookData(file);
        // The limit of 100 rows keeps everything here, as the sheets have at most three rows, but
        // it takes the one-pass route. The two routes have to agree cell by cell.
        QVERIFY(sameCells(whole, xls::readWorkbookData(file, xls::ReadOptions{100}))); // one pass
        const xls::Sheet &a = whole.sheets[0], &b = whole.sheets[1];
        const QStringList got{textAt(whole, a, 1, 0), textAt(whole, a, 1, 1), textAt(whole, a, 2, 0),
                              textAt(whole, a, 2, 1), textAt(whole, a, 3, 0), textAt(whole, b, 1, 0),
                              textAt(whole, b, 1, 1), textAt(whole, b, 1, 2)};
        QCOMPARE(got, QStringList({"beta", "own", "cached", "", "gamma", "second", "", "alpha"}));
        // The empty text occurs in both sheets but is stored once, so four own texts follow the
        // three of the tables. "own" is the first of them and must have index 3, which holds only
        // if the numbering waits for both tables to be complete.
        QCOMPARE(whole.strings.size(), std::size_t(3 + 4)); // the table, then own, cached, "", second
        QCOMPARE(a.find(0, 1)->text, 3);

        // The tables have strings 0 to 2, and the cell asks for 3. That number will belong to the
        // sheet's own text "x" once the lists are joined, so the check has to use the size of the
        // table and not that of the joined list.
        const QByteArray missing = xlsFile(workbook({}, {{QStringLiteral("S"), ownText(0, 0, QStringLiteral("x")) + labelSst(1, 0, 3)}},
                                                    tables));
        QVERIFY_THROWS_EXCEPTION(xls::Error, xls::readWorkbookData(missing));
    }

    // A workbook read ahead on a worker serves the next whole read only while the file is
    // the same; a changed, damaged or other file reads as it would without it.
    void prefetchedReadFollowsTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("book.xls"));
        auto put = [&](const char *fixture, int laterSecs) {
            QFile::remove(path);
            QVERIFY(QFile::copy(QStringLiteral(PL_TEST_DATA_DIR "/") + QLatin1String(fixture), path));
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Sets the modification time explicitly, so that two versions written within the same
            // clock tick still differ. The first call uses 0 seconds and the later one 5.
            f.setFileTime(QDateTime::currentDateTime().addSecs(laterSecs), QFileDevice::FileModificationTime);
        };
        const xls::Workbook basic = xls::readWorkbook(dataFile("basic.xls"));
        const xls::Workbook noVendor = xls::readWorkbook(dataFile("no-vendor.xls"));
        xls::headcache::clear();

        put("basic.xls", 0);
        xls::prefetchWorkbook(path);
        QVERIFY(sameCells(xls::readWorkbook(path), basic));

        xls::prefetchWorkbook(path);
        // Gives the worker time to finish, so a complete but outdated workbook is waiting when the
        // file is replaced. Without the pause the worker might open the new file, and the outdated
        // case would not be tested.
        QTest::qWait(200); // the worker is done with the old file
        put("no-vendor.xls", 5);
        QVERIFY(sameCells(xls::readWorkbook(path), noVendor));

        // A workbook prefetched from one path must not be served for another. It is dropped
        // afterwards so that it cannot influence the steps below.
        xls::prefetchWorkbook(dataFile("basic.xls"));
        QVERIFY(sameCells(xls::readWorkbook(path), noVendor));
        xls::dropPrefetch();

        QByteArray damaged = fileBytes(dataFile("basic.xls"));
        damaged.truncate(damaged.size() / 2);
        QString plainError, prefetchedError;
        // The first round reads without a prefetch and the second with one, from the same damaged
        // bytes. The clear in each round removes what the earlier round kept. The messages must be
        // identical, so an error found on the worker thread reaches the caller unchanged.
        for (QString *error : {&plainError, &prefetchedError}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(damaged);
            f.close();
            xls::headcache::clear();
            if (error == &prefetchedError)
                xls::prefetchWorkbook(path);
            try {
                xls::readWorkbook(path);
            } catch (const xls::Error &e) {
                *error = e.message();
            }
        }
        QVERIFY(!plainError.isEmpty());
        QCOMPARE(prefetchedError, plainError);

        xls::prefetchWorkbook(dir.filePath(QStringLiteral("missing.xls")));
        QVERIFY_THROWS_EXCEPTION(xls::Error, xls::readWorkbook(dir.filePath(QStringLiteral("missing.xls"))));
        xls::dropPrefetch();
    }

    // Shared strings keep their indices in a head-only read; those no kept cell uses stay
    // null, and with nothing left out the read is the whole one. The table spans several
    // CONTINUE records, switching width at the splits, and runs past the reader's marks.
    void headReadStrings()
    {
        QStringList strings;
        for (int i = 0; i < 300; ++i)
            strings << QStringLiteral("S%1 ").arg(i) + QString(90 + i % 50, QLatin1Char('a' + i % 26))
                           + (i % 7 ? QString() : QStringLiteral(" Жук"));
        // Takes the first and last string and some in between, among them three neighbours, 63 to
        // 65. Reaching the right ones requires skipping over the unwanted strings exactly,
        // including those that change width in a CONTINUE record.
        const std::uint32_t inHead[] = {0, 63, 64, 65, 130, 299};
        QByteArray cells;
        for (std::uint16_t c = 0; c < std::size(inHead); ++c)
            cells += labelSst(0, c, inHead[c]);
        auto ownText = [](std::uint16_t row, const QString &t) { return record(0x0204, cellHead(row, 0, 0) + ustring(t)); };
        auto textFormula = [](std::uint16_t row, const QString &t) {
            QByteArray f = cellHead(row, 1, 0) + QByteArray("\x00\x00\x00\x00\x00\x00\xFF\xFF", 8);
            f.append(8, '\0');
            return record(0x0006, f) + record(0x0207, ustring(t));
        };
        cells += ownText(1, QStringLiteral("own")) + textFormula(2, QStringLiteral("cached"));
        // Rows 3 to 99 lie outside the head of three rows. They refer to strings 3 to 99 and bring
        // texts of their own, which would show up as additional decoded strings if the reader took
        // rows it is about to leave out into account.
        for (std::uint16_t r = 3; r < 100; ++r)
            cells += labelSst(r, 2, r % 300u) + ownText(r, QStringLiteral("far")) + textFormula(r, QStringLiteral("later"));
        // These two cells belong to rows 0 and 1 but follow row 99 in the stream. A head-only read
        // may therefore not stop at the first row past its limit, or both cells would be missing.
        cells += number(0, 8, 25) + labelSst(1, 2, 200); // written last, as some writers do
        const QByteArray file = xlsFile(workbook({}, {{QStringLiteral("S"), cells}}, sstRecords(strings, true)));
        const xls::Workbook whole = xls::readWorkbookData(file);

        const xls::Workbook head = xls::readWorkbookData(file, xls::ReadOptions{3});
        QCOMPARE(headDiffers(head, whole, 3), QString());
        QVERIFY(!head.complete);
        const xls::Sheet &s = head.sheets[0];
        for (std::uint16_t c = 0; c < std::size(inHead); ++c) {
            // The index stays that of the full table even though most entries were not decoded, so
            // a cell of a head can be related to the same string in a whole read.
            QCOMPARE(s.find(0, c)->text, std::int32_t(inHead[c]));
            QCOMPARE(head.text(*s.find(0, c)), strings[qsizetype(inHead[c])]);
        }
        QCOMPARE(head.text(*s.find(1, 2)), strings[200]);
        QCOMPARE(s.find(0, 8)->number, 25.0);
        QCOMPARE(head.text(*s.find(1, 0)), QStringLiteral("own"));
        QCOMPARE(head.text(*s.find(2, 1)), QStringLiteral("cached"));
        QVERIFY(head.strings.size() >= 300);
        int decoded = 0;
        for (std::size_t i = 0; i < 300; ++i)
            decoded += !head.strings[i].isNull();
        // Six strings are used by the first row and number 200 by the late cell in row 1, which
        // makes 7. A larger count means that strings were decoded for rows that were left out.
        QCOMPARE(decoded, 7);

        // With 100 rows nothing is cut, as the last row index is 99. The read must then call
        // itself complete and contain the whole table, including the strings that no cell refers
        // to.
        const xls::Workbook all = xls::readWorkbookData(file, xls::ReadOptions{100});
        QCOMPARE(headDiffers(all, whole, 100), QString());
        QVERIFY(all.complete);
        for (std::size_t i = 0; i < 300; ++i)
            QCOMPARE(all.strings[i], strings[qsizetype(i)]);
    }

    // Damaged copies of the fixtures: a head-only read fails whenever the whole read does,
    // with the same kind of error, and otherwise agrees with it.
    void headReadOfDamagedCopies()
    {
        QRandomGenerator rng(20261216);
        for (const char *name : {"basic.xls", "nasty.xls", "formulas-libreoffice.xls"}) {
            const QByteArray full = fileBytes(dataFile(name));
            for (qsizetype len = 0; len < full.size(); len += (len < 1024 ? 13 : 97)) {
                const QString diff = headReadAgrees(full.left(len), 2);
                QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("%1 cut at %2: %3").arg(name).arg(len).arg(diff)));
            }
            for (int round = 0; round < 300; ++round) {
                QByteArray d = full;
                const int flips = 1 + int(rng.bounded(8));
                for (int k = 0; k < flips; ++k) {
                    const qsizetype at = rng.bounded(2) ? rng.bounded(qsizetype(2048)) : rng.bounded(d.size());
                    d[at] = char(rng.bounded(256));
                }
                // Alternates between a limit of 2 rows and one of 16, so the border between kept
                // and skipped rows falls at different places in the damaged data. A failure names
                // the fixture and the round, and the fixed seed makes that round repeatable.
                const QString diff = headReadAgrees(d, round % 2 ? 2 : 16);
                QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("%1 round %2: %3").arg(name).arg(round).arg(diff)));
            }
        }
    }

    // The shared corpus: our reader against the cells another reader found.
    // Workbooks saved encrypted open with the default password; other passwords are refused as
    // password-protected unless given. Files from the shared corpus, made by the spreadsheet
    // applications themselves.
    void encryptedWorkbooks_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("firstCells"); // of the first sheet, cut to 20 characters; empty: refused
        const QStringList refused;
        // The marker in brackets stands for a workbook that opens but has no cells in its first
        // sheet. An empty list could not express that, because it already means that the file is
        // expected to be refused.
        QTest::newRow("RC4, default password") << "calamine/issue_385.xls" << "" << QStringList{"(no cells)"};
        QTest::newRow("RC4, default password, formulas")
            << "parseexcel/pers-protected.xls" << "" << QStringList{"1", "5685.38", "2", "5107.72"};
        QTest::newRow("RC4, default password, other writer")
            << "exceldatareader/TestExcel_2040.xls" << "" << QStringList{"Name", "Id", "Education", "Kathiravan"};
        QTest::newRow("RC4, another password") << "poi/password.xls" << "" << refused;
        QTest::newRow("RC4, that password given") << "poi/password.xls" << "password" << QStringList{"A ZIP bomb is a vari"};
        QTest::newRow("CryptoAPI RC4, another password") << "sheetjs/password_2002_128_strong.xls" << "" << refused;
        QTest::newRow("CryptoAPI RC4, that password given")
            << "sheetjs/password_2002_128_strong.xls" << "password" << QStringList{"1", "2", "10", "3"};
        QTest::newRow("CryptoAPI RC4 40-bit, that password given")
            << "exceldatareader/Test_git_issue_242_std_rc4_pwd_password.xls" << "password"
            << QStringList{"Password: password"};
        // Made here, one for each method, saved with the default password (no corpus needed).
        const QStringList made{"10.5", "Item 0", "21", "Item 1"};
        QTest::newRow("XOR obfuscation, default password") << "encrypted/velvet-xor.xls" << "" << made;
        QTest::newRow("RC4, default password, made here") << "encrypted/velvet-rc4.xls" << "" << made;
        QTest::newRow("CryptoAPI RC4, default password") << "encrypted/velvet-capi.xls" << "" << made;
        QTest::newRow("CryptoAPI RC4 40-bit, default password") << "encrypted/velvet-capi40.xls" << "" << made;
        // The same file opens when no password is given, as in the row further up. With a wrong
        // one it must be refused, so a given password takes the place of the default and does not
        // merely add to it.
        QTest::newRow("XOR obfuscation, made here, another password") << "encrypted/velvet-xor.xls" << "abc" << refused;
        QTest::newRow("XOR obfuscation, another password") << "poi/xor-encryption-abc.xls" << "" << refused;
        QTest::newRow("XOR obfuscation, that password given")
            << "poi/xor-encryption-abc.xls" << "abc" << QStringList{"1", "2", "3"};
    }

    void encryptedWorkbooks()
    {
        QFETCH(QString, file);
        QFETCH(QString, password);
        QFETCH(QStringList, firstCells);
        const QString path = file.startsWith(QLatin1String("encrypted/")) ? QStringLiteral(PL_TEST_DATA_DIR "/") + file
                                                                          : QStringLiteral(PL_SHARED_DIR "/corpus/xls/") + file;
        if (!QFile::exists(path))
            QSKIP("corpus not present");
        xls::ReadOptions options;
        // The option is set only when the row names a password. Otherwise it keeps its initial
        // state, which is what lets the reader try the default password.
        if (!password.isEmpty())
            options.password = password;
        try {
            const xls::Workbook wb = xls::readWorkbookData(fileBytes(path), options);
            // An empty list means that a refusal was expected, so reaching this point is the
            // failure. The same condition is checked the other way round in the handler, where a
            // refusal is right only for such rows.
            QVERIFY2(!firstCells.isEmpty(), "read without its password");
            QVERIFY(!wb.sheets.empty());
            QStringList shown;
            // Takes at most as many cells as the row lists, in row-major order, and shortens each
            // to 20 characters as the table does. Cells beyond those are not compared.
            for (const xls::Cell &c : wb.sheets[0].cells)
                if (shown.size() < firstCells.size())
                    shown << wb.displayText(c).left(20);
            QCOMPARE(shown.isEmpty() ? QStringList{"(no cells)"} : shown, firstCells);
        } catch (const xls::Error &e) {
            QVERIFY2(firstCells.isEmpty(), qPrintable(e.message()));
            QCOMPARE(e.kind(), Kind::Encrypted);
            QVERIFY(e.message().contains(QLatin1String("password-protected")));
        }
    }

    void corpus()
    {
        const QString root = QStringLiteral(PL_SHARED_DIR "/corpus/xls");
        if (!QDir(root).exists())
            QSKIP("corpus not present (" PL_SHARED_DIR "/corpus/xls)");

        // Where we answer differently from the reference reader, and why.
        struct Expected {
            const char *file;
            Kind kind;
            const char *why;
        };
        // (none at present: an .xlsx under an .xls name is read as the package it is)
        static const Expected differences[] = {
            {"", Kind::Io, ""},
        };

        int compared = 0, refusedAsExpected = 0, rejectedByBoth = 0, readDespiteReference = 0;
        QDirIterator it(root, {QStringLiteral("*.xls")}, QDir::Files, QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext())
            files << it.next();
        files.sort();
        for (const QString &path : files) {
            const QString rel = QDir(root).relativeFilePath(path);
            // The other reader's result lies beside each workbook with .json added to the full
            // file name. A workbook without one cannot be compared and is passed over, and it is
            // not counted either.
            QFile jf(path + QStringLiteral(".json"));
            if (!jf.open(QIODevice::ReadOnly))
                continue;
            const QJsonObject ref = QJsonDocument::fromJson(jf.readAll()).object();
            const Expected *expected = nullptr;
            for (const Expected &e : differences)
                if (rel == QLatin1String(e.file))
                    expected = &e;

            xls::Workbook wb;
            QString error;
            Kind kind = Kind::Io;
            try {
                wb = xls::readWorkbook(path);
            } catch (const xls::Error &e) {
                error = e.message();
                kind = e.kind();
                // Runs within the handler, so it applies to refused files only. Later code treats
                // an empty error text as a successful read, and an error without a message would
                // be mistaken for one.
                QVERIFY2(!error.isEmpty(), qPrintable(rel));
            }
            if (expected) {
                QVERIFY2(!error.isEmpty() && kind == expected->kind, qPrintable(rel + ": " + expected->why));
                ++refusedAsExpected;
                continue;
            }
            // The other reader's failure proves nothing about the file, so both answers are
            // accepted and only counted. Files that it did read must be read here too, which the
            // next check demands.
            if (ref.contains(QStringLiteral("error"))) {
                // The other reader refused it: we read it or refuse it with a reason.
                error.isEmpty() ? ++readDespiteReference : ++rejectedByBoth;
                continue;
            }
            QVERIFY2(error.isEmpty(), qPrintable(rel + ": " + error));
            ++compared;

            const QJsonArray sheets = ref.value(QStringLiteral("sheets")).toArray();
            QCOMPARE(int(wb.sheets.size()), int(sheets.size()));
            const int refVersion = ref.value(QStringLiteral("biff_version")).toInt();
            // Compares the names of the formats and not the version numbers, so two numbers that
            // lead to the same name count as equal.
            QCOMPARE(xls::biff::formatName(wb.biffVersion), xls::biff::formatName(refVersion));
            if (refVersion > 0 && refVersion < 50) {
                // The one sheet of an Excel 2.x-4.0 file is named after the file, as Excel shows it;
                // the reference reader calls it "Sheet 1".
                QCOMPARE(wb.sheets[0].name, QFileInfo(path).completeBaseName());
                // Takes over the reference name after the reader's own name has been checked, so
                // that the general comparison of names in the loop below holds for these files as
                // well.
                wb.sheets[0].name = sheets[0].toObject().value(QStringLiteral("name")).toString();
            }
            QCOMPARE(wb.dateMode, ref.value(QStringLiteral("datemode")).toInt());
            for (qsizetype i = 0; i < sheets.size(); ++i) {
                const QJsonObject rs = sheets[i].toObject();
                const xls::Sheet &s = wb.sheets[std::size_t(i)];
                const QString where = rel + QLatin1Char('!') + s.name;
                QCOMPARE(s.name, rs.value(QStringLiteral("name")).toString());
                // The reference lists cells only for worksheets. A sheet without that key must be
                // of another kind here too, such as a chart, and there is nothing further to
                // compare.
                if (!rs.contains(QStringLiteral("cells"))) {
                    QVERIFY2(s.kind != xls::SheetKind::Worksheet, qPrintable(where));
                    continue;
                }
                QVERIFY2(s.kind == xls::SheetKind::Worksheet, qPrintable(where));
                const QJsonArray cells = rs.value(QStringLiteral("cells")).toArray();
                // Comes before the loop because the loop indexes both lists by the same number.
                // With equal counts and equal order, cell k on one side must be cell k on the
                // other, so a missing cell cannot shift the comparison unnoticed.
                QVERIFY2(s.cells.size() == std::size_t(cells.size()),
                         qPrintable(QStringLiteral("%1: %2 cells, reference %3").arg(where).arg(s.cells.size()).arg(cells.size())));
                for (qsizetype k = 0; k < cells.size(); ++k) {
                    const QJsonArray rc = cells[k].toArray();
                    const xls::Cell &c = s.cells[std::size_t(k)];
                    const QString cellWhere = QStringLiteral("%1 cell %2,%3").arg(where).arg(rc[0].toInt()).arg(rc[1].toInt());
                    QVERIFY2(int(c.row) == rc[0].toInt() && int(c.col) == rc[1].toInt(), qPrintable(cellWhere));
                    const QString type = rc[2].toString();
                    if (type == QLatin1String("text")) {
                        QVERIFY2(c.type == CellType::Text, qPrintable(cellWhere));
                        QVERIFY2(wb.text(c) == rc[3].toString(), qPrintable(cellWhere));
                    } else if (type == QLatin1String("number") || type == QLatin1String("date")) {
                        QVERIFY2(c.type == (type == QLatin1String("date") ? CellType::Date : CellType::Number),
                                 qPrintable(cellWhere + " type"));
                        // Numbers are kept as text in the reference file, since JSON has no NaN.
                        // The parsed value must equal the cell exactly and without tolerance. NaN
                        // is tested separately, as it is unequal even to itself.
                        const QString v = rc[3].toString();
                        const bool same = v == QLatin1String("nan") ? std::isnan(c.number) : c.number == v.toDouble();
                        QVERIFY2(same, qPrintable(cellWhere));
                    } else if (type == QLatin1String("bool")) {
                        QVERIFY2(c.type == CellType::Boolean && (c.number != 0) == rc[3].toBool(), qPrintable(cellWhere));
                    } else if (type == QLatin1String("error")) {
                        QVERIFY2(c.type == CellType::Error && xls::errorText(int(c.number)) == rc[3].toString(),
                                 qPrintable(cellWhere));
                    } else {
                        QFAIL(qPrintable(cellWhere + ": unknown type " + type));
                    }
                }
            }
        }
        qInfo("corpus: %d compared cell by cell, %d refused as expected, %d refused by both readers, "
              "%d read where the reference reader failed",
              compared, refusedAsExpected, rejectedByBoth, readDespiteReference);
        // Guards against a corpus that is present but has lost its reference files: each workbook
        // would then be passed over, and the test would succeed without having compared a single
        // cell.
        QVERIFY(compared > 50);
    }
};

// Creates the main function with a QCoreApplication, so the tests need no display. The include
// after it brings in the code that moc generates for the class above, which is necessary because a
// class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestXls)
#include "tst_xls.moc"
