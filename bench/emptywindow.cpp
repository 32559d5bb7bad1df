// The bare floor under the program's start: a fresh process that shows a window of a label, a
// tree and a table, paints it once and ends. bench_emptyform is the floor of the main window's
// own controls.
//
//   QT_QPA_PLATFORM=offscreen bench_emptywindow

#include <QApplication>
#include <QLabel>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(807, 561);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Product QuickFind"), &window));
    auto *tree = new QTreeWidget(&window);
    tree->setHeaderHidden(true);
    layout->addWidget(tree, 1);
    layout->addWidget(new QTableWidget(0, 8, &window), 1);
    window.show();
    QCoreApplication::processEvents(); // the first paint
    return 0;
}
