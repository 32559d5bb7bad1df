#include "commands.h"

#include "excelapplication.h"
#include "kinderror.h"

#include <QFileInfo>
#include <QLocale>
#include <QTextStream>
#include <cmath>

// The margin write of the program, through the same automation layer: VALUE goes into cell I1
// of worksheet 1 and the workbook is saved in place.
int cmdSetMargin(const QStringList &args)
{
    QTextStream err(stderr);
    if (args.size() != 2) {
        err << "usage: pricelist set-margin FILE VALUE\n";
        return 2;
    }
    // Scripts write numbers the same way everywhere: a point for the decimals.
    bool ok = false;
    const double value = QLocale::c().toDouble(args[1].trimmed(), &ok);
    if (!ok || !std::isfinite(value)) {
        err << "pricelist set-margin: " << args[1] << " is not a number\n";
        return 2;
    }
    std::shared_ptr<automation::ExcelApplication> excel;
    int code = 0;
    try {
        excel = automation::CreateExcelApplication();
        excel->setVisible(false);
        excel->setDisplayAlerts(false);
        auto book = excel->Workbooks().Open(QFileInfo(args[0]).absoluteFilePath(), false);
        book->WorkSheets(1).Cells(1, 9).setValue(value);
        book->Save();
        // Saved, exit code 0; these cells keep their old results until a spreadsheet program
        // recalculates the workbook (the file asks it to when opened).
        for (const QString &cell : book->uncalculated())
            err << "pricelist set-margin: " << cell << " depends on the margin but was not recalculated "
                << "(a formula this program cannot compute); the spreadsheet program recalculates it on opening\n";
    } catch (const KindError &e) {
        err << "pricelist set-margin: " << args[0] << ": " << e.text() << '\n';
        code = 1;
    }
    if (excel) {
        excel->Workbooks().Close();
        excel->Quit();
    }
    return code;
}
