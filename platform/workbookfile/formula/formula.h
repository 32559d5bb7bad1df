#pragma once
// Formulas as a small program (decoded from a BIFF token stream, formulatokens.h, or parsed
// from formula text, formulatext.h), the cells it reads, and an evaluator for the operators and
// functions price sheets use. Anything else is marked unsupported, so a caller can keep the
// cached value instead of guessing.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace xls::formula {

// BIFF error bytes.
enum Error : std::uint8_t { Null = 0x00, Div0 = 0x07, Value_ = 0x0F, Ref = 0x17, Name = 0x1D, Num = 0x24, NA = 0x2A };

// A rectangle of one sheet; rows and columns are 0-based and inclusive.
struct Area {
    int sheet = 0;
    int row1 = 0, row2 = 0, col1 = 0, col2 = 0;
    bool single() const { return row1 == row2 && col1 == col2; }
    bool contains(int s, int r, int c) const { return s == sheet && r >= row1 && r <= row2 && c >= col1 && c <= col2; }
};

struct Matrix;

struct Value {
    enum Type : std::uint8_t { Empty, Number, Text, Boolean, Error, Reference, Array };
    Type type = Empty;
    double num = 0;                       // number; boolean 0/1; error byte
    QString str;                          // text
    Area area;                            // reference
    std::shared_ptr<const Matrix> matrix; // array

    static Value number(double d) { Value v; v.type = Number; v.num = d; return v; }
    static Value text(QString s) { Value v; v.type = Text; v.str = std::move(s); return v; }
    static Value boolean(bool b) { Value v; v.type = Boolean; v.num = b ? 1 : 0; return v; }
    static Value error(int code) { Value v; v.type = Error; v.num = code; return v; }
    static Value reference(const Area &a) { Value v; v.type = Reference; v.area = a; return v; }
    bool isError() const { return type == Error; }
    int errorCode() const { return int(num); }
    bool operator==(const Value &o) const;
};

struct Matrix {
    int rows = 0, cols = 0;
    std::vector<Value> cells; // row-major
    const Value &at(int r, int c) const { return cells[std::size_t(r * cols + c)]; }
};

struct Links; // the workbook's name and sheet tables, for decoding (formulatokens.h)

enum class Fn : std::uint8_t {
    Sum, Round, RoundUp, RoundDown, Int, Abs, Min, Max, If, And, Or, Not, IfError, Ceiling, Floor, MRound,
    Average, True, False, Unsupported
};

struct Op {
    enum Kind : std::uint8_t {
        Num, Str, Bool, Err, Missing, Ref, ArrayConst, Neg, Plus, Percent,
        Add, Sub, Mul, Div, Pow, Concat, Lt, Le, Eq, Ge, Gt, Ne, Call, Nop
    };
    Kind kind = Nop;
    Fn fn = Fn::Unsupported;
    std::uint8_t argc = 0;
    int index = 0;  // into strings / areas / arrays
    double num = 0; // Num, Bool, Err
};

struct Formula {
    std::vector<Op> ops;
    std::vector<QString> strings;
    std::vector<Area> areas;                          // every cell range it reads
    std::vector<std::shared_ptr<const Matrix>> arrays;
    bool supported = true;  // every token and function can be evaluated here
    bool knownRefs = true;  // `areas` lists all it can read (no INDIRECT, external link, ...)
    bool volatileFn = false;
    bool sharedRef = false; // a ptgExp: the formula lives in a SHRFMLA or ARRAY record
    int expRow = -1, expCol = -1;
    QString why;            // first reason it is unsupported
};

// Where a token stream stands: the host cell (relative references in shared formulas are
// offsets from it) and what names resolve through.
struct Host {
    int sheet = 0, row = 0, col = 0;
    const Links *links = nullptr;
    bool shared = false; // a SHRFMLA body: relative 3-D references are offsets too
};

class CellSource {
public:
    virtual ~CellSource() = default;
    virtual Value cell(int sheet, int row, int col) const = 0; // Empty when blank
};

// The value a formula computes in its host cell. A cell formula yields a scalar (a range is
// met by implicit intersection); an array formula (`array`) may yield an Array.
Value evaluate(const Formula &f, const CellSource &cells, const Host &host, bool array = false);

// Spreadsheet coercions, shared with tests.
QString numberText(double d);                     // number as text in the General format
bool parseNumber(const QString &s, double &out);  // text to number, as arithmetic converts it
double roundTo(double x, int digits, int mode);   // mode 0: half away from zero, 1: up, -1: down

} // namespace xls::formula
