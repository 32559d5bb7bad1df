// Times the program's whole open-to-ready path on a workbook: the windows are built, start-up
// connects, learns the price sheet and vendor, reads the margin, loads the product list and
// the window has painted once. Runs headless; prints wall and CPU medians with the peak memory.
//
//   QT_QPA_PLATFORM=offscreen bench_opentoready FILE [RUNS]

#include "benchutil.h"
#include "messagerecorder.h"
#include "productsearch.h"
#include "tdm.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <vector>

using namespace bench;

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_opentoready FILE [RUNS]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    // The program opens the workbook beside itself: link the file there under a bench name.
    const QString base = QStringLiteral("bench-open-to-ready");
    const QString beside = besideProgram(base, argv[1]);
    if (!QFile::link(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath(), beside)) {
        std::fprintf(stderr, "cannot link the workbook beside the program\n");
        return 1;
    }
    // As the program starts: the list is read from before Qt starts (the first run takes it).
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    TProgram::StartReading({self, base});
    TApplication app(argc, argv);
    const long before = peakKb();
    ui::MessageRecorder recorder;
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        const double c0 = cpuMs();
        {
            TProgram program({self, base});
            QCoreApplication::processEvents(); // the first paint of the list
            wall.push_back(double(t.nsecsElapsed()) / 1e6);
            cpu.push_back(cpuMs() - c0);
            if (!recorder.boxes.isEmpty()) {
                std::fprintf(stderr, "start-up showed: %s\n", qPrintable(recorder.boxes.first().text));
                QFile::remove(beside);
                return 1;
            }
        }
    }
    QFile::remove(beside);
    std::printf("wall_median_ms %.2f\ncpu_median_ms %.2f\n", median(wall), median(cpu));
    printRuns("wall_runs_ms", wall);
    printRuns("cpu_runs_ms", cpu);
    std::printf("baseline_rss_kb %ld\npeak_rss_kb %ld\n", before, peakKb());
    return 0;
}
