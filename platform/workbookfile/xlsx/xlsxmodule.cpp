/*
 * Binds the two read functions and the writer into one constant table.
 */
#include "xlsxmodule.h"

#include "xlsxreader.h"
#include "xlsxwriter.h"

namespace xls::xlsx {

const PackageFunctions &functions()
{
    // Static, so the returned reference stays valid after the call.
    static const PackageFunctions table{&read, &readData, &writeNumbersToFile};
    return table;
}

} // namespace xls::xlsx
