/*
 * Prints a workbook as one JSON document on standard output, in a form that can be compared with
 * reference dumps. The command reads the whole workbook first, then builds the JSON in a single
 * byte buffer to which the string and number helpers append, and writes that buffer in one go. A
 * file the reader refuses therefore leaves standard output empty and ends in a message and exit
 * code 1. The text is UTF-8 with each cell on a line of its own, so a line diff points at a cell.
 */
#include "commands.h"

#include "biffold.h"
#include "workbookfile.h"

#include <QTextStream>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// A double as Python's repr() writes it (shortest round-trip digits, "1.0", "1e+16",
// "1.5e-05"), so that the output diffs cleanly against the reference dumps.
void appendRepr(QByteArray &out, double v)
{
    if (std::isnan(v)) {
        out += "nan";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return;
    }
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back as the same double.
    // That takes at most 24 characters, so the buffer cannot run out.
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view sci(buf, std::size_t(res.ptr - buf));
    // sci: [-]d[.ddd]e(+|-)XX
    const std::size_t e = sci.find('e');
    std::string_view mant = sci.substr(0, e);
    // The view is not zero-terminated, so the exponent is copied before atoi, which accepts the
    // sign: "+03" gives 3.
    const int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
    // The sign is taken from the text, not from a comparison with 0, so negative zero keeps it and
    // ends as "-0.0".
    const bool neg = !mant.empty() && mant[0] == '-';
    if (neg)
        mant.remove_prefix(1);
    std::string digits;
    for (char c : mant)
        if (c != '.')
            digits += c;
    std::string s = neg ? "-" : "";
    if (exp >= -4 && exp < 16) {
        // Below 1 the zeros after the point are put back: 0.00015 arrives as digits 15 and
        // exponent -4, which gives "0.", "000" and "15".
        if (exp < 0) {
            s += "0.";
            s += std::string(std::size_t(-exp - 1), '0');
            s += digits;
        } else if (std::size_t(exp) + 1 >= digits.size()) {
            // A whole number is padded up to its units: 1200 has digits 12 and exponent 3, so two
            // zeros follow and then ".0".
            s += digits;
            s += std::string(std::size_t(exp) + 1 - digits.size(), '0');
            s += ".0";
        } else {
            s += digits.substr(0, std::size_t(exp) + 1);
            s += '.';
            s += digits.substr(std::size_t(exp) + 1);
        }
    } else {
        s += digits.substr(0, 1);
        if (digits.size() > 1) {
            s += '.';
            s += digits.substr(1);
        }
        char eb[16];
        std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        s += eb;
    }
    out += s.c_str();
}

// JSON string the way Python's json.dumps(ensure_ascii=False) writes it; lone surrogates
// become \u escapes.
void appendJsonString(QByteArray &out, const QString &s)
{
    out += '"';
    const char16_t *p = reinterpret_cast<const char16_t *>(s.utf16());
    const qsizetype n = s.size();
    qsizetype runStart = 0;
    // Copies the pending run of unescaped units, from runStart up to end, as UTF-8. For a"b the
    // runs are a and b, with the escape written between them.
    auto flush = [&](qsizetype end) {
        if (end > runStart)
            out += QStringView(p + runStart, end - runStart).toUtf8();
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        const char *esc = nullptr;
        char buf[8];
        bool lone = false;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
                // Both halves stay in the current run, so they are encoded together as one code
                // point; a run that ended between them would lose the character.
                ++i;
                continue;
            }
            lone = true;
        } else if (QChar::isLowSurrogate(c)) {
            lone = true;
        }
        switch (c) {
        case u'"': esc = "\\\""; break;
        case u'\\': esc = "\\\\"; break;
        case u'\n': esc = "\\n"; break;
        case u'\r': esc = "\\r"; break;
        case u'\t': esc = "\\t"; break;
        case u'\b': esc = "\\b"; break;
        case u'\f': esc = "\\f"; break;
        default:
            if (c < 0x20 || lone) {
                std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
                esc = buf;
            }
        }
        if (esc) {
            flush(i);
            out += esc;
            runStart = i + 1;
        }
    }
    flush(n);
    out += '"';
}

const char *visibilityName(xls::Visibility v)
{
    switch (v) {
    case xls::Visibility::Hidden: return "hidden";
    case xls::Visibility::VeryHidden: return "veryhidden";
    case xls::Visibility::Visible: break;
    }
    return "visible";
}

