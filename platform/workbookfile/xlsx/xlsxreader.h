#pragma once
// Excel 2007+ workbooks (.xlsx): a zip package of XML parts, read into the same model as the
// binary formats. Small parts are streamed through QXmlStreamReader, the big ones (sheets,
// shared strings) inflated whole and read by a byte tokenizer; either way a document type
// declaration is refused outright, so no entity is ever expanded, and nesting depth is bounded.

#include "workbook.h"
#include "zippackage.h"

#include <QString>
#include <QXmlStreamReader>
#include <string_view>
#include <vector>

namespace xls::xlsx {

// Workbook::biffVersion of a workbook read from a package.
constexpr int PackageVersion = 0;

// Parts that unpack to more are read in pieces as they inflate rather than whole (slower, but a
// sheet of a million rows is then never held whole beside its cells); tests lower it.
extern qint64 streamPartsAbove;
extern qsizetype streamPiece; // the size of those pieces

Workbook read(const QString &path, const ReadOptions &options);
Workbook readData(const QByteArray &data, const ReadOptions &options);
Workbook readPackage(const zip::Package &package, const ReadOptions &options);

// Where the workbook's parts lie in a package.
struct Layout {
    QString workbookPart;              // "xl/workbook.xml"
    QString sharedStringsPart, stylesPart;
    struct SheetPart {
        QString name;
        QString part;                  // empty when no relationship names it
        SheetKind kind = SheetKind::Worksheet;
        Visibility visibility = Visibility::Visible;
    };
    std::vector<SheetPart> sheets;     // in workbook order
};
Layout layout(const zip::Package &package);

// "B12" -> row 11, col 1; "$B$12" too. False when it is no cell reference.
bool parseCellRef(QStringView ref, std::uint32_t &row, std::uint32_t &col);
bool parseCellRef(std::string_view ref, std::uint32_t &row, std::uint32_t &col);
QString cellRef(std::uint32_t row, std::uint32_t col);

// The refusing XML reader every part goes through.
class SafeXml {
public:
    explicit SafeXml(QString partName) : m_part(std::move(partName)) {}
    QXmlStreamReader *operator->() { return &m_xml; }
    void addData(const QByteArray &data) { m_xml.addData(data); }
    // The next token, or false when the data given so far is used up (PrematureEnd) or the
    // document has ended. Throws xls::Error on a DTD, too deep nesting or malformed XML.
    bool next();
    bool atEnd() const { return m_xml.atEnd() && m_xml.error() == QXmlStreamReader::NoError; }
    void finish(); // throws if the document was cut short
    int depth() const { return m_depth; }
    static constexpr int MaxDepth = 256;

private:
    QXmlStreamReader m_xml;
    QString m_part;
    int m_depth = 0;
    bool m_ended = false;
};

} // namespace xls::xlsx
