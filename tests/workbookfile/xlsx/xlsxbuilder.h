/*
 * Builds spreadsheet packages in memory as an ordered list of part names and bytes, then stores
 * that list as a zip. workbookParts wraps the given sheet bodies into a linked set of parts, and
 * priceListParts generates rows and passes them through it. A test can append parts or swap one
 * with replacePart before writeZip saves the list in its order. No state is shared between the
 * functions. Sheet names and bodies go into the XML as they are, so callers must pass them well
 * formed and already escaped.
 */
#pragma once
// Small .xlsx packages for tests: a workbook made of a few XML parts, zipped with libzip.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <zip.h>

using Parts = QList<QPair<QString, QByteArray>>;

// Zips `parts` (deflated, or `stored` as they are) into `path`; false when libzip fails.
inline bool writeZip(const QString &path, const Parts &parts, bool stored = false)
{
    // Removing the old file first keeps a failure further down from leaving an earlier package
    // that could be taken for the new one.
    QFile::remove(path);
    int err = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        return false;
    for (const auto &[name, bytes] : parts) {
        // libzip frees the copy once the archive is written; an empty part needs none.
        void *copy = bytes.isEmpty() ? nullptr : malloc(std::size_t(bytes.size()));
        if (copy)
            memcpy(copy, bytes.constData(), std::size_t(bytes.size()));
        // libzip reads the buffer only in zip_close, which is why it gets its own copy. The last
        // argument hands over ownership of that copy; for an empty part it is false and the source
        // is simply zero bytes long.
        zip_source_t *src = zip_source_buffer(z, copy, zip_uint64_t(bytes.size()), copy != nullptr);
        const zip_int64_t index = src ? zip_file_add(z, name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8) : -1;
        // A negative index stands for a source that could not be made as well as for a failed add.
        // Unless `stored` is set, libzip's default compression applies.
        if (index < 0 || (stored && zip_set_file_compression(z, zip_uint64_t(index), ZIP_CM_STORE, 0) < 0)) {
            zip_discard(z);
            return false;
        }
    }
    // The archive is written to disk only here, so a full disk or an unwritable folder shows up in
    // this result and not in the loop.
    return zip_close(z) == 0;
}

// An XML declaration must be the very first thing in a part, so `body` must not bring its own.
inline QByteArray xmlPart(const QByteArray &body)
{
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n") + body;
}

// A workbook of the given sheets (name, sheet part body) with optional shared strings,
// styles and extra workbook XML (defined names, workbookPr).
inline Parts workbookParts(const QList<QPair<QByteArray, QByteArray>> &sheets, const QByteArray &sharedStrings = {},
                           const QByteArray &styles = {}, const QByteArray &workbookExtra = {},
                           const QByteArray &workbookPr = {})
{
    const QByteArray ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
    // Binds the r: prefix that the r:id attributes of the sheet elements use; without it the
    // workbook part would not be well-formed for a namespace-aware parser.
    const QByteArray rns = "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
    const QByteArray relBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    QByteArray types = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                       "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    QByteArray wbRels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    QByteArray wbSheets;
    Parts parts;
    // Parts named in reverse order, so that the workbook's order, not the part names, decides.
    for (qsizetype i = 0; i < sheets.size(); ++i) {
        // For two sheets, the first gets rId1 and sheet2.xml, the second rId2 and sheet1.xml.
        const QByteArray n = QByteArray::number(sheets.size() - i);
        const QByteArray id = "rId" + QByteArray::number(i + 1);
        wbRels += "<Relationship Id=\"" + id + "\" Type=\"" + relBase + "worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
        // A leading '~' is a marker and not part of the name: "~Notes" makes a hidden sheet called
        // "Notes".
        QByteArray name = sheets[i].first, state;
        if (name.startsWith('~')) { // hidden
            name.remove(0, 1);
            state = " state=\"hidden\"";
        }
        // The r:id is what ties the sheet to its part, through the relationship with the same id.
        // sheetId has to be unique and starts from 1.
        wbSheets += "<sheet name=\"" + name + "\" sheetId=\"" + QByteArray::number(i + 1) + "\"" + state + " r:id=\"" + id + "\"/>";
        types += "<Override PartName=\"/xl/worksheets/sheet" + n + ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
        parts << qMakePair(QStringLiteral("xl/worksheets/sheet%1.xml").arg(QString::fromLatin1(n)),
                           xmlPart("<worksheet " + ns + " " + rns + ">" + sheets[i].second + "</worksheet>"));
    }
    // Without strings, the part, its relationship and its content type are all left out together.
    // The id rIdS cannot clash with the numbered ids of the sheets.
    if (!sharedStrings.isEmpty()) {
        wbRels += "<Relationship Id=\"rIdS\" Type=\"" + relBase + "sharedStrings\" Target=\"sharedStrings.xml\"/>";
        types += "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
        parts << qMakePair(QStringLiteral("xl/sharedStrings.xml"), xmlPart("<sst " + ns + ">" + sharedStrings + "</sst>"));
    }
    if (!styles.isEmpty()) {
        wbRels += "<Relationship Id=\"rIdY\" Type=\"" + relBase + "styles\" Target=\"styles.xml\"/>";
        types += "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
        parts << qMakePair(QStringLiteral("xl/styles.xml"), xmlPart("<styleSheet " + ns + ">" + styles + "</styleSheet>"));
    }
    // Closed only now because sheets, strings and styles have each been adding entries.
    wbRels += "</Relationships>";
    types += "</Types>";
    // Each prepend goes in front of the one before, so the package starts with
    // [Content_Types].xml, then _rels/.rels, xl/workbook.xml and its relationships, followed by
    // the sheets.
    parts.prepend(qMakePair(QStringLiteral("xl/_rels/workbook.xml.rels"), xmlPart(wbRels)));
    // The schema fixes the order of the children: workbookPr stands before the sheets, defined
    // names after them.
    parts.prepend(qMakePair(QStringLiteral("xl/workbook.xml"),
                            xmlPart("<workbook " + ns + " " + rns + ">" + workbookPr + "<sheets>" + wbSheets + "</sheets>"
                                    + workbookExtra + "</workbook>")));
    parts.prepend(qMakePair(QStringLiteral("_rels/.rels"),
                            xmlPart("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                    "<Relationship Id=\"rId1\" Type=\"" + relBase + "officeDocument\" Target=\"xl/workbook.xml\"/>"
                                    "</Relationships>")));
    parts.prepend(qMakePair(QStringLiteral("[Content_Types].xml"), xmlPart(types)));
    return parts;
}

