#pragma once
// Program-wide texts: set once during start-up, then only read.

#include <QString>
#include <QStringList>

extern QString WorkbookName;   // first command-line argument, or "PLRN"
extern QString WorkbookPath;   // DataFolder + WorkbookName + ".xls", once the file was found
extern QString AppFolder;      // folder of the running program, ending in a separator
extern QString AppFileName;    // file name of the running program
extern QString DataFolder;     // where the workbook lies and the program writes: AppFolder, or the
                               // user's data folder when AppFolder is read-only (an installed package)
extern QString ArchiveFolder;  // DataFolder + "Archive" + separator
extern QString PriceSheetName; // trimmed name of worksheet 1
extern QString VendorName;     // trimmed text of cell A2 of worksheet 1

// Empties them all again, for a fresh start-up in the same process.
void ResetProgramTexts();

// The start-up's choices, from the command line and where the program lies: the workbook's
// name, the program's folder (ending in a separator; empty when it cannot be told yet) and the
// file start-up opens there.
QString WorkbookNameIn(const QStringList &arguments);
QString ProgramFolder();
// The program's folder as the system tells it, without asking Qt (any thread, any time); empty
// where the system does not say.
QString SystemProgramFolder();
QString StartupWorkbookFile(const QString &appFolder, const QString &workbookName);
