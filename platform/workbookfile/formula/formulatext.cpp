/*
 * Turns formula text into a postfix op list, operands ahead of the operator or call that uses
 * them, and collects the cell areas the formula mentions. A recursive descent parser does it: expr
 * handles binary operators by precedence, unary the signs and percent, primary the operands, and
 * call and reference the two longer operand forms. They share one cursor and one Formula under
 * construction. Something readable that can't be evaluated is marked and parsing goes on, so later
 * areas are still collected; text that can't be read ends the parse.
 */
#include "formulatext.h"

#include "workbook.h"

namespace xls::formula {

namespace {

// 65536 * 256 is 16,777,216, and an area of exactly that size still passes. The arithmetic is
// 64-bit because a full sheet of 1,048,576 by 16,384 cells would overflow an int.
constexpr std::int64_t MaxWalkedCells = std::int64_t(65536) * 256;

// Names outside the table give Unsupported instead of an error, so the caller can still parse the
// arguments.
Fn functionByName(QString name)
{
    // .xlsx files put this prefix before functions newer than the format, so "_xlfn.IFERROR" has
    // to match plain IFERROR.
    if (name.startsWith(QLatin1String("_xlfn."), Qt::CaseInsensitive))
        name = name.mid(6);
    name = name.toUpper();
    static const struct { const char *name; Fn fn; } table[] = {
        {"SUM", Fn::Sum}, {"ROUND", Fn::Round}, {"ROUNDUP", Fn::RoundUp}, {"ROUNDDOWN", Fn::RoundDown},
        {"INT", Fn::Int}, {"ABS", Fn::Abs}, {"MIN", Fn::Min}, {"MAX", Fn::Max}, {"IF", Fn::If}, {"AND", Fn::And},
        {"OR", Fn::Or}, {"NOT", Fn::Not}, {"IFERROR", Fn::IfError}, {"CEILING", Fn::Ceiling}, {"FLOOR", Fn::Floor},
        {"MROUND", Fn::MRound}, {"AVERAGE", Fn::Average}, {"TRUE", Fn::True}, {"FALSE", Fn::False}};
    for (const auto &t : table)
        if (name == QLatin1String(t.name))
            return t.fn;
    return Fn::Unsupported;
}

// One end of a reference: a cell, a whole column or a whole row.
struct RefEnd {
    enum Kind { Cell, Column, Row } kind = Cell;
    // Both are 0-based. The part a whole column or whole row lacks is left at -1 by parseRefEnd.
    int row = 0, col = 0;
    // Set by a $; reference() shifts only the parts without one.
    bool rowAbs = false, colAbs = false;
};

// Reads the whole of `s` as one end of a reference, and writes `out` only on success. "$B7" gives
// column 1, row 6, with only the column absolute; "B" gives a Column and "7" a Row.
bool parseRefEnd(const QString &s, RefEnd &out)
{
    qsizetype i = 0;
    const qsizetype n = s.size();
    RefEnd r;
    if (i < n && s[i] == u'$') {
        r.colAbs = true;
        ++i;
    }
    int col = 0, letters = 0;
    while (i < n && s[i].isLetter() && s[i].unicode() < 128) {
        // Base 26 with digits 1 to 26, there being no zero: "AB" is 1 * 26 + 2 = 28, stored below
        // as 27. Stopping after three letters also keeps longer words from overflowing.
        col = col * 26 + (s[i].toUpper().unicode() - u'A' + 1);
        if (++letters > 3)
            return false;
        ++i;
    }
    if (letters == 0) { // a row: [$]digits
        // A leading $ was taken as the column's before it was known that no letters follow. In
        // "$3" it belongs to the row, so it moves over.
        r.rowAbs = r.colAbs;
        r.colAbs = false;
        r.kind = RefEnd::Row;
    } else if (i < n && s[i] == u'$') {
        r.rowAbs = true;
        ++i;
    }
    int row = 0, digits = 0;
    while (i < n && s[i].isDigit()) {
        row = row * 10 + (s[i].unicode() - u'0');
        if (++digits > 7)
            return false;
        ++i;
    }
    if (i != n)
        return false;
    if (letters && !digits) {
        // "A$" has a row marker but no row.
        if (r.rowAbs)
            return false;
        r.kind = RefEnd::Column;
    } else if (!digits || row < 1) {
        return false;
    }
    // The .xlsx limits: column XFD is 24 * 676 + 6 * 26 + 4 = 16384. A word such as "ZZZ1" is
    // therefore no cell and can still be read as a name.
    if (col > 16384 || row > 1048576)
        return false;
    r.col = col - 1;
    r.row = row - 1;
    out = r;
    return true;
}

class Parser {
public:
    Parser(const QString &text, const std::vector<QString> &sheets, int hostSheet, int shiftRows, int shiftCols)
        : m_s(text), m_sheets(sheets), m_host(hostSheet), m_dr(shiftRows), m_dc(shiftCols) {}