// A part that is found keeps its place in the list. An unknown name is appended, but gets no
// content type override and no relationship.
inline void replacePart(Parts &parts, const QString &name, const QByteArray &bytes)
{
    for (auto &p : parts)
        if (p.first == name) {
            p.second = bytes;
            return;
        }
    parts << qMakePair(name, bytes);
}

// A price list as the program reads it: header in A1:G1, margin 25 in I1, vendor in A2,
// products from row 3.
struct PriceRow {
    QString code;
    // When empty, the row gets no cell in column G at all.
    QString category;
    double cost = 1;
    bool sellFromMargin = false; // ProductSell a formula of the margin in I1
};
inline Parts priceListParts(const QString &sheet, const QString &vendor, const QList<PriceRow> &products)
{
    const auto text = [](const QByteArray &ref, const QString &s) {
        // Inline strings keep the sheet independent of a shared strings part. The escaping lets
        // names contain characters such as & and <.
        return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + s.toHtmlEscaped().toUtf8() + "</t></is></c>";
    };
    const auto number = [](const QByteArray &ref, double v, const QByteArray &formula = {}) {
        // 17 significant digits are enough for a double to read back as exactly the same value.
        return "<c r=\"" + ref + "\">" + (formula.isEmpty() ? QByteArray() : "<f>" + formula + "</f>") + "<v>"
               + QByteArray::number(v, 'g', 17) + "</v></c>";
    };
    const QStringList header{"ProductOrderCode", "ProductShortCode", "ProductDescription", "ProductCost",
                             "ProductMargin", "ProductSell", "ProductCategory"};
    QByteArray rows = "<row r=\"1\">";
    // Single letters suffice for the seven headers, A1 to G1. I1 is added after them, which keeps
    // the row in column order with H1 left out.
    for (int c = 0; c < header.size(); ++c)
        rows += text(QByteArray(1, char('A' + c)) + "1", header[c]);
    rows += number("I1", 25) + "</row><row r=\"2\">" + text("A2", vendor) + "</row>";
    for (int i = 0; i < products.size(); ++i) {
        const PriceRow &p = products[i];
        const QByteArray r = QByteArray::number(i + 3);
        // A first product with cost 8 fills row 3 with D3=8, E3=2 and F3=10. With sellFromMargin,
        // F3 also carries D3*(1+$I$1/100), whose stored result 10 agrees with the margin of 25 in
        // I1.
        rows += "<row r=\"" + r + "\">" + text("A" + r, p.code) + text("B" + r, QStringLiteral("S") + QString::number(i))
                + text("C" + r, QStringLiteral("Item ") + p.code) + number("D" + r, p.cost) + number("E" + r, p.cost * 0.25)
                + number("F" + r, p.cost * 1.25, p.sellFromMargin ? "D" + r + "*(1+$I$1/100)" : QByteArray())
                + (p.category.isEmpty() ? QByteArray() : text("G" + r, p.category)) + "</row>";
    }
    return workbookParts({{sheet.toUtf8(), "<sheetData>" + rows + "</sheetData>"}});
}
