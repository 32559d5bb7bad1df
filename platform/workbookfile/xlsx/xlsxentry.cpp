// The .xlsx module's one export.

#include "xlsxmodule.h"

#include <QtGlobal>

extern "C" Q_DECL_EXPORT const xls::PackageFunctions *pl_packageFunctions()
{
    return &xls::xlsx::functions();
}