    // To be called once per Parser, since the result is moved out. Text left over after a complete
    // expression counts as unreadable, and then the areas found so far can't be taken as the full
    // list.
    Formula run()
    {
        if (m_s.startsWith(QLatin1Char('=')))
            m_i = 1;
        if (!expr(0) || (skip(), m_i != m_s.size()))
            unsupported(QStringLiteral("cannot read the formula"), false);
        return std::move(m_f);
    }

private:
    // Keeps the first reason only, and doesn't stop the parse. `refsKnown` is false when the
    // formula may read cells that `areas` doesn't show; once cleared, knownRefs stays cleared.
    void unsupported(const QString &why, bool refsKnown = true)
    {
        if (m_f.supported)
            m_f.why = why;
        m_f.supported = false;
        if (!refsKnown)
            m_f.knownRefs = false;
    }
    void add(Op::Kind kind, double num = 0, int index = 0)
    {
        Op op;
        op.kind = kind;
        op.num = num;
        op.index = index;
        m_f.ops.push_back(op);
    }
    void skip()
    {
        while (m_i < m_s.size() && (m_s[m_i] == u' ' || m_s[m_i] == u'\n' || m_s[m_i] == u'\r' || m_s[m_i] == u'\t'))
            ++m_i;
    }
    // Past the end this gives a null QChar, which matches none of the characters callers test for,
    // so they need no bounds check of their own.
    QChar peek(qsizetype ahead = 0) const { return m_i + ahead < m_s.size() ? m_s[m_i + ahead] : QChar(); }

    static int precedence(const QString &op)
    {
        if (op == u"=" || op == u"<>" || op == u"<" || op == u"<=" || op == u">" || op == u">=")
            return 1;
        if (op == u"&")
            return 2;
        if (op == u"+" || op == u"-")
            return 3;
        if (op == u"*" || op == u"/")
            return 4;
        if (op == u"^")
            return 5;
        return -1;
    }
    // Skips blanks but leaves the operator unread. An inner expr that finds it binding too loosely
    // just returns, and the outer one sees the same operator again.
    QString binaryOp()
    {
        skip();
        const QChar c = peek();
        // Two-character operators are tried first; otherwise "<=" would be taken as "<" and the
        // "=" would fail as an operand.
        if (c == u'<' && (peek(1) == u'>' || peek(1) == u'='))
            return QString(c) + peek(1);
        if (c == u'>' && peek(1) == u'=')
            return QStringLiteral(">=");
        if (QStringView(u"=<>&+-*/^").contains(c) && !c.isNull())
            return QString(c);
        return {};
    }

    // Precedence climbing: reads an operand, then the operators of at least `minPrec`. "2+3*4"
    // comes out as 2 3 4 Mul Add, because the right side of + is read with minPrec 4 and so takes
    // the * first.
    bool expr(int minPrec)
    {
        // Bounds the recursion through parentheses, arguments and right operands. The count is
        // lowered only on success, which is enough because a false from here fails the whole
        // parse.
        if (++m_depth > 200)
            return false;
        if (!unary())
            return false;
        for (;;) {
            const QString op = binaryOp();
            const int prec = op.isEmpty() ? -1 : precedence(op);
            if (prec < 0 || prec < minPrec)
                break;
            m_i += op.size();
            // The + 1 makes equal operators group to the left, ^ included: "8-3-2" is (8-3)-2 = 3,
            // and "2^3^2" is 8^2 = 64.
            if (!expr(prec + 1))
                return false;
            static const struct { const char16_t *op; Op::Kind kind; } kinds[] = {
                {u"=", Op::Eq}, {u"<>", Op::Ne}, {u"<", Op::Lt}, {u"<=", Op::Le}, {u">", Op::Gt}, {u">=", Op::Ge},
                {u"&", Op::Concat}, {u"+", Op::Add}, {u"-", Op::Sub}, {u"*", Op::Mul}, {u"/", Op::Div}, {u"^", Op::Pow}};
            for (const auto &k : kinds)
                if (op == QStringView(k.op))
                    add(k.kind);
        }
        --m_depth;
        return true;
    }

