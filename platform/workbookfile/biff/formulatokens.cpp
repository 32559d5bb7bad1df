/*
 * Turns the token bytes of a formula into a Formula: a postfix list of ops plus the areas, strings
 * and arrays those ops index. decode() runs a Decoder over the tokens from left to right, with a
 * stack of operand start positions beside the op list. A construct that cannot be evaluated marks
 * the formula unsupported, but decoding goes on where the token's length is known, so that the
 * areas are still collected. BIFF5 formulas first pass through tokensFromBiff5(), which rewrites
 * them in the later layout and adds sheet entries to Links; decode() needs those same links to
 * resolve the result.
 */
#include "formulatokens.h"

#include "biffstream.h"

#include <QStringView>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace xls::formula {

using biff::u16;

// ---------------------------------------------------------------------------------------
// Decoding

namespace {

// Built-in function numbers (the BIFF function table) of what is evaluated here.
Fn builtin(int iftab)
{
    switch (iftab) {
    case 1: return Fn::If;
    case 4: return Fn::Sum;
    case 5: return Fn::Average;
    case 6: return Fn::Min;
    case 7: return Fn::Max;
    case 24: return Fn::Abs;
    case 25: return Fn::Int;
    case 27: return Fn::Round;
    case 34: return Fn::True;
    case 35: return Fn::False;
    case 36: return Fn::And;
    case 37: return Fn::Or;
    case 38: return Fn::Not;
    case 212: return Fn::RoundUp;
    case 213: return Fn::RoundDown;
    case 285: return Fn::Floor;
    case 288: return Fn::Ceiling;
    // Unsupported still lets call() take the arguments off the stack, so the operands after such a
    // function stay in step.
    default: return Fn::Unsupported;
    }
}

// Functions known only by name in this format: add-ins (MROUND) and those newer than it
// (IFERROR, stored as "_xlfn.IFERROR").
Fn byName(QString name)
{
    // The prefix is six characters long: "_xlfn.IFERROR" becomes "IFERROR" before the comparisons.
    if (name.startsWith(QLatin1String("_xlfn."), Qt::CaseInsensitive))
        name = name.mid(6);
    if (name.compare(QLatin1String("MROUND"), Qt::CaseInsensitive) == 0)
        return Fn::MRound;
    if (name.compare(QLatin1String("IFERROR"), Qt::CaseInsensitive) == 0)
        return Fn::IfError;
    return Fn::Unsupported;
}

// Argument counts of common fixed-argument functions, so that the token stack stays known
// past one we do not evaluate. -1: not known.
int fixedArgs(int iftab)
{
    // ptgFunc stores no argument count, so it has to come from here. A function that gets -1 is
    // never looked up in builtin() on that path: adding a fixed-argument function there needs an
    // entry here too.
    switch (iftab) {
    case 10: case 19: case 34: case 35: case 63: case 74: case 221: return 0;
    case 2: case 3: case 15: case 16: case 17: case 18: case 20: case 21: case 22: case 23: case 24:
    case 25: case 26: case 32: case 33: case 38: case 111: case 112: case 113: case 118: case 126:
    case 127: case 128: case 129: case 190: case 198: return 1;
    case 27: case 30: case 39: case 48: case 117: case 212: case 213: case 285: case 288: case 97: return 2;
    case 31: case 65: case 66: return 3;
    default: return -1;
    }
}

// The functions hidesRefs() lists are in this set as well, so a formula that loses knownRefs
// through one of them is also marked volatile.
bool isVolatile(int iftab) { return iftab == 63 || iftab == 74 || iftab == 221 || iftab == 78 || iftab == 148
                                    || iftab == 125 || iftab == 244; }
// After a call to one of these the collected areas can no longer be taken as the full list of
// cells the formula reads.
bool hidesRefs(int iftab) { return iftab == 78 || iftab == 148 || iftab == 125; } // OFFSET, INDIRECT, CELL

// Decodes one token array in a single pass. Bytes [0, cce) are the tokens and [cce, size) the
// extra data that array constants and ptgMemArea use up in token order. The bytes are borrowed and
// must outlive the object; run() moves the result out, so an instance serves once.
class Decoder {
public:
    Decoder(const char *data, int size, int cce, const Host &host, int depth)
        : m_p(data), m_size(size), m_cce(cce), m_host(host), m_depth(depth) {}

