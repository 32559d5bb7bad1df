/*
 * Runs one quick find from the command line and prints the filter, the row test state for an
 * accepted filter and the number of rows left. It returns 2 for wrong arguments or an unknown
 * field and 1 when an exception stops it.
 */
#include "commands.h"

#include "adodb.h"
#include "pricelistopen.h"
#include "tquickfindrule.h"
#include "tvolgafindedit.h"

#include <QTextStream>

int cmdFind(const QStringList &args)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList positional;
    TVolgaFindMode mode = vfmAnyPos;
    for (const QString &a : args) {
        // The option may stand anywhere among the arguments. Any other word counts as positional,
        // even one that starts with dashes.
        if (a == QLatin1String("--from-left"))
            mode = vfmFirstPos;
        else
            positional << a;
    }
    if (positional.size() != 3) {
        err << "usage: pricelist find FILE FIELD TEXT [--from-left]\n";
        return 2;
    }
    try {
        TPricelistFile file(positional[0]);
        // The product list as a click on the tree's root loads it: every row of the price sheet.
        file.loadRootProducts();
        // ApplyQuickFind would ignore an unknown field without a message, and the full row count
        // would then look like a result.
        if (!file.products.FindField(positional[1]).IsValid()) {
            err << "pricelist find: the price sheet has no field " << positional[1] << '\n';
            return 2;
        }
        const QString text = TVolgaFindEdit::Normalise(positional[2]);
        const TQuickFindPass pass = ApplyQuickFind(file.products, positional[1], text, mode);
        switch (pass.outcome) {
        case TQuickFindPass::Filtered:
            out << "filter\t" << pass.filter << '\n';
            out << "row test\t" << (pass.rowTest ? "on" : "off") << '\n';
            break;
        case TQuickFindPass::Refused:
            out << "filter refused\t" << pass.filter << '\n';
            break;
        // An empty search text or a number search without a number ends here, with no filter text
        // to print.
        default:
            out << "filter\t\n";
            break;
        }
        // After a refusal the list is unfiltered, so this is the count of all its rows.
        out << file.products.RecordCount() << '\n';
    } catch (const std::exception &e) {
        err << "pricelist find: " << positional[0] << ": " << e.what() << '\n';
        return 1;
    }
    return 0;
}