    // Signs bind tighter than any binary operator, as in Excel: "-2^2" becomes 2 Neg 2 Pow, which
    // is 4. Percent is added before the sign, so "-50%" is 50 Percent Neg.
    bool unary()
    {
        skip();
        if (peek() == u'-' || peek() == u'+') {
            const bool neg = peek() == u'-';
            ++m_i;
            if (!unary())
                return false;
            add(neg ? Op::Neg : Op::Plus);
            return true;
        }
        if (!primary())
            return false;
        for (skip(); peek() == u'%'; skip()) {
            ++m_i;
            add(Op::Percent);
        }
        return true;
    }

    bool primary()
    {
        skip();
        const QChar c = peek();
        if (c.isNull())
            return false;
        if (c == u'(') {
            ++m_i;
            if (!expr(0))
                return false;
            skip();
            if (peek() != u')')
                return false;
            ++m_i;
            return true;
        }
        if (c == u'"') {
            QString s;
            for (++m_i;; ++m_i) {
                if (m_i >= m_s.size())
                    return false;
                if (m_s[m_i] == u'"') {
                    // A doubled quote stands for one quote inside the text. The extra step here
                    // and the loop's own pass both characters.
                    if (peek(1) == u'"') {
                        s += u'"';
                        ++m_i;
                        continue;
                    }
                    ++m_i;
                    break;
                }
                s += m_s[m_i];
            }
            m_f.strings.push_back(s);
            add(Op::Str, 0, int(m_f.strings.size() - 1));
            return true;
        }
        if (c == u'#') {
            static const struct { const char *text; int code; } errors[] = {
                {"#NULL!", Error::Null}, {"#DIV/0!", Error::Div0}, {"#VALUE!", Error::Value_}, {"#REF!", Error::Ref},
                {"#NAME?", Error::Name}, {"#NUM!", Error::Num}, {"#N/A", Error::NA}};
            for (const auto &e : errors)
                if (QStringView(m_s).mid(m_i).startsWith(QLatin1String(e.text), Qt::CaseInsensitive)) {
                    m_i += qsizetype(strlen(e.text));
                    add(Op::Err, e.code);
                    return true;
                }
            return false;
        }
        if (c == u'{') { // an array constant
            const qsizetype close = m_s.indexOf(u'}', m_i);
            if (close < 0)
                return false;
            m_i = close + 1;
            // Constants read no cells, so the references stay known. The error op below stands in
            // as the operand, keeping the operators around it supplied.
            unsupported(QStringLiteral("an array constant"));
            add(Op::Err, Error::Value_);
            return true;
        }
        if (c == u'\'') { // 'Sheet name'!A1
            QString name;
            for (++m_i;; ++m_i) {
                if (m_i >= m_s.size())
                    return false;
                if (m_s[m_i] == u'\'') {
                    if (peek(1) == u'\'') {
                        name += u'\'';
                        ++m_i;
                        continue;
                    }
                    ++m_i;
                    break;
                }
                name += m_s[m_i];
            }
            if (peek() != u'!')
                return false;
            ++m_i;
            return reference(sheetIndex(name));
        }
        if (c == u'[') { // another workbook
            unsupported(QStringLiteral("a link to another workbook"), false);
            const qsizetype close = m_s.indexOf(u']', m_i);
            if (close < 0)
                return false;
            m_i = close + 1;
            // Reads the rest, such as Sheet1!A1, only to get past it; the formula is already
            // marked.
            return primary();
        }
        if (c.isDigit() || c == u'.') {
            // A whole-row reference (3:5) or a number.
            const qsizetype save = m_i;
            // Tried first because "3:5" starts like a number. A lone "3" or "1.5" is refused there
            // and read as a number below.
            if (reference(m_host, true))
                return true;
            m_i = save;
            qsizetype e = m_i;
            while (e < m_s.size() && (m_s[e].isDigit() || m_s[e] == u'.'))
                ++e;
            if (e < m_s.size() && (m_s[e] == u'e' || m_s[e] == u'E')) {
                qsizetype k = e + 1;
                if (k < m_s.size() && (m_s[k] == u'+' || m_s[k] == u'-'))
                    ++k;
                // An "e" belongs to the number only when digits follow, so "2E+3" is 2000 while in
                // "2E" the number ends at the 2.
                if (k < m_s.size() && m_s[k].isDigit()) {
                    e = k;
                    while (e < m_s.size() && m_s[e].isDigit())
                        ++e;
                }
            }
            bool ok = false;
            const double v = QStringView(m_s).mid(m_i, e - m_i).toDouble(&ok);
            if (!ok)
                return false;
            m_i = e;
            add(Op::Num, v);
            return true;
        }
        if (!(c.isLetter() || c == u'_' || c == u'\\' || c == u'$'))
            return false;
        const qsizetype start = m_i;
        qsizetype e = m_i;
        while (e < m_s.size() && (m_s[e].isLetterOrNumber() || m_s[e] == u'_' || m_s[e] == u'.' || m_s[e] == u'\\' || m_s[e] == u'$'))
            ++e;
        const QString word = m_s.mid(start, e - start);
        const qsizetype after = e;
        m_i = e;
        skip();
        // Tested before references, since some function names are also valid cells: LOG10 is
        // column LOG, row 10.
        if (peek() == u'(')
            return call(word);
        // Unlike the parenthesis, the "!" must follow the name without blanks.
        if (m_i == after && peek() == u'!') {
            ++m_i;
            return reference(sheetIndex(word));
        }
        m_i = start;
        // Reads again from the start of the word, because `word` ends at a colon and holds only
        // the first half of "A1:B2".
        if (reference(m_host, true))
            return true;
        m_i = after;
        if (word.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0 || word.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0) {
            add(Op::Bool, word.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0 ? 1 : 0);
            return true;
        }
        if (peek() == u'[') { // a table's structured reference
            const qsizetype close = m_s.indexOf(u']', m_i);
            m_i = close < 0 ? m_s.size() : close + 1;
        }
        // A defined name: it may read anything.
        unsupported(QStringLiteral("the name %1").arg(word), false);
        add(Op::Err, Error::Name);
        return true;
    }

