#pragma once
// BIFF formula token streams (ptgs) of FORMULA, SHRFMLA, ARRAY and NAME records, turned into
// the evaluator's program (formula.h).

#include "formula.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <vector>

namespace xls::formula {

// What a formula's names and 3-D references resolve through: the workbook's EXTERNSHEET
// table, its SUPBOOKs with their EXTERNNAMEs, and its NAME records.
struct Links {
    struct ExternSheet { int supbook = -1, first = -1, last = -1; };
    struct DefinedName {
        QString name;
        bool function = false; // names a function (add-in or newer than the file format)
        int scopeSheet = -1;
        QByteArray rgce;
    };
    int sheetCount = 0;
    int selfSupbook = -1;
    std::vector<ExternSheet> externSheets;
    std::vector<std::vector<QString>> externNames; // per SUPBOOK, in order
    std::vector<DefinedName> names;                // in NAME record order
};

// Decodes a token stream (rgce, `cce` bytes) followed by its extra data (rgcb, up to the
// end of `data`). A malformed stream decodes as unsupported with unknown references.
Formula decode(const char *data, int size, int cce, const Host &host);

// An Excel 5.0/95 token stream (`cce` bytes) in the form decode() reads. References are
// widened (`shared`: a SHRFMLA body, whose relative 3-D rows are offsets too); 3-D references to this workbook's sheets get entries of their own in
// `links.externSheets` (with selfSupbook 0), those to other workbooks one that resolves to no
// sheet; texts are decoded by `text`. A token with no counterpart here (array constants, and
// a stream cut short) ends the result with one that decode() reports as unsupported.
QByteArray tokensFromBiff5(const char *rgce, int cce, bool shared, Links &links,
                           QString (*text)(QByteArrayView bytes, int codepage), int codepage);

} // namespace xls::formula
