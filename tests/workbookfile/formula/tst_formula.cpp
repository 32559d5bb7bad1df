// Formula decoding, evaluation and recalculation after a margin change, checked against
// gnumeric's ssconvert as the reference spreadsheet engine.

#include "compoundfile.h"
#include "formula.h"
#include "formulatokens.h"
#include "recalc.h"
#include "workbookfile.h"
#include "xlswriter.h"
#include "../biff/xlsbuilder.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <set>

using namespace xls;
using formula::Value;

namespace {

QString data(const char *name) { return QStringLiteral(PL_TEST_DATA_DIR "/") + QLatin1String(name); }

QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Where each byte of the workbook stream lies in the file.
struct StreamMap {
    std::vector<std::uint32_t> chain;
    std::uint32_t sector = 512;
    qint64 fileOffset(qint64 off) const { return qint64(chain[std::size_t(off / sector)] + 1) * sector + off % sector; }
};
StreamMap streamMap(const QByteArray &file)
{
    const CompoundFile cf{QByteArrayView(file)};
    for (std::uint32_t i : cf.children(0)) {
        const auto &e = cf.entries()[i];
        if (e.name.compare(QLatin1String("Workbook"), Qt::CaseInsensitive) == 0)
            return {cf.chain(e.start, false), cf.sectorSize()};
    }
    return {};
}

// Rewrites the number in I1 of the first sheet in place (a NUMBER, or an RK when the value
// fits one), as a spreadsheet application would have stored it.
bool pokeMargin(QByteArray &file, double margin)
{
    const QByteArray s = workbookStream(file);
    const StreamMap map = streamMap(file);
    auto u16 = [&](qint64 p) { return std::uint16_t(std::uint8_t(s[p]) | std::uint8_t(s[p + 1]) << 8); };
    qint64 pos = 0, sheet = -1;
    while (pos + 4 <= s.size() && sheet < 0) {
        if (u16(pos) == 0x0085)
            sheet = qFromLittleEndian<std::uint32_t>(s.constData() + pos + 4);
        pos += 4 + u16(pos + 2);
    }
    for (pos = sheet; pos + 4 <= s.size() && u16(pos) != 0x000A; pos += 4 + u16(pos + 2)) {
        const std::uint16_t id = u16(pos);
        if ((id != 0x0203 && id != 0x027E) || u16(pos + 4) != 0 || u16(pos + 6) != 8)
            continue;
        QByteArray bytes(8, '\0');
        if (id == 0x0203) {
            std::memcpy(bytes.data(), &margin, 8);
        } else {
            const double hundred = margin * 100;
            if (hundred != std::round(hundred) || std::abs(hundred) >= (1 << 29))
                return false;
            qToLittleEndian(std::uint32_t(std::int32_t(hundred) << 2) | 3, bytes.data());
            bytes.truncate(4);
        }
        for (qsizetype i = 0; i < bytes.size(); ++i)
            file[map.fileOffset(pos + 4 + 6 + i)] = bytes[i];
        return true;
    }
    return false;
}

QString ssconvert() { return QStandardPaths::findExecutable(QStringLiteral("ssconvert")); }

// The reference engine's recalculation of a file, read back with our reader.
Workbook referenceRecalc(const QString &in, const QString &out)
{
    QProcess p;
    p.start(ssconvert(), {QStringLiteral("--recalc"), QStringLiteral("-T"), QStringLiteral("Gnumeric_Excel:excel_biff8"),
                          in, out});
    p.waitForFinished(120000);
    if (p.exitCode() != 0 || !QFile::exists(out))
        qWarning() << p.readAllStandardError();
    return readWorkbook(out);
}

Value valueOf(const Workbook &b, const Cell &c)
{
    switch (c.type) {
    case CellType::Text: return Value::text(b.text(c));
    case CellType::Number:
    case CellType::Date: return Value::number(c.number);
    case CellType::Boolean: return Value::boolean(c.number != 0);
    case CellType::Error: return Value::error(int(c.number));
    case CellType::Empty: break;
    }
    return Value();
}

QString show(const Value &v)
{
    switch (v.type) {
    case Value::Number: return QString::number(v.num, 'g', 17);
    case Value::Text: return QLatin1Char('"') + v.str + QLatin1Char('"');
    case Value::Boolean: return v.num ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case Value::Error: return errorText(int(v.num));
    default: return QStringLiteral("(empty)");
    }
}

bool same(const Value &a, const Value &b)
{
    if (a.type == Value::Number && b.type == Value::Number)
        return a.num == b.num || std::abs(a.num - b.num) <= 1e-12 * std::max(std::abs(a.num), std::abs(b.num));
    // An empty text result reads back as empty text or as nothing, by writer.
    auto blank = [](const Value &v) { return v.type == Value::Empty || (v.type == Value::Text && v.str.isEmpty()); };
    if (blank(a) && blank(b))
        return true;
    return a == b;
}

// FORMULA records of a workbook file by cell, bytes as stored (with the STRING after one).
std::map<std::tuple<int, int, int>, QByteArray> formulaRecords(const QByteArray &file)
{
    std::map<std::tuple<int, int, int>, QByteArray> out;
    const QByteArray s = workbookStream(file);
    for (const Substream &sub : substreams(s)) {
        if (sub.sheet < 0)
            continue;
        std::tuple<int, int, int> last{-1, -1, -1};
        for (const StreamRecord &r : recordsIn(s, sub.bof, sub.end)) {
            const QByteArray bytes = s.mid(r.offset, r.end() - r.offset);
            if (r.id == 0x0006) {
                last = {sub.sheet, qFromLittleEndian<std::uint16_t>(bytes.constData() + 4),
                        qFromLittleEndian<std::uint16_t>(bytes.constData() + 6)};
                out[last] = bytes;
            } else if (r.id == 0x0207 && std::get<0>(last) >= 0) {
                out[last] += bytes;
            } else {
                last = {-1, -1, -1};
            }
        }
    }
    return out;
}

struct Run {
    QByteArray file;      // with the new margin
    Workbook book;        // read from it
    StreamRecalculation recalc;
};

Run marginRun(const QString &path, double margin)
{
    Run r;
    r.file = readAll(path);
    if (!pokeMargin(r.file, margin))
        return r;
    r.book = readWorkbookData(r.file);
    r.recalc = recalculate(workbookStream(r.file), r.book, {{{0, 0, 8}, Value::number(margin)}});
    return r;
}

// Builds a one-sheet workbook from cell records.
QByteArray sheetFile(const QByteArray &records)
{
    return build::xlsFile(build::workbook({}, {{QStringLiteral("Prices"), records}}));
}

QByteArray formulaRecord(int row, int col, const QByteArray &rgce, double cached = 0)
{
    QByteArray b = build::cellHead(std::uint16_t(row), std::uint16_t(col), 0);
    build::putF64(b, cached);
    build::put16(b, 0);
    build::put32(b, 0);
    build::put16(b, std::uint16_t(rgce.size()));
    return build::record(0x0006, b + rgce);
}
QByteArray ref(int row, int col, bool absolute = false)
{
    QByteArray b;
    b.append(char(0x44)); // ptgRef, value class
    build::put16(b, std::uint16_t(row));
    build::put16(b, std::uint16_t(col | (absolute ? 0 : 0xC000)));
    return b;
}
QByteArray num(double d)
{
    QByteArray b(1, char(0x1F));
    build::putF64(b, d);
    return b;
}
const QByteArray Add(1, char(0x03));

} // namespace