    // Arguments put their ops down first and the Call op follows with their count. An unsupported
    // function has its arguments parsed too, so the areas in them are recorded.
    bool call(const QString &name)
    {
        ++m_i; // '('
        const Fn fn = functionByName(name);
        if (fn == Fn::Unsupported) {
            // What these read or return can't be told from the areas in their arguments, so they
            // also clear knownRefs.
            static const char *const unknowable[] = {"INDIRECT", "OFFSET", "INDEX", "CHOOSE", "HYPERLINK", "CELL", "INFO"};
            bool refs = true;
            for (const char *u : unknowable)
                if (name.compare(QLatin1String(u), Qt::CaseInsensitive) == 0)
                    refs = false;
            unsupported(QStringLiteral("the function %1").arg(name), refs);
        }
        int argc = 0;
        skip();
        if (peek() == u')') {
            ++m_i;
        } else {
            for (;;) {
                skip();
                // An omitted argument still takes a place: "IF(A1,,2)" gives Ref, Missing, Num and
                // a count of 3. Empty parentheses are handled above and count 0.
                if (peek() == u',' || peek() == u')')
                    add(Op::Missing);
                else if (!expr(0))
                    return false;
                ++argc;
                skip();
                if (peek() == u',') {
                    ++m_i;
                    continue;
                }
                if (peek() != u')')
                    return false;
                ++m_i;
                break;
            }
        }
        // `argc` is stored in eight bits, so a larger count would wrap.
        if (argc > 255)
            return false;
        Op op;
        op.kind = Op::Call;
        op.fn = fn;
        op.argc = std::uint8_t(argc);
        m_f.ops.push_back(op);
        return true;
    }

    // The position in the list becomes Area::sheet. Case is ignored, and an unknown name gives -1,
    // which reference() turns into #REF!.
    int sheetIndex(const QString &name)
    {
        for (std::size_t i = 0; i < m_sheets.size(); ++i)
            if (m_sheets[i].compare(name, Qt::CaseInsensitive) == 0)
                return int(i);
        return -1;
    }