    Formula run()
    {
        if (m_cce < 0 || m_cce > m_size) {
            bad(QStringLiteral("malformed formula"), true);
            return std::move(m_f);
        }
        m_extra = m_cce;
        while (m_pos < m_cce) {
            // False means the token was unknown, cut short or out of operands. Where the next
            // token starts is then uncertain, so the rest is dropped and the references count as
            // unknown.
            if (!token()) {
                bad(QStringLiteral("malformed formula"), true);
                break;
            }
        }
        // A complete formula leaves exactly one operand: 1 and 2 with no operator leave two, an
        // empty token array none. All tokens were read by now, so knownRefs is left alone.
        if (m_stackKnown && m_starts.size() != 1 && m_f.supported)
            bad(QStringLiteral("malformed formula"), false);
        return std::move(m_f);
    }

private:
    // Records that the formula cannot be evaluated. The first reason is kept, and a cleared
    // knownRefs is not set again by a later, milder call.
    void bad(const QString &why, bool refsUnknown)
    {
        if (m_f.supported)
            m_f.why = why;
        m_f.supported = false;
        if (refsUnknown)
            m_f.knownRefs = false;
    }
    // Whether n operand bytes are left in the tokens. m_pos already stands past the token byte, so
    // n does not count it.
    bool need(int n) const { return m_pos + n <= m_cce; }
    void push(const Op &op)
    {
        // Taken before the append, so the new operand starts at its own op.
        if (m_stackKnown)
            m_starts.push_back(int(m_f.ops.size()));
        m_f.ops.push_back(op);
    }
    // An operator over the `n` operands on top of the token stack.
    bool apply(const Op &op, int n)
    {
        if (m_stackKnown) {
            if (int(m_starts.size()) < n)
                return false;
            // The result starts where its first operand did. For 1, 2, 3 and then Add, the starts
            // {0, 1, 2} lose two entries and regain 1, giving {0, 1}. With n == 0 the op is its
            // own start.
            const int start = n > 0 ? m_starts[m_starts.size() - std::size_t(n)] : int(m_f.ops.size());
            m_starts.resize(m_starts.size() - std::size_t(n));
            m_starts.push_back(start);
        }
        m_f.ops.push_back(op);
        return true;
    }
    void addRef(Area a)
    {
        // Relative corners are wrapped one by one and can come out in reverse order; the op's area
        // leaves here with row1 <= row2 and col1 <= col2.
        if (a.row1 > a.row2)
            std::swap(a.row1, a.row2);
        if (a.col1 > a.col2)
            std::swap(a.col1, a.col2);
        Op op;
        op.kind = Op::Ref;
        op.index = int(m_f.areas.size());
        m_f.areas.push_back(a);
        push(op);
    }
    // Pushes an error value as an ordinary operand, which keeps the stack balanced. It does not by
    // itself make the formula unsupported; callers that want that call bad() first.
    void pushError(int code)
    {
        Op op;
        op.kind = Op::Err;
        op.num = code;
        push(op);
    }
    int rowOf(std::uint16_t row, std::uint16_t colField, bool offsets) const
    {
        // The relative flag of the row sits in the top bit of the column field. The row is then a
        // signed 16-bit offset from the host cell, wrapped at 65536 rows: host row 2 with 0xFFFD
        // (-3) gives 65535.
        if (offsets && (colField & 0x8000))
            return (m_host.row + std::int16_t(row)) & 0xFFFF;
        return row;
    }
    int colOf(std::uint16_t colField, bool offsets) const
    {
        // Here the offset is the low byte, signed, and wraps at 256 columns: host column 1 with
        // field 0x40FE (-2) gives 255. Without offsets the flag bits are just masked away.
        if (offsets && (colField & 0x4000))
            return (m_host.col + std::int8_t(colField & 0xFF)) & 0xFF;
        return colField & 0xFF;
    }
    // Sheets of an EXTERNSHEET entry; false when it points outside this workbook.
    bool sheetsOf(int ixti, int &first, int &last) const
    {
        const Links *l = m_host.links;
        if (!l || ixti < 0 || ixti >= int(l->externSheets.size()))
            return false;
        const Links::ExternSheet &x = l->externSheets[std::size_t(ixti)];
        // With no supbook known as this workbook's own, the check is skipped and the sheet range
        // alone decides.
        if (l->selfSupbook >= 0 && x.supbook != l->selfSupbook)
            return false;
        first = x.first;
        last = x.last;
        // Negative sheets, such as the -1 entries tokensFromBiff5() adds for other workbooks, fail
        // here. first and last have been written by then, so use them only after a true result.
        if (first < 0 || last < first || last >= l->sheetCount)
            return false;
        return true;
    }
    // The counterpart of need() for the extra data, bounded by m_size instead of m_cce.
    bool extraBytes(int n) const { return m_extra + n <= m_size; }
    bool readArrayConstant()
    {
        if (!extraBytes(3))
            return false;
        // Both dimensions are stored less one: a byte of 2 and a word of 1 mean 3 columns by 2
        // rows, six cells. The largest product, 256 by 65536, still fits an int.
        const int cols = std::uint8_t(m_p[m_extra]) + 1;
        const int rows = u16(m_p + m_extra + 1) + 1;
        m_extra += 3;
        auto m = std::make_shared<Matrix>();
        m->rows = rows;
        m->cols = cols;
        m->cells.reserve(std::size_t(rows) * std::size_t(cols));
        for (int i = 0; i < rows * cols; ++i) {
            if (!extraBytes(1))
                return false;
            const std::uint8_t t = std::uint8_t(m_p[m_extra++]);
            if (t == 0x02) {
                // A string has no fixed length, so the reader gets all the extra data left and its
                // final position says how far to advance.
                biff::Continued in(m_p + m_extra, m_size - m_extra);
                QString s;
                if (!biff::readUnicodeString(in, s))
                    return false;
                m_extra += int(in.position());
                m->cells.push_back(Value::text(s));
                continue;
            }
            // Every kind but a string fills eight bytes after its tag, even a boolean or an error
            // that uses only the first.
            if (!extraBytes(8))
                return false;
            const char *d = m_p + m_extra;
            m_extra += 8;
            switch (t) {
            case 0x00: m->cells.push_back(Value()); break;
            case 0x01: m->cells.push_back(Value::number(biff::f64(d))); break;
            case 0x04: m->cells.push_back(Value::boolean(d[0] != 0)); break;
            case 0x10: m->cells.push_back(Value::error(std::uint8_t(d[0]))); break;
            default: return false;
            }
        }
        Op op;
        op.kind = Op::ArrayConst;
        op.index = int(m_f.arrays.size());
        // The matrix joins the formula only once all its cells are read, so a failure above leaves
        // no half-filled array behind.
        m_f.arrays.push_back(std::move(m));
        push(op);
        return true;
    }
    // A defined name used as an operand: a name for one range reads as that range.
    void name(int index)
    {
        const Links *l = m_host.links;
        // Name indexes count from 1. A name that cannot be found might stand for any range, hence
        // the unknown references.
        if (!l || index < 1 || index > int(l->names.size())) {
            bad(QStringLiteral("unknown name"), true);
            pushError(Error::Name);
            return;
        }
        const Links::DefinedName &n = l->names[std::size_t(index - 1)];
        if (n.function) {
            Op op;
            op.kind = Op::Nop;
            // The Nop carries the function to call(), which finds it as the first operand of
            // function 255.
            op.fn = byName(n.name);
            push(op);
            return;
        }
        // Names can refer to one another in a circle, so nesting ends at depth 8. The inner
        // decoder has the same host, so offsets in the name count from this formula's cell. The
        // size equals cce, which means no extra data: an array constant in a name comes out as
        // malformed.
        if (m_depth < 8 && !n.rgce.isEmpty()) {
            const Formula inner = Decoder(n.rgce.constData(), int(n.rgce.size()), int(n.rgce.size()), m_host,
                                          m_depth + 1).run();
            if (inner.supported && inner.ops.size() == 1 && inner.ops[0].kind == Op::Ref) {
                addRef(inner.areas[0]);
                return;
            }
            // A name for anything but one range is not evaluated, but the areas inside it are
            // kept, without ops, so that the cells it reads stay listed.
            for (const Area &a : inner.areas)
                m_f.areas.push_back(a);
            if (!inner.knownRefs)
                m_f.knownRefs = false;
        } else {
            // An empty definition, or one nested too deep, was not looked into, so nothing is
            // known of what it reads.
            m_f.knownRefs = false;
        }
        bad(QStringLiteral("name %1").arg(n.name), false);
        pushError(Error::Name);
    }
    void call(Fn fn, int argc, int iftab)
    {
        Op op;
        op.kind = Op::Call;
        op.fn = fn;
        op.argc = std::uint8_t(argc);
        // The stored count includes the name. IFERROR(A1,0) arrives as Nop, Ref, Num with starts
        // {0, 1, 2} and argc 3: op 0 gives the function, the op gets argc 2, and the starts shrink
        // to {0}.
        if (iftab == 255 && m_stackKnown && argc >= 1 && int(m_starts.size()) >= argc) {
            // The function's name is the first operand (a name token that pushes nothing).
            const int start = m_starts[m_starts.size() - std::size_t(argc)];
            const Op &head = m_f.ops[std::size_t(start)];
            // An unknown add-in left an Err op here instead of a Nop, which makes the whole call
            // unsupported.
            op.fn = head.kind == Op::Nop ? head.fn : Fn::Unsupported;
            op.argc = std::uint8_t(argc - 1);
            m_starts.resize(m_starts.size() - std::size_t(argc));
            m_starts.push_back(start);
            m_f.ops.push_back(op);
            if (op.fn == Fn::Unsupported)
                bad(QStringLiteral("function"), false);
            return;
        }
        // An unsupported function still goes through apply(), since its argument count is known
        // and the operands around it must stay aligned.
        if (fn == Fn::Unsupported)
            bad(QStringLiteral("function %1").arg(iftab), false);
        if (!apply(op, argc))
            m_stackKnown = false;
    }