class TestFormula : public QObject {
    Q_OBJECT
private slots:
    void rounding_data();
    void rounding();
    void numberText();
    void malformedStreams_data();
    void malformedStreams();
    void againstReference_data();
    void againstReference();
    void dependentsOnly();
    void storedValues();
    void circularAndLongChains();
};

void TestFormula::rounding_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("digits");
    QTest::addColumn<int>("mode");
    QTest::addColumn<double>("expected");
    QTest::newRow("half stored below") << 2.675 << 2 << 0 << 2.68;
    QTest::newRow("half away from zero") << -2.5 << 0 << 0 << -3.0;
    QTest::newRow("tens") << 1234.5 << -2 << 0 << 1200.0;
    QTest::newRow("up exact") << 1.1 << 1 << 1 << 1.1;
    QTest::newRow("up") << 1.11 << 1 << 1 << 1.2;
    QTest::newRow("up negative") << -1.11 << 1 << 1 << -1.2;
    QTest::newRow("down exact") << 0.29 << 2 << -1 << 0.29;
    QTest::newRow("down") << 4.19 << 1 << -1 << 4.1;
    QTest::newRow("cents of a sell price") << 15.625 << 2 << 0 << 15.63;
}

void TestFormula::rounding()
{
    QFETCH(double, x);
    QFETCH(int, digits);
    QFETCH(int, mode);
    QFETCH(double, expected);
    QCOMPARE(formula::roundTo(x, digits, mode), expected);
}

