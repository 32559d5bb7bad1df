// The margin write on a big price list whose sell column is a filled-down formula on $I$1:
// read the workbook whole (as the automation layer does before a save), then write I1 with
// every dependent formula recalculated, in one atomic save. Prints each run and the median in
// milliseconds, wall clock and CPU, and how the time splits.
//
//   bench_recalc FILE.xls [RUNS]

#include "benchutil.h"
#include "recalc.h"
#include "workbookfile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_recalc FILE.xls [RUNS]\n");
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.xls"));
    std::vector<double> total, cpu, read, recalc, recalcCpu;
    std::size_t changed = 0, formulas = 0, unsupported = 0;
    for (int i = 0; i < runs; ++i) {
        QFile::remove(path);
        if (!QFile::copy(source, path))
            return 1;
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        QElapsedTimer t;
        t.start();
        const double c0 = bench::cpuMs();
        const xls::Workbook book = xls::readWorkbook(path);
        read.push_back(double(t.nsecsElapsed()) / 1e6);
        const xls::Recalculation r =
            xls::writeNumbersRecalculated(path, {{{0, 0, 8}, xls::formula::Value::number(30 + i)}}, &book);
        total.push_back(double(t.nsecsElapsed()) / 1e6);
        cpu.push_back(bench::cpuMs() - c0);
        changed = r.changed.size();
        formulas = r.formulas;
        unsupported = r.unsupported.size();

        // The recalculation alone, on the file as it now is.
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray bytes = f.readAll();
        const xls::Workbook now = xls::readWorkbookData(bytes);
        const QByteArray stream = xls::workbookStream(bytes);
        QElapsedTimer t2;
        t2.start();
        const double c1 = bench::cpuMs();
        const xls::Recalculation alone = xls::recalculate(stream, now, {{{0, 0, 8}, xls::formula::Value::number(40 + i)}});
        recalc.push_back(double(t2.nsecsElapsed()) / 1e6);
        recalcCpu.push_back(bench::cpuMs() - c1);
    }
    std::printf("formulas %zu, recomputed %zu, unsupported %zu\n", formulas, changed, unsupported);
    bench::printRuns("margin_write_ms", total);
    bench::printRuns("margin_write_cpu_ms", cpu);
    bench::printRuns("read_whole_ms", read);
    bench::printRuns("recalculation_only_ms", recalc);
    bench::printRuns("recalculation_only_cpu_ms", recalcCpu);
    std::printf("margin write with recalculation: median %.1f ms (cpu %.1f ms); of it reading the workbook whole "
                "%.1f ms; the recalculation alone %.1f ms (cpu %.1f ms)\n",
                bench::median(total), bench::median(cpu), bench::median(read), bench::median(recalc),
                bench::median(recalcCpu));
    return 0;
}
