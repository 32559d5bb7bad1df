// Times reading a workbook (file read + parse into the sheet model) several times and
// prints the median and spread, with the process's peak memory.
//
//   bench_xlsparse FILE [RUNS]

#include "xlsworkbook.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

long peakKb()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_xlsparse FILE [RUNS]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const long before = peakKb();
    std::vector<double> ms;
    std::size_t cells = 0, strings = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        try {
            const xls::Workbook wb = xls::readWorkbook(path);
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
            cells = 0;
            for (const xls::Sheet &s : wb.sheets)
                cells += s.cells.size();
            strings = wb.strings.size();
        } catch (const xls::Error &e) {
            std::fprintf(stderr, "bench_xlsparse: %s\n", qPrintable(e.message()));
            return 1;
        }
    }
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.size() % 2 ? sorted[sorted.size() / 2]
                                            : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
    std::printf("runs");
    for (double v : ms)
        std::printf(" %.1f", v);
    std::printf("\nmedian_ms %.1f\nmin_ms %.1f\nmax_ms %.1f\ncells %zu\nstrings %zu\n"
                "peak_rss_kb %ld\nbaseline_rss_kb %ld\n",
                median, sorted.front(), sorted.back(), cells, strings, peakKb(), before);
    return 0;
}