void TestFormula::numberText()
{
    QCOMPARE(formula::numberText(25), QStringLiteral("25"));
    QCOMPARE(formula::numberText(-0.25), QStringLiteral("-0.25"));
    QCOMPARE(formula::numberText(1.0 / 3), QStringLiteral("0.333333333333333"));
    QCOMPARE(formula::numberText(1e20), QStringLiteral("1E+20"));
    double d = 0;
    QVERIFY(formula::parseNumber(QStringLiteral(" 5 "), d) && d == 5);
    QVERIFY(formula::parseNumber(QStringLiteral("12.5%"), d) && d == 0.125);
    QVERIFY(!formula::parseNumber(QStringLiteral("x"), d));
    QVERIFY(!formula::parseNumber(QString(), d));
}

void TestFormula::malformedStreams_data()
{
    QTest::addColumn<QByteArray>("rgce");
    QTest::addColumn<bool>("refsKnown");
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("number cut short") << QByteArray::fromHex("1f0000") << false;
    QTest::newRow("unknown token") << QByteArray::fromHex("ff") << false;
    QTest::newRow("operator without operands") << QByteArray::fromHex("03") << false;
    QTest::newRow("two operands, no operator") << QByteArray::fromHex("1e01001e0200") << true;
    QTest::newRow("name that does not exist") << QByteArray::fromHex("2309000000") << false;
    QTest::newRow("3-D reference to another workbook") << QByteArray::fromHex("3a000000000000") << true;
    QTest::newRow("array constant without its data") << QByteArray::fromHex("6000000000000000") << false;
}

void TestFormula::malformedStreams()
{
    QFETCH(QByteArray, rgce);
    QFETCH(bool, refsKnown);
    const formula::Formula f = formula::decode(rgce.constData(), int(rgce.size()), int(rgce.size()), {});
    QVERIFY(!f.supported);
    QCOMPARE(f.knownRefs, refsKnown);
    struct None : formula::CellSource {
        Value cell(int, int, int) const override { return {}; }
    } none;
    QVERIFY(formula::evaluate(f, none, {}).isError());
}

// Every cell of the file after a margin write, compared with what the reference engine
// computes when it recalculates that same file: the fixtures written by three spreadsheet writers (plain, cached-zero and
// shared formulas), one with formulas of every supported kind across two sheets, and one
// whose sibling sheets hold formulas on their own I1.
void TestFormula::againstReference_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<double>("margin");
    QTest::addColumn<QStringList>("unsupported");
    QTest::addColumn<QVariantMap>("excel"); // "row,col" of the first sheet -> Excel's value
    const QStringList none;
    const QStringList mix{QStringLiteral("Prices!K46"), QStringLiteral("Prices!K47"), QStringLiteral("Prices!K50")};
    // K4: ROUND(2.675, 2); K9: FLOOR(F3, 0.05)
    const QString k4 = QStringLiteral("3,10"), k9 = QStringLiteral("8,10");
    QTest::newRow("every kind, 30") << data("formulas-mix.xls") << 30.0 << mix << QVariantMap{{k4, 2.68}, {k9, 16.25}};
    QTest::newRow("every kind, 7.5") << data("formulas-mix.xls") << 7.5 << mix << QVariantMap{{k4, 2.68}};
    QTest::newRow("every kind, 0") << data("formulas-mix.xls") << 0.0 << mix << QVariantMap{{k4, 2.68}, {k9, 12.5}};
    QTest::newRow("recalculated re-save") << data("formulas.xls") << 12.0 << none << QVariantMap();
    QTest::newRow("cached zeros") << data("formulas-uncached.xls") << 33.0 << none << QVariantMap();
    QTest::newRow("shared formulas") << data("formulas-libreoffice.xls") << 40.25 << none << QVariantMap();
    QTest::newRow("siblings with their own margin") << data("formulas-siblings.xls") << 18.5 << none << QVariantMap();
}

