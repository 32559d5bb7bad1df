/*
 * Evaluates a formula given as a list of operations in postfix order, on a stack of values.
 * References stay unread on the stack until operand() turns them into cell values, or each() walks
 * their cells for an aggregate, so a function can tell a range from a value given directly.
 * Operators work on single values, and lift1() and lift2() spread them over arrays. Spreadsheet
 * errors are ordinary values that travel through the operations; nothing here throws for them. The
 * number, text and rounding helpers at the top carry the conversion rules the evaluator relies on.
 */
#include "formula.h"

#include <QStringView>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace xls::formula {

// Strict equality, unlike the formula operator =, which goes through compare(): text differs by
// case here, and an empty value does not equal 0.
bool Value::operator==(const Value &o) const
{
    if (type != o.type)
        return false;
    switch (type) {
    case Empty: return true;
    case Number:
    case Boolean:
    case Error: return num == o.num;
    case Text: return str == o.str;
    case Reference:
        return area.sheet == o.area.sheet && area.row1 == o.area.row1 && area.row2 == o.area.row2
               && area.col1 == o.area.col1 && area.col2 == o.area.col2;
    case Array:
        // The shapes are compared first because std::equal takes its length from the left side
        // alone, and 2x3 and 3x2 hold the same number of cells.
        if (matrix->rows != o.matrix->rows || matrix->cols != o.matrix->cols)
            return false;
        return std::equal(matrix->cells.begin(), matrix->cells.end(), o.matrix->cells.begin());
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// Coercions

QString numberText(double d)
{
    // Takes negative zero as well, so no "-0" can appear.
    if (d == 0)
        return QStringLiteral("0");
    // A whole number below 1e15 has at most 15 digits and fits qint64, so it is written out in
    // full. 1e15 itself goes on to the next step and becomes "1E+15".
    if (std::abs(d) < 1e15 && d == std::trunc(d))
        return QString::number(qint64(d));
    char buf[40];
    // Fifteen significant digits hide the binary remainder: 0.1 + 0.2 is shown as 0.3.
    std::snprintf(buf, sizeof buf, "%.15g", d);
    QString s = QString::fromLatin1(buf);
    const qsizetype e = s.indexOf(QLatin1Char('e'));
    if (e < 0)
        return s;
    // 1e+20 -> 1E+20, 1e-05 -> 1E-05
    QString mant = s.left(e), exp = s.mid(e + 1);
    // printf puts a sign right after the e, so the first character is the sign and the rest are
    // digits.
    const QChar sign = exp.at(0);
    exp = exp.mid(1);
    // Keeps at least two exponent digits: 005 becomes 05, 100 stays.
    while (exp.size() > 2 && exp.startsWith(QLatin1Char('0')))
        exp.remove(0, 1);
    return mant + QLatin1Char('E') + sign + exp;
}

// Leaves `out` untouched when it returns false. Surrounding blanks and one closing percent sign
// are accepted: " 50% " gives 0.5.
bool parseNumber(const QString &text, double &out)
{
    QStringView s = QStringView(text).trimmed();
    double scale = 1;
    if (s.endsWith(QLatin1Char('%'))) {
        scale = 0.01;
        s = s.chopped(1).trimmed();
    }
    if (s.isEmpty())
        return false;
    bool digit = false;
    for (QChar c : s) {
        if (c.isDigit())
            digit = true;
        else if (c != QLatin1Char('.') && c != QLatin1Char('+') && c != QLatin1Char('-') && c != QLatin1Char('e')
                 && c != QLatin1Char('E'))
            return false;
    }
    if (!digit)
        return false;
    bool ok = false;
    const double d = s.toString().toDouble(&ok);
    // Text beyond the range of a double, such as "1e999", is refused rather than becoming
    // infinity.
    if (!ok || !std::isfinite(d))
        return false;
    out = d * scale;
    return true;
}

namespace {

// Rounding that treats a value a few units in the last place from a boundary as lying on
// it: 2.675 is stored as 2.67499999..., and every spreadsheet rounds it to 2.68.
bool nearInteger(double y, double &n)
{
    // n is set even when the answer is false; the callers use it only on true. The tolerance grows
    // with y: about 5e-15 at 3, about 1.8e-13 at 100.
    n = std::nearbyint(y);
    return std::abs(y - n) <= std::abs(y) * 0x1p-49;
}
// Looks for a near whole number first, then for a near half, which goes away from zero, and only
// then rounds plainly. For 1.005 to two digits, y is 100.49999999999999; its fraction is within
// tolerance of 0.5, so the result is 101, that is 1.01.
double fakeRound(double y)
{
    double n;
    if (nearInteger(y, n))
        return n;
    const double t = std::trunc(y);
    const double frac = std::abs(y - t);
    if (std::abs(frac - 0.5) <= std::abs(y) * 0x1p-49)
        return t + (y < 0 ? -1 : 1);
    return std::round(y);
}
// A quotient of 3.0000000000000004 gives 3, where std::ceil would give 4.
double fakeCeil(double y)
{
    double n;
    return nearInteger(y, n) ? n : std::ceil(y);
}
// 0.3 / 0.1 comes out as 2.9999999999999996; this gives 3, where std::floor would give 2.
double fakeFloor(double y)
{
    double n;
    return nearInteger(y, n) ? n : std::floor(y);
}

} // namespace

// Scales x so that the wanted digit becomes the units digit, rounds to a whole number and scales
// back. Mode 0 rounds to nearest, above 0 away from zero, below 0 toward zero: -1.21 with one
// digit and mode 1 becomes -12.1, then -13, then -1.3.
double roundTo(double x, int digits, int mode)
{
    auto step = [mode](double y) {
        if (mode == 0)
            return fakeRound(y);
        // up: away from zero; down: toward zero
        const double a = std::abs(y);
        const double r = mode > 0 ? fakeCeil(a) : fakeFloor(a);
        return y < 0 ? -r : r;
    };
    if (digits > 300 || !std::isfinite(x))
        return x;
    if (digits >= 0) {
        const double p = std::pow(10.0, digits);
        const double y = x * p;
        // The scaled value can overflow although x is finite, as for 1e300 with 10 digits. Such an
        // x has no fraction left to round, so it is returned as it is.
        if (!std::isfinite(y))
            return x;
        return step(y) / p;
    }
    // 10 to the power 309 no longer fits a double, so the scaling below cannot be done.
    if (digits < -308)
        return 0;
    // Divides by a whole power of ten, which is closer than multiplying by a fraction such as 0.01
    // that binary cannot hold exactly. 1250 with -2 digits: 12.5, then 13, then 1300.
    const double p = std::pow(10.0, -digits);
    return step(x / p) * p;
}

// ---------------------------------------------------------------------------------------
// Evaluation

namespace {

// Lives for one run and keeps references to the formula, the cells and the host, which must
// outlast it.
class Evaluator {
public:
    Evaluator(const Formula &f, const CellSource &cells, const Host &host, bool array)
        : m_f(f), m_cells(cells), m_host(host), m_array(array) {}

    Value run()
    {
        // One stack for every evaluation of the thread: 65,000 formulas should not each
        // allocate their own. Evaluations never nest.
        thread_local std::vector<Value> stack;
        // Clears what an early return of an earlier run left behind. Because the thread shares the
        // stack, a CellSource that evaluated another formula from within cell() would wipe this
        // one's values.
        stack.clear();
        std::vector<Value> &st = stack;
        for (const Op &op : m_f.ops) {
            switch (op.kind) {
            case Op::Num: st.push_back(Value::number(op.num)); break;
            case Op::Str: st.push_back(Value::text(m_f.strings[std::size_t(op.index)])); break;
            case Op::Bool: st.push_back(Value::boolean(op.num != 0)); break;
            case Op::Err: st.push_back(Value::error(int(op.num))); break;
            case Op::Missing: st.push_back(Value()); break;
            // Pushed unread: operand() would reduce a range to one cell, or a single cell to a
            // plain value, and SUM treats text in a cell differently from text given directly.
            case Op::Ref: st.push_back(Value::reference(m_f.areas[std::size_t(op.index)])); break;
            case Op::ArrayConst: {
                Value v;
                v.type = Value::Array;
                // Shares the formula's matrix. The lifting functions build new matrices for their
                // results, so the constant stays as it is for the next run.
                v.matrix = m_f.arrays[std::size_t(op.index)];
                st.push_back(std::move(v));
                break;
            }
            case Op::Neg:
            case Op::Plus:
            case Op::Percent: {
                if (st.empty())
                    return Value::error(Error::Value_);
                Value a = operand(std::move(st.back()));
                st.back() = lift1(a, [&op](const Value &x) { return unary(op.kind, x); });
                break;
            }
            case Op::Add: case Op::Sub: case Op::Mul: case Op::Div: case Op::Pow: case Op::Concat:
            case Op::Lt: case Op::Le: case Op::Eq: case Op::Ge: case Op::Gt: case Op::Ne: {
                if (st.size() < 2)
                    return Value::error(Error::Value_);
                // The right operand lies on top, so it comes off first: 7, 2, Sub gives b = 2, a =
                // 7 and 5. The left operand's slot then takes the result.
                Value b = operand(std::move(st.back()));
                st.pop_back();
                Value a = operand(std::move(st.back()));
                st.back() = lift2(a, b, [&op](const Value &x, const Value &y) { return binary(op.kind, x, y); });
                break;
            }
            case Op::Call: {
                if (st.size() < op.argc)
                    return Value::error(Error::Value_);
                // Takes the top argc values in the order they were written. They are moved without
                // being read, so call() decides how each reference is used.
                std::vector<Value> args(std::make_move_iterator(st.end() - op.argc), std::make_move_iterator(st.end()));
                st.resize(st.size() - op.argc);
                st.push_back(call(op.fn, args));
                break;
            }
            case Op::Nop:
                break;
            }
        }
        // A well-formed list leaves exactly one value; none or several give #VALUE!.
        if (st.size() != 1)
            return Value::error(Error::Value_);
        // The result can still be a reference here, from a formula that is just a cell or from an
        // IF that returned a branch unread.
        Value v = operand(std::move(st.back()));
        // Outside an array formula only the top left element is the result: {1,2;3,4} gives 1.
        if (v.type == Value::Array && !m_array)
            v = v.matrix->rows && v.matrix->cols ? v.matrix->at(0, 0) : Value::error(Error::Value_);
        // A formula pointing at a blank cell shows 0. This comes after the array step, since the
        // element picked there may be blank too.
        if (v.type == Value::Empty)
            return Value::number(0);
        return v;
    }

private:
    Value cell(int s, int r, int c) const
    {
        Value v = m_cells.cell(s, r, c);
        return v;
    }
    // A reference read as a value: one cell, or, for a range, the cell in the host's row
    // or column (implicit intersection); in an array formula the whole range.
    Value operand(Value v) const
    {
        if (v.type != Value::Reference)
            return v;
        const Area &a = v.area;
        if (a.single())
            return cell(a.sheet, a.row1, a.col1);
        if (m_array)
            return toMatrix(a);
        // For rows 1 to 10 of one column, a host in row 5 reads row 5, and one in row 12 gets
        // #VALUE!. Only row and column numbers count, so a range on another sheet works the same
        // way. A block several cells wide and high fits neither test.
        if (a.col1 == a.col2 && m_host.row >= a.row1 && m_host.row <= a.row2)
            return cell(a.sheet, m_host.row, a.col1);
        if (a.row1 == a.row2 && m_host.col >= a.col1 && m_host.col <= a.col2)
            return cell(a.sheet, a.row1, m_host.col);
        return Value::error(Error::Value_);
    }
    // Both bounds are inclusive, so rows 2 to 4 make 3 rows. Cells go in row by row, the order in
    // which lift2() and ifArray() fill their results too.
    Value toMatrix(const Area &a) const
    {
        auto m = std::make_shared<Matrix>();
        m->rows = a.row2 - a.row1 + 1;
        m->cols = a.col2 - a.col1 + 1;
        m->cells.reserve(std::size_t(m->rows) * std::size_t(m->cols));
        for (int r = a.row1; r <= a.row2; ++r)
            for (int c = a.col1; c <= a.col2; ++c)
                m->cells.push_back(cell(a.sheet, r, c));
        Value v;
        v.type = Value::Array;
        v.matrix = std::move(m);
        return v;
    }

    // Applies f to a single value directly, or to each element of an array. An error in one
    // element stays in that element.
    template<typename F>
    static Value lift1(const Value &a, F f)
    {
        if (a.type != Value::Array)
            return f(a);
        auto m = std::make_shared<Matrix>();
        m->rows = a.matrix->rows;
        m->cols = a.matrix->cols;
        m->cells.reserve(a.matrix->cells.size());
        for (const Value &x : a.matrix->cells)
            m->cells.push_back(f(x));
        Value v;
        v.type = Value::Array;
        v.matrix = std::move(m);
        return v;
    }
    // Element (r, c) of an operand that may be smaller: a single row or column repeats,
    // past the end is #N/A.
    static Value element(const Value &a, int r, int c)
    {
        if (a.type != Value::Array)
            return a;
        const Matrix &m = *a.matrix;
        const int rr = m.rows == 1 ? 0 : r, cc = m.cols == 1 ? 0 : c;
        if (rr >= m.rows || cc >= m.cols)
            return Value::error(Error::NA);
        return m.at(rr, cc);
    }
    // The result is as large as the larger operand in each direction: a 3x1 column plus a 1x2 row
    // gives 3x2. With 2 rows against 3, element() supplies #N/A for the third row.
    template<typename F>
    static Value lift2(const Value &a, const Value &b, F f)
    {
        if (a.type != Value::Array && b.type != Value::Array)
            return f(a, b);
        const int rows = std::max(a.type == Value::Array ? a.matrix->rows : 1, b.type == Value::Array ? b.matrix->rows : 1);
        const int cols = std::max(a.type == Value::Array ? a.matrix->cols : 1, b.type == Value::Array ? b.matrix->cols : 1);
        auto m = std::make_shared<Matrix>();
        m->rows = rows;
        m->cols = cols;
        m->cells.reserve(std::size_t(rows) * std::size_t(cols));
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                m->cells.push_back(f(element(a, r, c), element(b, r, c)));
        Value v;
        v.type = Value::Array;
        v.matrix = std::move(m);
        return v;
    }

    // Errors pass through unchanged, so a caller needs to test only the result. References and
    // arrays give #VALUE!; they have to go through operand() and the lifting functions first.
    static Value toNumber(const Value &v)
    {
        switch (v.type) {
        case Value::Number: return v;
        case Value::Boolean: return Value::number(v.num);
        case Value::Empty: return Value::number(0);
        case Value::Error: return v;
        case Value::Text: {
            double d;
            if (parseNumber(v.str, d))
                return Value::number(d);
            return Value::error(Error::Value_);
        }
        default: return Value::error(Error::Value_);
        }
    }
    static Value toText(const Value &v)
    {
        switch (v.type) {
        case Value::Text: return v;
        case Value::Number: return Value::text(numberText(v.num));
        case Value::Boolean: return Value::text(v.num != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
        case Value::Empty: return Value::text(QString());
        case Value::Error: return v;
        default: return Value::error(Error::Value_);
        }
    }
    // The only texts accepted are TRUE and FALSE, in any case; "1" or " TRUE" gives #VALUE!.
    static Value toBool(const Value &v)
    {
        switch (v.type) {
        case Value::Boolean: return v;
        case Value::Number: return Value::boolean(v.num != 0);
        case Value::Empty: return Value::boolean(false);
        case Value::Error: return v;
        case Value::Text:
            if (v.str.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0)
                return Value::boolean(true);
            if (v.str.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0)
                return Value::boolean(false);
            return Value::error(Error::Value_);
        default: return Value::error(Error::Value_);
        }
    }
    // Turns overflow and undefined results into #NUM!, so infinity or NaN doesn't get into a
    // number value: 1e308 * 10 and (-8) ^ 0.5 both end here.
    static Value finite(double d) { return std::isfinite(d) ? Value::number(d) : Value::error(Error::Num); }

    static Value unary(Op::Kind k, const Value &x)
    {
        const Value n = toNumber(x);
        if (n.isError())
            return n;
        switch (k) {
        case Op::Neg: return Value::number(-n.num);
        case Op::Percent: return Value::number(n.num / 100);
        // Unary plus lands here, after the conversion, so +"5" is the number 5.
        default: return n;
        }
    }

    // Gives -1, 0 or 1. binary() has already returned any error, so rank() needs no place for one.
    static int compare(const Value &a0, const Value &b0)
    {
        auto rank = [](Value::Type t) { return t == Value::Number ? 0 : t == Value::Text ? 1 : 2; };
        Value a = a0, b = b0;
        // A blank cell compares as the zero of the other side's type.
        if (a.type == Value::Empty && b.type == Value::Empty)
            return 0;
        if (a.type == Value::Empty)
            a = b.type == Value::Text ? Value::text(QString()) : b.type == Value::Boolean ? Value::boolean(false) : Value::number(0);
        if (b.type == Value::Empty)
            b = a.type == Value::Text ? Value::text(QString()) : a.type == Value::Boolean ? Value::boolean(false) : Value::number(0);
        // Different types are ordered by type alone, numbers before text before booleans: 5 < "1"
        // holds, and so does "z" < FALSE.
        if (a.type != b.type)
            return rank(a.type) < rank(b.type) ? -1 : 1;
        if (a.type == Value::Text) {
            // Both sides are case-folded, so "abc" = "ABC" is true.
            const int c = a.str.toCaseFolded().compare(b.str.toCaseFolded());
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
        // Exact, without the tolerance the rounding functions use, so 0.1 + 0.2 = 0.3 is false.
        return a.num < b.num ? -1 : a.num > b.num ? 1 : 0;
    }

    static Value binary(Op::Kind k, const Value &a, const Value &b)
    {
        // When both sides are errors, the left one wins.
        if (a.isError())
            return a;
        if (b.isError())
            return b;
        // Joining and comparing come before the conversion to numbers, which would turn plain text
        // such as "a" into #VALUE!.
        switch (k) {
        case Op::Concat: {
            const Value x = toText(a), y = toText(b);
            if (x.isError())
                return x;
            if (y.isError())
                return y;
            return Value::text(x.str + y.str);
        }
        case Op::Lt: return Value::boolean(compare(a, b) < 0);
        case Op::Le: return Value::boolean(compare(a, b) <= 0);
        case Op::Eq: return Value::boolean(compare(a, b) == 0);
        case Op::Ge: return Value::boolean(compare(a, b) >= 0);
        case Op::Gt: return Value::boolean(compare(a, b) > 0);
        case Op::Ne: return Value::boolean(compare(a, b) != 0);
        default: break;
        }
        const Value x = toNumber(a);
        if (x.isError())
            return x;
        const Value y = toNumber(b);
        if (y.isError())
            return y;
        switch (k) {
        case Op::Add: return finite(x.num + y.num);
        case Op::Sub: return finite(x.num - y.num);
        case Op::Mul: return finite(x.num * y.num);
        case Op::Div: return y.num == 0 ? Value::error(Error::Div0) : finite(x.num / y.num);
        // Both zero cases are caught first, because std::pow gives 1 for 0 ^ 0 and infinity for 0
        // ^ -1.
        case Op::Pow:
            if (x.num == 0 && y.num == 0)
                return Value::error(Error::Num);
            if (x.num == 0 && y.num < 0)
                return Value::error(Error::Div0);
            return finite(std::pow(x.num, y.num));
        default: return Value::error(Error::Value_);
        }
    }

    // The numbers an aggregate sees in one argument: in a range or array only numbers
    // count; a value given directly is converted (text that is no number is an error).
    // Returns an error value to stop, else Empty.
    template<typename F>
    Value each(const Value &arg, F f, bool logical = false) const
    {
        // With "5" and TRUE in the cells, SUM skips both, but SUM("5", TRUE) gives 6. `logical` is
        // set for AND and OR: booleans in cells then count too, and f gets 0 or 1 for them.
        auto inRange = [&](const Value &v) -> Value {
            if (v.isError())
                return v;
            if (v.type == Value::Number || (logical && v.type == Value::Boolean))
                f(v.num);
            return Value();
        };
        // Walks the cells one at a time, so a large range needs no matrix. The first error in row
        // order ends the walk.
        if (arg.type == Value::Reference) {
            const Area &a = arg.area;
            for (int r = a.row1; r <= a.row2; ++r)
                for (int c = a.col1; c <= a.col2; ++c) {
                    const Value e = inRange(cell(a.sheet, r, c));
                    if (e.isError())
                        return e;
                }
            return Value();
        }
        if (arg.type == Value::Array) {
            for (const Value &v : arg.matrix->cells) {
                const Value e = inRange(v);
                if (e.isError())
                    return e;
            }
            return Value();
        }
        if (arg.type == Value::Empty)
            return Value(); // a missing argument
        // With `logical`, a direct 5 becomes TRUE and reaches f as 1.
        const Value n = logical ? toBool(arg) : toNumber(arg);
        if (n.isError())
            return n;
        f(n.num);
        return Value();
    }

    // May return a reference, as IF does with a branch. The next user resolves it, so SUM(IF(TRUE,
    // A1:A3)) still sums the range.
    Value call(Fn fn, std::vector<Value> &args)
    {
        const std::size_t n = args.size();
        switch (fn) {
        case Fn::True: return Value::boolean(true);
        case Fn::False: return Value::boolean(false);
        case Fn::Sum:
        case Fn::Average:
        case Fn::Min:
        case Fn::Max: {
            double sum = 0, lo = 0, hi = 0;
            std::size_t count = 0;
            for (const Value &a : args) {
                const Value e = each(a, [&](double d) {
                    sum += d;
                    // The count tells whether this is the first number. Without that test the
                    // starting 0 would take part, and MIN(5, 7) would be 0.
                    lo = count ? std::min(lo, d) : d;
                    hi = count ? std::max(hi, d) : d;
                    ++count;
                });
                if (e.isError())
                    return e;
            }
            if (fn == Fn::Sum)
                return finite(sum);
            if (fn == Fn::Average)
                return count ? finite(sum / double(count)) : Value::error(Error::Div0);
            // With no numbers at all, MIN and MAX give 0, while AVERAGE has already left with
            // #DIV/0!.
            return Value::number(count ? (fn == Fn::Min ? lo : hi) : 0);
        }
        case Fn::And:
        case Fn::Or: {
            bool all = true, any = false;
            std::size_t count = 0;
            for (const Value &a : args) {
                // Goes on after the outcome is settled, so a later error still shows: OR(TRUE,
                // #N/A) is #N/A.
                const Value e = each(a, [&](double d) {
                    all = all && d != 0;
                    any = any || d != 0;
                    ++count;
                }, true);
                if (e.isError())
                    return e;
            }
            // Blank cells and text in ranges don't count, so a range of only those gives #VALUE!.
            if (!count)
                return Value::error(Error::Value_);
            return Value::boolean(fn == Fn::And ? all : any);
        }
        case Fn::If: {
            if (n < 2 || n > 3)
                return Value::error(Error::Value_);
            const Value cond = operand(args[0]);
            // Returns the chosen branch as it lies on the argument list, reference or not. An
            // error in the other branch has no effect, although both were computed before the
            // call.
            auto pick = [&](const Value &c) -> Value {
                const Value b = toBool(c);
                if (b.isError())
                    return b;
                if (b.num != 0)
                    return args[1];
                return n == 3 ? args[2] : Value::boolean(false);
            };
            if (cond.type != Value::Array)
                return pick(cond);
            // Per element in an array formula; the branches are read element by element too.
            const Value yes = operand(args[1]), no = n == 3 ? operand(args[2]) : Value::boolean(false);
            return ifArray(cond, yes, no);
        }
        case Fn::IfError: {
            if (n != 2)
                return Value::error(Error::Value_);
            const Value v = operand(args[0]);
            // In an array only the elements that are errors are replaced, each by the matching
            // element of the alternative.
            if (v.type == Value::Array) {
                const Value alt = operand(args[1]);
                return lift2(v, alt, [](const Value &x, const Value &y) { return x.isError() ? y : x; });
            }
            return v.isError() ? args[1] : v;
        }
        case Fn::Not:
            if (n != 1)
                return Value::error(Error::Value_);
            return lift1(operand(args[0]), [](const Value &x) {
                const Value b = toBool(x);
                return b.isError() ? b : Value::boolean(b.num == 0);
            });
        case Fn::Abs:
        case Fn::Int:
            if (n != 1)
                return Value::error(Error::Value_);
            return lift1(operand(args[0]), [fn](const Value &x) {
                const Value v = toNumber(x);
                if (v.isError())
                    return v;
                // INT goes down, not toward zero: -2.5 becomes -3.
                return Value::number(fn == Fn::Abs ? std::abs(v.num) : std::floor(v.num));
            });
        case Fn::Round:
        case Fn::RoundUp:
        case Fn::RoundDown:
        case Fn::Ceiling:
        case Fn::Floor:
        case Fn::MRound:
            if (n != 2)
                return Value::error(Error::Value_);
            return lift2(operand(args[0]), operand(args[1]), [fn](const Value &a, const Value &b) {
                if (a.isError())
                    return a;
                if (b.isError())
                    return b;
                const Value x = toNumber(a);
                if (x.isError())
                    return x;
                const Value y = toNumber(b);
                if (y.isError())
                    return y;
                return rounding(fn, x.num, y.num);
            });
        case Fn::Unsupported:
            break;
        }
        return Value::error(Error::Name);
    }

    // The result has the condition's shape. Single values, rows and columns repeat through
    // element(), and a branch that is too short gives #N/A only where it is the one chosen.
    static Value ifArray(const Value &cond, const Value &yes, const Value &no)
    {
        const Matrix &c = *cond.matrix;
        auto m = std::make_shared<Matrix>();
        m->rows = c.rows;
        m->cols = c.cols;
        for (int r = 0; r < c.rows; ++r)
            for (int k = 0; k < c.cols; ++k) {
                const Value b = toBool(c.at(r, k));
                m->cells.push_back(b.isError() ? b : b.num != 0 ? element(yes, r, k) : element(no, r, k));
            }
        Value v;
        v.type = Value::Array;
        v.matrix = std::move(m);
        return v;
    }

    static Value rounding(Fn fn, double x, double y)
    {
        switch (fn) {
        case Fn::Round:
        case Fn::RoundUp:
        case Fn::RoundDown: {
            // A fractional digit count is cut toward zero, 2.9 to 2. Clamping comes before the
            // cast, which is undefined for a double outside int's range, and changes no result,
            // since roundTo() treats all counts above 300 alike, and all below -308.
            const double d = std::trunc(y);
            const int digits = int(std::clamp(d, -400.0, 400.0));
            return finite(roundTo(x, digits, fn == Fn::Round ? 0 : fn == Fn::RoundUp ? 1 : -1));
        }
        case Fn::Ceiling:
        case Fn::Floor:
            // Tested before y, so a zero x gives 0 even with a zero step.
            if (x == 0)
                return Value::number(0);
            if (y == 0)
                return fn == Fn::Ceiling ? Value::number(0) : Value::error(Error::Div0);
            // Past this test both signs agree and the quotient is positive. CEILING thus moves
            // away from zero and FLOOR toward it: for -7 and -2 the quotient 3.5 gives 4 and -8,
            // or 3 and -6.
            if ((x > 0) != (y > 0))
                return Value::error(Error::Num);
            return finite((fn == Fn::Ceiling ? fakeCeil(x / y) : fakeFloor(x / y)) * y);
        case Fn::MRound:
            if (y == 0 || x == 0)
                return Value::number(0);
            if ((x > 0) != (y > 0))
                return Value::error(Error::Num);
            // 7.5 to a multiple of 5: the quotient 1.5 rounds to 2, giving 10.
            return finite(fakeRound(x / y) * y);
        default: return Value::error(Error::Value_);
        }
    }

    const Formula &m_f;
    const CellSource &m_cells;
    const Host &m_host;
    // True for an array formula: ranges are then read whole and an array result is kept, instead
    // of being cut to one cell.
    bool m_array;
};

} // namespace

Value evaluate(const Formula &f, const CellSource &cells, const Host &host, bool array)
{
    // A formula marked as unsupported gives #NAME? without running any of its operations or
    // reading a cell.
    if (!f.supported)
        return Value::error(Error::Name);
    return Evaluator(f, cells, host, array).run();
}

} // namespace xls::formula
