#include "programtexts.h"

QString WorkbookName;
QString WorkbookPath;
QString AppFolder;
QString AppFileName;
QString ArchiveFolder;
QString PriceSheetName;
QString VendorName;

void ResetProgramTexts()
{
    for (QString *s : {&WorkbookName, &WorkbookPath, &AppFolder, &AppFileName, &ArchiveFolder,
                       &PriceSheetName, &VendorName})
        s->clear();
}