// Returns a byte array instead of a literal because an unknown kind carries its raw value, in at
// least two hex digits: 9 would read "unknown(0x09)".
QByteArray kindName(const xls::Sheet &s)
{
    switch (s.kind) {
    case xls::SheetKind::Worksheet: return "worksheet";
    case xls::SheetKind::Macro: return "macro";
    case xls::SheetKind::Chart: return "chart";
    case xls::SheetKind::VBModule: return "vbmodule";
    case xls::SheetKind::Unknown: break;
    }
    return QByteArray("unknown(0x") + QByteArray::number(s.rawKind, 16).rightJustified(2, '0') + ')';
}

// Different code pages can share a name: 32769 is listed as "cp1252", and 1252 reaches the same
// text through the general form at the end.
QByteArray encodingName(int codepage)
{
    switch (codepage) {
    case 1200: return "utf_16_le";
    case 367: return "ascii";
    case 10000:
    case 32768: return "mac_roman";
    case 32769: return "cp1252";
    }
    return "cp" + QByteArray::number(codepage);
}

} // namespace

static QByteArray dumpJson(const xls::Workbook &wb, const QString &fileName)
{
    QByteArray out;
    out.reserve(1 << 16);
    out += "{\n \"file\": ";
    appendJsonString(out, fileName);
    out += ",\n \"biff_version\": " + QByteArray::number(wb.biffVersion);
    out += ",\n \"format\": ";
    appendJsonString(out, xls::biff::formatName(wb.biffVersion));
    out += ",\n \"datemode\": " + QByteArray::number(wb.dateMode);
    out += ",\n \"codepage\": " + QByteArray::number(wb.codepage);
    out += ",\n \"encoding\": \"" + encodingName(wb.codepage) + "\",\n \"sheets\": [";
    for (std::size_t i = 0; i < wb.sheets.size(); ++i) {
        const xls::Sheet &s = wb.sheets[i];
        out += i ? ",\n  {\"name\": " : "\n  {\"name\": ";
        appendJsonString(out, s.name);
        out += QByteArray(", \"visibility\": \"") + visibilityName(s.visibility) + "\", \"kind\": \"" + kindName(s) + '"';
        // Sheets of the other kinds have no size or cell keys at all, so a consumer must look at
        // "kind" before it asks for "cells".
        if (s.kind != xls::SheetKind::Worksheet) {
            out += '}';
            continue;
        }
        out += ", \"nrows\": " + QByteArray::number(s.nrows) + ", \"ncols\": " + QByteArray::number(s.ncols)
               + ", \"cells\": [";
        for (std::size_t k = 0; k < s.cells.size(); ++k) {
            const xls::Cell &c = s.cells[k];
            out += k ? ",\n   [" : "\n   [";
            out += QByteArray::number(c.row) + ", " + QByteArray::number(c.col) + ", ";
            switch (c.type) {
            case xls::CellType::Text:
                out += "\"text\", ";
                appendJsonString(out, wb.text(c));
                break;
            case xls::CellType::Number:
            case xls::CellType::Date:
                out += c.type == xls::CellType::Date ? "\"date\", \"" : "\"number\", \"";
                // Numbers go out as quoted strings: nan and inf are not valid JSON numbers, and a
                // JSON parser then leaves the digits as they are.
                appendRepr(out, c.number);
                out += '"';
                break;
            case xls::CellType::Boolean:
                out += c.number != 0 ? "\"bool\", true" : "\"bool\", false";
                break;
            case xls::CellType::Error:
                out += "\"error\", ";
                appendJsonString(out, xls::errorText(int(c.number)));
                break;
            case xls::CellType::Empty:
                out += "\"empty\", \"\"";
                break;
            }
            out += ']';
        }
        out += s.cells.empty() ? "]}" : "\n  ]}";
    }
    out += "\n ]\n}\n";
    return out;
}

int cmdDump(const QStringList &args)
{
    QTextStream err(stderr);
    if (args.size() != 1) {
        err << "usage: pricelist dump FILE\n";
        return 2;
    }
    try {
        const xls::Workbook wb = xls::readWorkbook(args[0]);
        // Keeps the part after the last slash, "lists/a.xls" giving "a.xls", so the dump does not
        // depend on the folder the file was read from.
        const QByteArray json = dumpJson(wb, args[0].section(QLatin1Char('/'), -1));
        // Standard output is buffered, so a full disk may show only at the flush; without that
        // test the command could return 0 for a cut-off dump.
        if (std::fwrite(json.constData(), 1, size_t(json.size()), stdout) != size_t(json.size()) || std::fflush(stdout) != 0) {
            err << "pricelist dump: cannot write the output\n";
            return 1;
        }
        return 0;
    } catch (const xls::Error &e) {
        err << "pricelist dump: " << args[0] << ": " << e.message() << '\n';
        return 1;
    }
}