    // Reads one token and its operand bytes, leaving m_pos at the next token. Returns false when
    // the bytes run out, the token is unknown or an operator lacks operands; run() then stops.
    bool token()
    {
        const std::uint8_t ptg = std::uint8_t(m_p[m_pos++]);
        // Tokens from 0x20 up come in reference, value and array variants that differ only in the
        // high bits. They are folded into one range: 0x44 and 0x64 both become 0x24.
        const std::uint8_t base = ptg >= 0x20 ? ((ptg & 0x1F) | 0x20) : ptg;
        Op op;
        switch (base) {
        case 0x01: // ptgExp: the formula is in a SHRFMLA or ARRAY record anchored at row, col
        case 0x02: // ptgTbl: a data table
            if (!need(4))
                return false;
            // A valid ptgExp is the whole formula: one token byte and four operand bytes make cce
            // 5. The row and column let the caller find the record with the real tokens. Anywhere
            // else it takes the unsupported branch.
            if (base == 0x01 && m_pos == 1 && m_cce == 5) {
                m_f.sharedRef = true;
                m_f.expRow = u16(m_p + m_pos);
                m_f.expCol = u16(m_p + m_pos + 2);
            } else {
                bad(QStringLiteral("data table"), true);
            }
            m_pos += 4;
            // No operand was pushed, so the check for exactly one result in run() has to be turned
            // off.
            m_stackKnown = false;
            return true;
        case 0x03: case 0x04: case 0x05: case 0x06: case 0x07: case 0x08: case 0x09: case 0x0A:
        case 0x0B: case 0x0C: case 0x0D: case 0x0E: {
            // The order must follow the token numbers from 0x03 to 0x0E, as the table is indexed
            // by base - 0x03: 0x08 picks entry 5, Concat.
            static const Op::Kind kinds[] = {Op::Add, Op::Sub, Op::Mul, Op::Div, Op::Pow, Op::Concat,
                                             Op::Lt, Op::Le, Op::Eq, Op::Ge, Op::Gt, Op::Ne};
            op.kind = kinds[base - 0x03];
            return apply(op, 2);
        }
        case 0x0F: case 0x10: case 0x11: // intersection, union, range operators
            // The areas of both operands are already recorded, so only evaluation is lost; the Nop
            // merges the two operands into one.
            bad(QStringLiteral("reference operator"), false);
            op.kind = Op::Nop;
            return apply(op, 2);
        case 0x12: op.kind = Op::Plus; return apply(op, 1);
        case 0x13: op.kind = Op::Neg; return apply(op, 1);
        case 0x14: op.kind = Op::Percent; return apply(op, 1);
        case 0x15: return true; // parentheses: display only
        // An omitted argument takes a place on the stack like any other, or the argument count of
        // the call would not match.
        case 0x16: op.kind = Op::Missing; push(op); return true;
        case 0x17: { // ptgStr: ShortXLUnicodeString
            // The limit is the end of the tokens, not of the data, so a string cannot run on into
            // the extra data.
            biff::Continued in(m_p + m_pos, m_cce - m_pos);
            QString s;
            if (!biff::readUnicodeString(in, s, true))
                return false;
            m_pos += int(in.position());
            op.kind = Op::Str;
            op.index = int(m_f.strings.size());
            m_f.strings.push_back(s);
            push(op);
            return true;
        }
        case 0x18: // extended tokens (structured references and the like)
            bad(QStringLiteral("extended token"), true);
            // The length of these tokens is not worked out here, so the next token cannot be found
            // and the rest is skipped.
            m_pos = m_cce;
            return true;
        case 0x19: { // ptgAttr
            if (!need(3))
                return false;
            const std::uint8_t type = std::uint8_t(m_p[m_pos]);
            const std::uint16_t data = u16(m_p + m_pos + 1);
            m_pos += 3;
            // The table holds data + 1 two-byte offsets: data 3 means 8 bytes to step over.
            // Leaving them would have them read as tokens.
            if (type & 0x04) { // choose: a jump table
                if (!need(2 * (data + 1)))
                    return false;
                m_pos += 2 * (data + 1);
            }
            if (type & 0x01)
                m_f.volatileFn = true;
            // This form has no function token of its own, so the call is made here, over the one
            // operand on top.
            if (type & 0x10) // SUM of one argument
                call(Fn::Sum, 1, 4);
            return true; // if, goto, space: both branches are evaluated, the choice is IF's
        }
        case 0x1C: if (!need(1)) return false; pushError(std::uint8_t(m_p[m_pos])); m_pos += 1; return true;
        case 0x1D:
            if (!need(1))
                return false;
            op.kind = Op::Bool;
            op.num = m_p[m_pos] ? 1 : 0;
            m_pos += 1;
            push(op);
            return true;
        case 0x1E:
            if (!need(2))
                return false;
            op.kind = Op::Num;
            op.num = u16(m_p + m_pos);
            m_pos += 2;
            push(op);
            return true;
        case 0x1F:
            if (!need(8))
                return false;
            op.kind = Op::Num;
            op.num = biff::f64(m_p + m_pos);
            m_pos += 8;
            push(op);
            return true;
        case 0x20: // ptgArray: the constant lies in the extra data
            if (!need(7))
                return false;
            // The seven operand bytes are not used. Each ptgArray takes the next block at m_extra,
            // so blocks have to be consumed in token order, including those of ptgMemArea.
            m_pos += 7;
            return readArrayConstant();
        case 0x21: { // ptgFunc: fixed argument count
            if (!need(2))
                return false;
            const int iftab = u16(m_p + m_pos);
            m_pos += 2;
            if (isVolatile(iftab))
                m_f.volatileFn = true;
            if (hidesRefs(iftab))
                m_f.knownRefs = false;
            const int argc = fixedArgs(iftab);
            // Without a count nobody can tell how many operands the function takes, so stack
            // tracking ends for the rest of the formula. Decoding goes on for the sake of the
            // areas.
            if (argc < 0) {
                bad(QStringLiteral("function %1").arg(iftab), false);
                m_stackKnown = false;
                m_f.ops.push_back(op);
                return true;
            }
            call(builtin(iftab), argc, iftab);
            return true;
        }
        case 0x22: { // ptgFuncVar: u8 argument count, u16 function
            if (!need(3))
                return false;
            // The top bit of the count and of the function number are flags and are masked off.
            const int argc = std::uint8_t(m_p[m_pos]) & 0x7F;
            const int iftab = u16(m_p + m_pos + 1) & 0x7FFF;
            m_pos += 3;
            if (isVolatile(iftab))
                m_f.volatileFn = true;
            if (hidesRefs(iftab))
                m_f.knownRefs = false;
            call(iftab == 255 ? Fn::Unsupported : builtin(iftab), argc, iftab);
            return true;
        }
        case 0x23: // ptgName
            if (!need(4))
                return false;
            name(u16(m_p + m_pos));
            m_pos += 4;
            return true;
        case 0x24: case 0x2C: { // ptgRef, ptgRefN
            if (!need(4))
                return false;
            const std::uint16_t row = u16(m_p + m_pos), col = u16(m_p + m_pos + 2);
            m_pos += 4;
            // Only the N forms hold offsets. A plain ptgRef already holds the actual row and
            // column, and its relative flags are ignored.
            const bool offsets = base == 0x2C;
            const int r = rowOf(row, col, offsets), c = colOf(col, offsets);
            addRef({m_host.sheet, r, r, c, c});
            return true;
        }
        case 0x25: case 0x2D: { // ptgArea, ptgAreaN
            if (!need(8))
                return false;
            const char *d = m_p + m_pos;
            m_pos += 8;
            const bool offsets = base == 0x2D;
            // The two rows come first, then the two column fields; each row takes its relative
            // flag from the column field of the same corner.
            addRef({m_host.sheet, rowOf(u16(d), u16(d + 4), offsets), rowOf(u16(d + 2), u16(d + 6), offsets),
                    colOf(u16(d + 4), offsets), colOf(u16(d + 6), offsets)});
            return true;
        }
        case 0x26: case 0x27: case 0x28: // ptgMemArea, MemErr, MemNoMem: the expression follows
            if (!need(6))
                return false;
            m_pos += 6;
            if (base == 0x26) { // its extra data: u16 count + 8 bytes a range
                if (!extraBytes(2))
                    return false;
                // Three ranges make 2 + 24 bytes. They are skipped because the expression itself
                // follows as normal tokens, but m_extra must move or the next array constant would
                // be read from the wrong place. If it moves past the end, later extraBytes()
                // checks fail.
                m_extra += 2 + 8 * u16(m_p + m_extra);
            }
            return true;
        case 0x29: // ptgMemFunc
            if (!need(2))
                return false;
            m_pos += 2;
            return true;
        case 0x2A: case 0x2B: // ptgRefErr, ptgAreaErr
            if (!need(base == 0x2A ? 4 : 8))
                return false;
            m_pos += base == 0x2A ? 4 : 8;
            pushError(Error::Ref);
            return true;
        case 0x39: { // ptgNameX: external name (add-in functions use it)
            if (!need(6))
                return false;
            const int ixti = u16(m_p + m_pos), index = u16(m_p + m_pos + 2);
            m_pos += 6;
            const Links *l = m_host.links;
            QString n;
            // A failed lookup at any step leaves the name empty, which byName() turns into
            // Unsupported. The name index counts from 1.
            if (l && ixti < int(l->externSheets.size())) {
                const int sb = l->externSheets[std::size_t(ixti)].supbook;
                if (sb >= 0 && sb < int(l->externNames.size()) && index >= 1
                    && index <= int(l->externNames[std::size_t(sb)].size()))
                    n = l->externNames[std::size_t(sb)][std::size_t(index - 1)];
            }
            op.kind = Op::Nop;
            op.fn = byName(n);
            if (op.fn == Fn::Unsupported) {
                // An add-in function we do not know: its arguments are ordinary operands.
                bad(QStringLiteral("external name %1").arg(n), false);
                op.kind = Op::Err;
                op.num = Error::Name;
            }
            push(op);
            return true;
        }
        case 0x3A: case 0x3B: { // ptgRef3d, ptgArea3d
            const bool area = base == 0x3B;
            if (!need(area ? 10 : 6))
                return false;
            const char *d = m_p + m_pos;
            m_pos += area ? 10 : 6;
            int first, last;
            if (!sheetsOf(u16(d), first, last)) {
                // Another workbook: it cannot read this one's cells, the rest of the formula may.
                bad(QStringLiteral("external reference"), false);
                pushError(Error::Ref);
                return true;
            }
            // The 3-D tokens have no N form, so whether they hold offsets depends on the formula
            // being a shared one.
            const bool offsets = m_host.shared;
            Area a;
            if (area)
                a = {first, rowOf(u16(d + 2), u16(d + 6), offsets), rowOf(u16(d + 4), u16(d + 8), offsets),
                     colOf(u16(d + 6), offsets), colOf(u16(d + 8), offsets)};
            else {
                const int r = rowOf(u16(d + 2), u16(d + 4), offsets), c = colOf(u16(d + 4), offsets);
                a = {first, r, r, c, c};
            }
            if (last != first) { // a range across sheets
                bad(QStringLiteral("3-D range"), false);
                // For sheets 1 to 3 this adds areas for 2 and 3 with no op; addRef() below then
                // adds sheet 1 as the single operand, so the stack stays right while all three
                // sheets are listed.
                for (int s = first + 1; s <= last; ++s) {
                    Area b = a;
                    b.sheet = s;
                    m_f.areas.push_back(b);
                }
            }
            addRef(a);
            return true;
        }
        case 0x3C: case 0x3D: // ptgRefErr3d, ptgAreaErr3d
            if (!need(base == 0x3C ? 6 : 10))
                return false;
            m_pos += base == 0x3C ? 6 : 10;
            pushError(Error::Ref);
            return true;
        // With an unknown token its length is unknown too, so decoding cannot go on.
        default:
            return false;
        }
    }