void TestFormula::againstReference()
{
    QFETCH(QString, file);
    QFETCH(double, margin);
    QFETCH(QStringList, unsupported);
    QFETCH(QVariantMap, excel);
    if (ssconvert().isEmpty())
        QSKIP("ssconvert (gnumeric) is not installed");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.xls")), out = dir.filePath(QStringLiteral("out.xls"));
    QVERIFY(QFile::copy(file, path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    const Recalculation recalc = writeNumbersRecalculated(path, {{{0, 0, 8}, Value::number(margin)}});
    QVERIFY(!recalc.changed.empty());
    const Workbook written = readWorkbook(path);

    QStringList gotUnsupported;
    for (const CellAddress &c : recalc.unsupported)
        gotUnsupported << cellName(written, c);
    QCOMPARE(gotUnsupported, unsupported);

    // The file as written, and the reference engine's recalculation of that same file.
    const Workbook truth = referenceRecalc(path, out);
    std::map<std::tuple<int, int, int>, Value> ours, theirs;
    for (std::size_t s = 0; s < written.sheets.size(); ++s)
        for (const Cell &c : written.sheets[s].cells)
            ours[{int(s), c.row, c.col}] = valueOf(written, c);
    for (std::size_t s = 0; s < truth.sheets.size(); ++s)
        for (const Cell &c : truth.sheets[s].cells)
            theirs[{int(s), c.row, c.col}] = valueOf(truth, c);
    for (const CellAddress &c : recalc.unsupported)
        ours.erase({c.sheet, c.row, c.col}), theirs.erase({c.sheet, c.row, c.col});
    // Where gnumeric parts from Excel and LibreOffice, we follow those two: gnumeric rounds
    // 2.675 (stored as 2.67499999...) to 2.67 and floors 12.5 to 12.45 in steps of 0.05,
    // because it works on the binary quotient; the others, and we, give 2.68 and 12.5.
    for (auto it = excel.cbegin(); it != excel.cend(); ++it) {
        const QStringList rc = it.key().split(QLatin1Char(','));
        const std::tuple<int, int, int> at{0, rc[0].toInt(), rc[1].toInt()};
        QVERIFY(!same(theirs[at], Value::number(it.value().toDouble())));
        theirs[at] = Value::number(it.value().toDouble());
    }

    int compared = 0;
    for (const auto &[at, v] : theirs) {
        const auto it = ours.find(at);
        const Value mine = it == ours.end() ? Value() : it->second;
        const QString where = cellName(written, {std::get<0>(at), std::get<1>(at), std::get<2>(at)});
        QVERIFY2(same(mine, v), qPrintable(where + QStringLiteral(": ours ") + show(mine) + QStringLiteral(", reference ")
                                            + show(v)));
        ++compared;
    }
    for (const auto &[at, v] : ours)
        QVERIFY2(theirs.count(at) || same(v, Value()),
                 qPrintable(cellName(written, {std::get<0>(at), std::get<1>(at), std::get<2>(at)})
                            + QStringLiteral(" only in ours")));
    QVERIFY(compared > 100);
}

// Only what reads the margin, directly or through other formulas, is recomputed: formulas
// on other cells and the siblings' own-margin formulas get no edit at all.
void TestFormula::dependentsOnly()
{
    const Run mix = marginRun(data("formulas-mix.xls"), 30);
    QStringList changed;
    for (const CellChange &c : mix.recalc.changed)
        changed << cellName(mix.book, c.cell);
    for (const char *dep : {"Prices!F3", "Prices!E12", "Prices!K3", "Prices!K45", "Prices!M4", "Prices!N8",
                            "Calc!A1", "Calc!A2", "Calc!A3", "Prices!K42"})
        QVERIFY2(changed.contains(QLatin1String(dep)), dep);
    for (const char *indep : {"Prices!K48", "Prices!K49", "Calc!A4"})
        QVERIFY2(!changed.contains(QLatin1String(indep)), indep);

    // Written: every formula that does not depend on the margin keeps its record, byte for byte.
    for (const char *name : {"formulas-mix.xls", "formulas-siblings.xls"}) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("list.xls"));
        QVERIFY(QFile::copy(data(name), path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        const auto before = formulaRecords(readAll(path));
        const Recalculation r = writeNumbersRecalculated(path, {{{0, 0, 8}, Value::number(30)}});
        const auto after = formulaRecords(readAll(path));
        QCOMPARE(after.size(), before.size());
        std::set<std::tuple<int, int, int>> touched;
        for (const CellChange &c : r.changed)
            touched.insert({c.cell.sheet, c.cell.row, c.cell.col});
        for (const CellAddress &c : r.unsupported)
            touched.insert({c.sheet, c.row, c.col});
        int kept = 0;
        for (const auto &[at, bytes] : before)
            if (!touched.count(at)) {
                QVERIFY2(after.at(at) == bytes, name);
                ++kept;
            }
        QVERIFY(kept > 0);
    }

    const Run sib = marginRun(data("formulas-siblings.xls"), 18.5);
    for (const CellChange &c : sib.recalc.changed)
        QCOMPARE(c.cell.sheet, 0);
    QCOMPARE(int(sib.recalc.changed.size()), 40 + 36); // every sell, every margin formula
    QVERIFY(sib.recalc.formulas > sib.recalc.changed.size());
    // Edits replace only the records of the cells recomputed.
    QCOMPARE(int(sib.recalc.edits.size()), 40 + 36);
    for (const StreamEdit &e : sib.recalc.edits) {
        QCOMPARE(e.bytes.size(), e.length);
        QCOMPARE(qFromLittleEndian<std::uint16_t>(e.bytes.constData()), std::uint16_t(0x0006));
        const int col = qFromLittleEndian<std::uint16_t>(e.bytes.constData() + 6);
        QVERIFY(col == 4 || col == 5);
    }
}

// The edits store the new values: read back from the edited stream, every recomputed cell
// holds its value, text results with their STRING record (added, replaced or dropped), and
// an unsupported dependent asks for recalculation on opening.
void TestFormula::storedValues()
{
    const Run run = marginRun(data("formulas-mix.xls"), 30);
    QVERIFY(!run.recalc.changed.empty());
    std::vector<RecordEdit> edits;
    for (const StreamEdit &e : run.recalc.edits)
        edits.push_back({e.offset, e.length, e.bytes});
    const QByteArray stream = applyRecordEdits(workbookStream(run.file), edits);
    const Workbook after = readWorkbookData(build::xlsFile(stream));
    for (const CellChange &c : run.recalc.changed) {
        const Cell *cell = after.sheets[std::size_t(c.cell.sheet)].find(std::uint32_t(c.cell.row), std::uint16_t(c.cell.col));
        QVERIFY(cell && cell->formula);
        QVERIFY2(same(valueOf(after, *cell), c.value), qPrintable(cellName(after, c.cell)));
    }
    // Recalculating the edited workbook again finds nothing left to change.
    const StreamRecalculation again = recalculate(stream, after, {{{0, 0, 8}, Value::number(30)}});
    QVERIFY(again.edits.empty());

    // The flag on the unsupported ones: FORMULA option bit 0.
    const std::vector<CellAddress> &u = run.recalc.unsupported;
    QCOMPARE(int(u.size()), 3);
    for (const CellAddress &c : u) {
        const Cell *cell = after.sheets[std::size_t(c.sheet)].find(std::uint32_t(c.row), std::uint16_t(c.col));
        QVERIFY(cell && cell->formula);
    }
    int flagged = 0;
    for (const StreamEdit &e : run.recalc.edits)
        if (qFromLittleEndian<std::uint16_t>(e.bytes.constData()) == 0x0006 && (std::uint8_t(e.bytes[4 + 14]) & 1))
            ++flagged;
    QCOMPARE(flagged, 3);
}

// A long chain (each row reads the one above, the first reads I1) is computed in order
// without recursion, and so is a running total beside it; a circular reference keeps its
// cached values and is reported.
void TestFormula::circularAndLongChains()
{
    QByteArray recs = build::number(0, 8, 10);
    const int n = 20000;
    recs += formulaRecord(1, 0, ref(0, 8, true) + num(1) + Add);
    for (int r = 2; r < n; ++r)
        recs += formulaRecord(r, 0, ref(r - 1, 0) + num(1) + Add);
    // B2 = C2 + I1, C2 = B2: a loop through the margin.
    recs += formulaRecord(1, 1, ref(1, 2) + ref(0, 8, true) + Add, 7);
    recs += formulaRecord(1, 2, ref(1, 1), 7);
    // D2 = B2 * 2 reads the loop.
    recs += formulaRecord(1, 3, ref(1, 1) + num(2) + QByteArray(1, char(0x05)), 14);
    // E2 = SUM(A2:A20000), over the whole chain.
    QByteArray sum(1, char(0x25));
    build::put16(sum, 1);
    build::put16(sum, std::uint16_t(n - 1));
    build::put16(sum, 0xC000);
    build::put16(sum, 0xC000);
    sum += QByteArray::fromHex("42010400"); // ptgFuncVar: 1 argument, SUM
    recs += formulaRecord(1, 4, sum);
    // F = SUM($A$2:A<r>), a running total filled down beside the first 5,000 of the chain.
    const int totals = 5000;
    for (int r = 1; r < totals; ++r) {
        QByteArray total(1, char(0x25));
        build::put16(total, 1);
        build::put16(total, std::uint16_t(r));
        build::put16(total, 0);
        build::put16(total, 0xC000);
        recs += formulaRecord(r, 5, total + QByteArray::fromHex("42010400"));
    }

    const QByteArray file = sheetFile(recs);
    const Workbook book = readWorkbookData(file);
    const Recalculation r = recalculate(workbookStream(file), book, {{{0, 0, 8}, Value::number(20)}});
    std::map<QString, Value> got;
    for (const CellChange &c : r.changed)
        got[cellName(book, c.cell)] = c.value;
    QCOMPARE(got[QStringLiteral("Prices!A2")].num, 21.0);
    QCOMPARE(got[QStringLiteral("Prices!A20000")].num, 20.0 + n - 1);
    // SUM over 21..20019
    QCOMPARE(got[QStringLiteral("Prices!E2")].num, double(n - 1) * (21.0 + 20.0 + n - 1) / 2);
    QCOMPARE(got[QStringLiteral("Prices!F5000")].num, double(totals - 1) * (21.0 + 20.0 + totals - 1) / 2);
    QCOMPARE(got[QStringLiteral("Prices!F3")].num, 21.0 + 22.0);
    QStringList bad;
    for (const CellAddress &c : r.unsupported)
        bad << cellName(book, c);
    QCOMPARE(bad, (QStringList{QStringLiteral("Prices!B2"), QStringLiteral("Prices!C2"), QStringLiteral("Prices!D2")}));
    QVERIFY(!got.count(QStringLiteral("Prices!B2")));
}

QTEST_GUILESS_MAIN(TestFormula)
#include "tst_formula.moc"
