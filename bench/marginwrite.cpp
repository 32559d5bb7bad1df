// Times the whole margin write as the user triggers it by leaving the margin edit: the
// connection lets go, I1 is written and the workbook saved (temporary file, flush, rename),
// and the connection reads the workbook again. Runs on a copy of the workbook beside the
// program; headless. Prints wall and CPU medians.
//
//   QT_QPA_PLATFORM=offscreen bench_marginwrite FILE [RUNS]

#include "benchutil.h"
#include "messagerecorder.h"
#include "productsearch.h"
#include "tdm.h"
#include "tmainform.h"
#include "tnumberedit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <vector>

using namespace bench;

int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_marginwrite FILE [RUNS]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    // A copy, not a link: the save replaces the file it writes.
    const QString base = QStringLiteral("bench-margin-write");
    const QString beside = besideProgram(base, argv[1]);
    if (!QFile::copy(QString::fromLocal8Bit(argv[1]), beside)) {
        std::fprintf(stderr, "cannot copy the workbook beside the program\n");
        return 1;
    }
    QFile::setPermissions(beside, QFile::permissions(beside) | QFileDevice::WriteOwner);
    ui::MessageRecorder recorder;
    int code = 0;
    {
        TProgram program({QCoreApplication::applicationFilePath(), base});
        std::vector<double> wall, cpu;
        for (int i = 0; i < runs && code == 0; ++i) {
            // A different value each time, so that every run really changes the file.
            program.Mainform->DiscountTb->setText(QString::number(20 + i));
            QElapsedTimer t;
            t.start();
            const double c0 = cpuMs();
            program.Mainform->DiscountTbExit();
            wall.push_back(double(t.nsecsElapsed()) / 1e6);
            cpu.push_back(cpuMs() - c0);
            if (!recorder.boxes.isEmpty()) {
                std::fprintf(stderr, "the write showed: %s\n", qPrintable(recorder.boxes.first().text));
                code = 1;
            }
        }
        if (code == 0) {
            std::printf("wall_median_ms %.2f\ncpu_median_ms %.2f\n", median(wall), median(cpu));
            printRuns("wall_runs_ms", wall);
            printRuns("cpu_runs_ms", cpu);
        }
    }
    QFile::remove(beside);
    return code;
}