    const char *m_p;
    int m_size, m_cce;
    // A copy, but its links pointer still refers to the caller's tables, which must stay alive
    // while decoding.
    Host m_host;
    int m_depth;
    int m_pos = 0;
    // Next unread byte of the extra data; it starts at m_cce and only moves forward.
    int m_extra = 0;
    Formula m_f;
    std::vector<int> m_starts; // op index where each operand on the token stack begins
    // Once false it stays false, and m_starts is then out of date and must not be used.
    bool m_stackKnown = true;
};

} // namespace

// size covers the tokens and the extra data behind them, cce the tokens alone; cce outside 0 to
// size gives an unsupported formula with unknown references.
Formula decode(const char *data, int size, int cce, const Host &host)
{
    return Decoder(data, size, cce, host, 0).run();
}

// Rewrites BIFF5 tokens in the layout decode() reads. Token lengths change (ptgRef grows from 4
// bytes to 5, ptgName shrinks from 15 to 5), so take the new cce from the result's size. Pass the
// same `shared` here as in the Host given to decode(), or row offsets in 3-D references are read
// as absolute rows.
QByteArray tokensFromBiff5(const char *p, int cce, bool shared, Links &links, QString (*text)(QByteArrayView, int),
                           int codepage)
{
    QByteArray out;
    auto put16 = [&](int v) {
        out.append(char(v & 0xFF));
        out.append(char((v >> 8) & 0xFF));
    };
    // Row and column of a reference: u16 row with the relative flags in its top bits, u8
    // column; rows of shared formulas (`offsets`) are 14-bit signed offsets.
    auto rowField = [](std::uint16_t rw, bool offsets) {
        // Widens the 14-bit offset to the 16 bits rowOf() expects: 0xBFFD holds 0x3FFD, less
        // 0x4000 is -3, written as 0xFFFD. Without offsets the same bits stay row 16381.
        int row = rw & 0x3FFF;
        if (offsets && (rw & 0x8000) && (row & 0x2000))
            row -= 0x4000;
        return row & 0xFFFF;
    };
    // The relative flags move from the row word to the column word, where rowOf() and colOf() look
    // for them: row word 0xC005 with column 3 gives 0xC003.
    auto colField = [](std::uint16_t rw, std::uint8_t col) { return int(col) | (rw & 0xC000); };
    // EXTERNSHEET entry for sheets [first, last] of this workbook, or for another workbook.
    if (links.selfSupbook < 0)
        links.selfSupbook = 0;
    auto sheetEntry = [&](std::int16_t ixals, int first, int last) {
        // A negative link means this workbook. links.sheetCount must be set beforehand: a last
        // sheet at or beyond it falls into the outside entry, which decode() reports as an
        // external reference.
        const bool own = ixals < 0 && first <= last && first < 0xFFFF && last < links.sheetCount;
        const Links::ExternSheet want = own ? Links::ExternSheet{0, first, last} : Links::ExternSheet{1, -1, -1};
        // An equal entry is reused, so the table grows with the distinct sheet ranges and not with
        // each reference. The returned index is what sheetsOf() later receives.
        for (std::size_t i = 0; i < links.externSheets.size(); ++i) {
            const Links::ExternSheet &x = links.externSheets[i];
            if (x.supbook == want.supbook && x.first == want.first && x.last == want.last)
                return int(i);
        }
        links.externSheets.push_back(want);
        return int(links.externSheets.size()) - 1;
    };
    auto unsupported = [&]() { out.append(char(0x18)); }; // decode() stops on it
    int pos = 0;
    // Here n includes the token byte, as pos still points at it; this differs from
    // Decoder::need().
    auto need = [&](int n) { return pos + n <= cce; };
    while (pos < cce) {
        const std::uint8_t ptg = std::uint8_t(p[pos]);
        const std::uint8_t base = ptg >= 0x20 ? std::uint8_t((ptg & 0x1F) | 0x20) : ptg;
        const char *d = p + pos + 1;
        auto copy = [&](int n) {
            if (!need(1 + n))
                return false;
            out.append(p + pos, 1 + n);
            pos += 1 + n;
            return true;
        };
        // A token of n bytes that points nowhere: its later form holds m zero bytes.
        auto zeroed = [&](int n, int m) {
            if (!need(1 + n))
                return false;
            out.append(char(ptg));
            out.append(m, '\0');
            pos += 1 + n;
            return true;
        };
        bool ok = true;
        switch (base) {
        case 0x01: case 0x02: ok = copy(4); break;          // ptgExp, ptgTbl: u16 row, u16 col
        case 0x03: case 0x04: case 0x05: case 0x06: case 0x07: case 0x08: case 0x09: case 0x0A:
        case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x10: case 0x11: case 0x12:
        case 0x13: case 0x14: case 0x15: case 0x16:
            ok = copy(0);
            break;
        case 0x17: { // ptgStr: u8 length, bytes in the workbook's code page
            // The length byte has to be inside the tokens before it can be read for the second
            // check.
            if (!need(2) || !need(2 + std::uint8_t(d[0]))) {
                ok = false;
                break;
            }
            const int n = std::uint8_t(d[0]);
            // The new length is a single byte too, so the text is cut to 255 characters.
            const QString t = text(QByteArrayView(d + 1, n), codepage).left(255);
            out.append(char(ptg));
            out.append(char(t.size()));
            // This flag marks 16-bit characters. The bytes 17 02 41 42 become 17 02 01 41 00 42
            // 00.
            out.append(char(1));
            for (QChar c : t)
                put16(c.unicode());
            pos += 2 + n;
            break;
        }
        case 0x19: { // ptgAttr: as in later versions, a choose carries its jump table
            if (!need(4)) {
                ok = false;
                break;
            }
            // A jump table has to be copied along with its token, since decode() steps over the
            // same number of bytes.
            const int extra = (std::uint8_t(d[0]) & 0x04) ? 2 * (qFromLittleEndian<std::uint16_t>(d + 1) + 1) : 0;
            ok = copy(3 + extra);
            break;
        }
        case 0x1C: case 0x1D: ok = copy(1); break;          // ptgErr, ptgBool
        case 0x1E: ok = copy(2); break;                     // ptgInt
        case 0x1F: ok = copy(8); break;                     // ptgNum
        case 0x21: ok = copy(2); break;                     // ptgFunc: u16 function
        case 0x22: ok = copy(3); break;                     // ptgFuncVar: u8 count, u16 function
        case 0x23: // ptgName: u16 name index, 12 bytes
            if (!need(15)) {
                ok = false;
                break;
            }
            out.append(char(ptg));
            out.append(d, 2);
            // decode() expects four operand bytes: the index that was copied and two it ignores.
            // The other twelve old bytes are dropped.
            put16(0);
            pos += 15;
            break;
        case 0x24: case 0x2C: { // ptgRef, ptgRefN: u16 row and flags, u8 col
            if (!need(4)) {
                ok = false;
                break;
            }
            const std::uint16_t rw = qFromLittleEndian<std::uint16_t>(d);
            out.append(char(ptg));
            put16(rowField(rw, base == 0x2C));
            put16(colField(rw, std::uint8_t(d[2])));
            pos += 4;
            break;
        }
        case 0x25: case 0x2D: { // ptgArea, ptgAreaN: u16 first row, u16 last row, u8 first col, u8 last col
            if (!need(7)) {
                ok = false;
                break;
            }
            const std::uint16_t r1 = qFromLittleEndian<std::uint16_t>(d), r2 = qFromLittleEndian<std::uint16_t>(d + 2);
            out.append(char(ptg));
            put16(rowField(r1, base == 0x2D));
            put16(rowField(r2, base == 0x2D));
            put16(colField(r1, std::uint8_t(d[4])));
            put16(colField(r2, std::uint8_t(d[5])));
            pos += 7;
            break;
        }
        // The copied size still measures the older, unconverted tokens. That does no harm, as
        // decode() steps over it without using it.
        case 0x26: case 0x27: case 0x28: ok = copy(6); break; // ptgMem*: u32, u16 size of what follows
        case 0x29: ok = copy(2); break;                        // ptgMemFunc
        case 0x2A: ok = zeroed(3, 4); break; // ptgRefErr: 3 bytes, 4 in the later form
        case 0x2B: ok = zeroed(6, 8); break; // ptgAreaErr: 6 bytes, 8 in the later form
        // The error form takes the same path because both forms have equal lengths before and
        // after; decode() discards its operands.
        case 0x3A: case 0x3C: { // ptgRef3d, ptgRefErr3d: i16 link, 8 bytes, u16 first sheet, u16 last sheet, row, col
            if (!need(18)) {
                ok = false;
                break;
            }
            const std::uint16_t rw = qFromLittleEndian<std::uint16_t>(d + 14);
            out.append(char(ptg));
            put16(sheetEntry(qFromLittleEndian<std::int16_t>(d), qFromLittleEndian<std::uint16_t>(d + 10),
                             qFromLittleEndian<std::uint16_t>(d + 12)));
            put16(rowField(rw, shared));
            put16(colField(rw, std::uint8_t(d[16])));
            pos += 18;
            break;
        }
        case 0x3B: case 0x3D: { // ptgArea3d, ptgAreaErr3d: as above with two rows and two columns
            if (!need(21)) {
                ok = false;
                break;
            }
            const std::uint16_t r1 = qFromLittleEndian<std::uint16_t>(d + 14), r2 = qFromLittleEndian<std::uint16_t>(d + 16);
            out.append(char(ptg));
            put16(sheetEntry(qFromLittleEndian<std::int16_t>(d), qFromLittleEndian<std::uint16_t>(d + 10),
                             qFromLittleEndian<std::uint16_t>(d + 12)));
            put16(rowField(r1, shared));
            put16(rowField(r2, shared));
            put16(colField(r1, std::uint8_t(d[18])));
            put16(colField(r2, std::uint8_t(d[19])));
            pos += 21;
            break;
        }
        // The values of an array constant lie behind the tokens, and this function is given only
        // the tokens.
        default: // array constants, external names and anything unknown
            ok = false;
            break;
        }
        // What was converted so far is kept, so decode() still collects the areas before this
        // point, then marks the references as unknown.
        if (!ok) {
            unsupported();
            break;
        }
    }
    return out;
}

} // namespace xls::formula
