// Times reading a workbook (file read + parse into the sheet model) several times in one
// process and prints wall and CPU medians and spread, with the process's peak memory.
//
//   bench_xlsparse FILE [RUNS]

#include "benchutil.h"
#include "workbookfile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <vector>

using namespace bench;

// Runs the timed read RUNS times and prints the figures only after the last one, so a workbook
// that fails to read leaves nothing on standard output.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_xlsparse FILE [RUNS]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    // A count that is not a number reads as 0 and is raised to 1, so the lists below hold a value
    // when the minimum and maximum are taken.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    // Taken before the first read, so the baseline printed at the end leaves out what the reads
    // add.
    const long before = peakKb();
    std::vector<double> ms, cpu;
    std::vector<long> faults;
    std::size_t cells = 0, strings = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        const double c0 = cpuMs();
        rusage r0{};
        getrusage(RUSAGE_SELF, &r0);
        try {
            const xls::Workbook wb = xls::readWorkbook(path);
            // Both clocks are read while wb is still alive, so freeing the workbook is not part of
            // the time.
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
            cpu.push_back(cpuMs() - c0);
            rusage r1{};
            getrusage(RUSAGE_SELF, &r1);
            // The system counts faults over the life of the process; the difference between the
            // two readings belongs to this run.
            faults.push_back(r1.ru_minflt - r0.ru_minflt);
            // Reset on each run, so the printed number is the cells of one workbook and not a sum
            // over the runs.
            cells = 0;
            for (const xls::Sheet &s : wb.sheets)
                cells += s.cells.size();
            strings = wb.strings.size();
        } catch (const xls::Error &e) {
            std::fprintf(stderr, "bench_xlsparse: %s\n", qPrintable(e.message()));
            return 1;
        }
    }
    std::printf("wall_runs_ms");
    for (double v : ms)
        std::printf(" %.1f", v);
    std::printf("\ncpu_runs_ms");
    for (double v : cpu)
        std::printf(" %.1f", v);
    std::printf("\npage_faults");
    for (long v : faults)
        std::printf(" %ld", v);
    std::printf("\nwall_median_ms %.1f\nwall_min_ms %.1f\nwall_max_ms %.1f\n", median(ms),
                *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()));
    std::printf("cpu_median_ms %.1f\ncpu_min_ms %.1f\ncpu_max_ms %.1f\n", median(cpu),
                *std::min_element(cpu.begin(), cpu.end()), *std::max_element(cpu.begin(), cpu.end()));
    std::printf("cells %zu\nstrings %zu\npeak_rss_kb %ld\nbaseline_rss_kb %ld\n", cells, strings, peakKb(), before);
    return 0;
}
