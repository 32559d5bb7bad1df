// Times clicks on the category tree of a started program: a level-1 node (load, merge and
// count) and the root (every row listed), plus a scroll through the whole grid. Runs headless
// and prints medians with the spread.
//
//   QT_QPA_PLATFORM=offscreen bench_treeclick FILE [ROUNDS]

#include "benchutil.h"
#include "messagerecorder.h"
#include "productsearch.h"
#include "tcategorytree.h"
#include "tdm.h"
#include "tmainform.h"
#include "tproductsgrid.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScrollBar>
#include <QTreeWidget>
#include <vector>

using namespace bench;

namespace {

// CPU time of one click (the machine may be shared; wall time is printed beside it).
double clickMs(TMainform &form, QTreeWidgetItem *node, std::vector<double> *wall = nullptr)
{
    form.ProductTreeView1->setCurrentItem(node);
    QElapsedTimer t;
    t.start();
    const double c0 = cpuMs();
    form.ProductTreeView1Click();
    if (wall)
        wall->push_back(double(t.nsecsElapsed()) / 1e6);
    return cpuMs() - c0;
}

void report(const char *key, const std::vector<double> &v)
{
    std::printf("%s_median_ms %.2f\n", key, median(v));
    std::printf("%s_min_ms %.2f\n%s_max_ms %.2f\n", key, *std::min_element(v.begin(), v.end()), key,
                *std::max_element(v.begin(), v.end()));
}

} // namespace

int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_treeclick FILE [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const QString base = QStringLiteral("bench-tree-click");
    const QString beside = besideProgram(base, argv[1]);
    if (!QFile::link(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath(), beside)) {
        std::fprintf(stderr, "cannot link the workbook beside the program\n");
        return 1;
    }
    ui::MessageRecorder recorder;
    QElapsedTimer startUp;
    startUp.start();
    const double c0 = cpuMs();
    double rootAtStartCpu = 0, rootAtStartWall = 0;
    TProgram program({QCoreApplication::applicationFilePath(), base}, [&](TProgram &p) {
        // The root click that ends start-up, timed on its own.
        p.Mainform->SetProductTreeView1ClickHandler([&p, &rootAtStartCpu, &rootAtStartWall] {
            QElapsedTimer w;
            w.start();
            const double t0 = cpuMs();
            p.Mainform->CategoryTree->ProductTreeView1Click();
            rootAtStartCpu = cpuMs() - t0;
            rootAtStartWall = double(w.nsecsElapsed()) / 1e6;
        });
    });
    program.Mainform->SetProductTreeView1ClickHandler({});
    QCoreApplication::processEvents();
    const double startMs = double(startUp.nsecsElapsed()) / 1e6;
    const double startCpuMs = cpuMs() - c0;
    QFile::remove(beside);
    if (!recorder.boxes.isEmpty()) {
        std::fprintf(stderr, "start-up showed: %s\n", qPrintable(recorder.boxes.first().text));
        return 1;
    }
    TMainform &form = *program.Mainform;
    QTreeWidgetItem *root = form.ProductTreeView1->topLevelItem(0);
    std::printf("rows %d\ntop_level_nodes %d\nstart_up_wall_ms %.2f\nstart_up_cpu_ms %.2f\n"
                "start_up_root_click_cpu_ms %.2f\nstart_up_root_click_wall_ms %.2f\n",
                program.DM->PLRN->RecordCount(), root->childCount(), startMs, startCpuMs, rootAtStartCpu,
                rootAtStartWall);

    // Each level-1 node once per round: a fresh node grows its children, a node already grown
    // is reloaded (the bold mark goes when the selection moves away).
    std::vector<double> level1, root1, distinct, level1Wall, rootWall;
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < root->childCount(); ++i) {
            QTreeWidgetItem *node = root->child(i);
            const bool fresh = node->childCount() == 0;
            const double ms = clickMs(form, node, &level1Wall);
            (fresh ? distinct : level1).push_back(ms);
        }
        root1.push_back(clickMs(form, root, &rootWall));
    }
    if (!distinct.empty())
        report("level1_first_click_cpu", distinct);
    if (!level1.empty())
        report("level1_click_cpu", level1);
    report("root_click_cpu", root1);
    std::printf("level1_click_wall_median_ms %.2f\nroot_click_wall_median_ms %.2f\n", median(level1Wall), median(rootWall));

    // Scrolling the grid over all rows in 200 jumps, painting each: only the rows shown are read.
    TProductsGrid *grid = form.ProductsGrid;
    grid->resize(800, 400);
    QScrollBar *bar = grid->verticalScrollBar();
    std::vector<double> paint, paintWall;
    for (int i = 0; i <= 200; ++i) {
        bar->setValue(int(qint64(bar->maximum()) * i / 200));
        QElapsedTimer w;
        w.start();
        const double p0 = cpuMs();
        grid->viewport()->repaint();
        paint.push_back(cpuMs() - p0);
        paintWall.push_back(double(w.nsecsElapsed()) / 1e6);
    }
    report("grid_page_paint_cpu", paint);
    report("grid_page_paint_wall", paintWall);
    return 0;
}
