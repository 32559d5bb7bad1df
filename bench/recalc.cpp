// Recalculation after a margin change on a big price list whose sell column is a
// filled-down formula on $I$1: read the workbook, find and compute the dependents, build the
// record edits. Prints the runs and their median in milliseconds (wall clock).
//
//   bench_recalc FILE.xls [RUNS]

#include "benchutil.h"
#include "recalc.h"
#include "xlsworkbook.h"

#include <QElapsedTimer>
#include <QFile>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_recalc FILE.xls [RUNS]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    std::vector<double> read, recalc, total, cpu;
    std::size_t changed = 0, formulas = 0, unsupported = 0, edits = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray file = f.readAll();
        const xls::Workbook book = xls::readWorkbookData(file);
        const QByteArray stream = xls::workbookStream(file);
        const double r = double(t.nsecsElapsed()) / 1e6;
        const double c0 = bench::cpuMs();
        const xls::Recalculation rc =
            xls::recalculate(stream, book, {{{0, 0, 8}, xls::formula::Value::number(30 + i)}});
        cpu.push_back(bench::cpuMs() - c0);
        const double all = double(t.nsecsElapsed()) / 1e6;
        read.push_back(r);
        recalc.push_back(all - r);
        total.push_back(all);
        changed = rc.changed.size();
        formulas = rc.formulas;
        unsupported = rc.unsupported.size();
        edits = rc.edits.size();
    }
    std::printf("formulas %zu, recomputed %zu, unsupported %zu, record edits %zu\n", formulas, changed, unsupported,
                edits);
    bench::printRuns("read_ms", read);
    bench::printRuns("recalc_ms", recalc);
    bench::printRuns("recalc_cpu_ms", cpu);
    std::printf("median read %.1f ms, recalculation %.1f ms (cpu %.1f ms), together %.1f ms\n", bench::median(read),
                bench::median(recalc), bench::median(cpu), bench::median(total));
    return 0;
}