    // A cell or area at m_i, on `sheet` (-1: a sheet the workbook does not have). With
    // `tentative`, false leaves the caller to try something else.
    bool reference(int sheet, bool tentative = false)
    {
        // Looks ahead without moving m_i, and stops at ":" so that the two ends are parsed apart.
        auto token = [&] {
            qsizetype e = m_i;
            while (e < m_s.size() && (m_s[e].isLetterOrNumber() || m_s[e] == u'$'))
                ++e;
            const QString t = m_s.mid(m_i, e - m_i);
            return std::pair(t, e);
        };
        auto [first, e1] = token();
        RefEnd a, b;
        if (!parseRefEnd(first, a))
            return tentative ? false : (unsupported(QStringLiteral("a reference"), false), false);
        qsizetype end = e1;
        b = a;
        if (e1 < m_s.size() && m_s[e1] == u':') {
            const qsizetype save = m_i;
            m_i = e1 + 1;
            auto [second, e2] = token();
            // m_i moves on only once the reference is accepted, so a refusal leaves it where the
            // caller had it.
            m_i = save;
            // Both ends must be of one kind: "A1:B" and "A:3" are refused.
            if (!parseRefEnd(second, b) || b.kind != a.kind)
                return false;
            end = e2;
        } else if (a.kind != RefEnd::Cell) {
            return false; // "A" or "3" alone is no reference
        }
        // The token ends at "_" or ".", so without this test a name such as A1_total would be read
        // as cell A1 with text left over.
        if (end < m_s.size() && (m_s[end] == u'(' || m_s[end] == u'!' || m_s[end] == u'_' || m_s[end] == u'.'))
            return false;
        m_i = end;
        // Checked after the reference has been passed over, so the rest of the formula can still
        // be parsed.
        if (sheet < 0) {
            unsupported(QStringLiteral("a sheet the workbook does not have"), false);
            add(Op::Err, Error::Ref);
            return true;
        }
        Area area;
        area.sheet = sheet;
        // Shifts the relative parts: with m_dr = 2, A1 becomes row 2 (A3) while A$1 stays at row
        // 0. The -1 given to a missing row or column is replaced just below, before the check for
        // negatives.
        auto place = [&](const RefEnd &r, int &row, int &col) {
            row = r.kind == RefEnd::Column ? -1 : r.row + (r.rowAbs ? 0 : m_dr);
            col = r.kind == RefEnd::Row ? -1 : r.col + (r.colAbs ? 0 : m_dc);
        };
        int r1, c1, r2, c2;
        place(a, r1, c1);
        place(b, r2, c2);
        // Text formulas come from .xlsx sheets: whole columns and rows reach that format's end.
        if (a.kind == RefEnd::Column) {
            r1 = 0;
            r2 = int(xls::MaxRows) - 1;
        }
        if (a.kind == RefEnd::Row) {
            c1 = 0;
            c2 = int(xls::MaxColumns) - 1;
        }
        // A shift past the top or left edge leaves no cell to read: A1 moved one column left is
        // #REF!, and no area is recorded.
        if (r1 < 0 || r2 < 0 || c1 < 0 || c2 < 0) {
            add(Op::Err, Error::Ref);
            return true;
        }
        // Sorted after the shift, because ends may be written in any order and a mixed pair can
        // cross: "A$5:A1" shifted by 6 rows has rows 4 and 6.
        area.row1 = std::min(std::min(r1, r2), int(xls::MaxRows) - 1);
        area.row2 = std::min(std::max(r1, r2), int(xls::MaxRows) - 1);
        area.col1 = std::min(std::min(c1, c2), int(xls::MaxColumns) - 1);
        area.col2 = std::min(std::max(c1, c2), int(xls::MaxColumns) - 1);
        // The evaluator walks an area cell by cell: one larger than an .xls sheet (A:Z, 1:2000)
        // is left for a spreadsheet program to compute rather than walked for minutes.
        if (std::int64_t(area.row2 - area.row1 + 1) * (area.col2 - area.col1 + 1) > MaxWalkedCells)
            unsupported(QStringLiteral("an area of more than 16,777,216 cells"));
        // Recorded even when too large to walk, so `areas` still lists what the formula reads.
        m_f.areas.push_back(area);
        add(Op::Ref, 0, int(m_f.areas.size() - 1));
        return true;
    }

    // This and the sheet list are references, so both must outlive the parser; parseText uses it
    // within a single expression.
    const QString &m_s;
    const std::vector<QString> &m_sheets;
    int m_host, m_dr, m_dc;
    // Next character to read, shared by the parsing methods.
    qsizetype m_i = 0;
    int m_depth = 0;
    Formula m_f;
};

} // namespace

// `hostSheet` is the sheet for references that name none, and the shifts move their relative parts
// when the text was written for another cell. Failure shows in the result's `supported` and `why`;
// empty text is reported as unreadable.
Formula parseText(const QString &text, const std::vector<QString> &sheetNames, int hostSheet, int shiftRows, int shiftCols)
{
    return Parser(text, sheetNames, hostSheet, shiftRows, shiftCols).run();
}

} // namespace xls::formula
