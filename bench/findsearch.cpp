// One quick-find pass and one cross-sheet search on big lists, through the code the windows run.
//
//   bench_findsearch PRICE65K.xls SEARCH6.xls [RUNS]
//
// PRICE65K: a 65,000-row price sheet "Prices"; SEARCH6: that plus five 20,000-row siblings.
// Quick find: from the end of the pause (ApplyQuickFind) to the new record count, beside a
// plain scan of the same column's 65,000 values. Search: a two-key search over every table.

#include "adodb.h"
#include "benchutil.h"
#include "tdm.h"
#include "tpricesearchrule.h"
#include "tquickfindrule.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <cstdio>
#include <functional>

namespace {

// Wall time of f; its CPU time goes to the last entry of cpu. On a shared machine the CPU time
// is the steadier figure.
std::vector<double> cpu;
double wallMs(const std::function<void()> &f)
{
    QElapsedTimer t;
    const double c0 = bench::cpuMs();
    t.start();
    f();
    cpu.push_back(bench::cpuMs() - c0);
    return double(t.nsecsElapsed()) / 1e6;
}

void report(const char *what, std::vector<double> runs)
{
    std::printf("%s\twall median %.2f ms (min %.2f, max %.2f, n=%zu), CPU median %.2f ms (min %.2f)\n", what,
                bench::median(runs), *std::min_element(runs.begin(), runs.end()),
                *std::max_element(runs.begin(), runs.end()), runs.size(), bench::median(cpu),
                *std::min_element(cpu.begin(), cpu.end()));
    cpu.clear();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_findsearch PRICE65K.xls SEARCH6.xls [RUNS]\n");
        return 2;
    }
    const int runs = argc > 3 ? std::max(1, atoi(argv[3])) : 15;
    QLocale::setDefault(QLocale::c());

    {
        TADOConnection connection;
        connection.SetConnectionString(TDM::WorkbookConnectionString(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath()));
        TADOQuery list;
        list.SetConnection(&connection);
        list.SQL().Add(QStringLiteral("Select * from ") + SheetTableRef(connection.DatabaseName(), QStringLiteral("Prices")));
        list.SQL().Add(QStringLiteral(" ORDER BY ProductOrderCode"));
        list.Open();
        std::printf("rows\t%d\n", list.RecordCount());

        struct Case { const char *label; const char *field; const char *text; };
        const Case cases[] = {
            {"quick find, one key any position", "ProductDescription", "hinge"},
            {"quick find, two keys", "ProductDescription", "hinge|steel"},
            {"quick find, one key on codes", "ProductOrderCode", "HNG-1"},
        };
        for (const Case &c : cases) {
            std::vector<double> times;
            int count = 0;
            for (int i = 0; i < runs; ++i) {
                ClearQuickFind(list);
                times.push_back(wallMs([&] {
                    ApplyQuickFind(list, QLatin1String(c.field), QLatin1String(c.text), vfmAnyPos);
                    count = list.RecordCount();
                }));
            }
            report(c.label, times);
            std::printf("  rows kept\t%d\n", count);
        }
        ClearQuickFind(list);
        std::vector<double> scan;
        const int col = list.FieldIndex(QStringLiteral("ProductDescription"));
        int hits = 0;
        for (int i = 0; i < runs; ++i)
            scan.push_back(wallMs([&] {
                hits = 0;
                for (int r = 0; r < list.RecordCount(); ++r)
                    hits += list.displayText(r, col).contains(QLatin1String("hinge"), Qt::CaseInsensitive);
            }));
        report("plain scan of the column", scan);
    }

    {
        TADOConnection connection;
        connection.SetConnectionString(TDM::WorkbookConnectionString(QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath()));
        connection.Open();
        TADOQuery query;
        query.SetConnection(&connection);
        const QStringList tables = SearchTables(connection.GetTableNames(), QStringLiteral("Prices"));
        std::printf("search tables\t%lld\n", qlonglong(tables.size()));
        std::vector<double> times;
        int total = 0;
        for (int i = 0; i < runs; ++i)
            times.push_back(wallMs([&] {
                total = SearchPriceSheetsWith(query, connection.DatabaseName(), tables,
                                              QStringLiteral("ProductDescription"), QStringLiteral("hinge|steel"), {}, {});
            }));
        report("search, two keys, all tables", times);
        std::printf("  hits\t%d\n", total);
    }
    return 0;
}
