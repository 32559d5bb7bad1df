#include "productsearch.h"

#include <QApplication>
#include <QMainWindow>

int runProductSearch(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Product Search"));
    QMainWindow w;
    w.setWindowTitle(QStringLiteral("Product Price Search"));
    w.show();
    return app.exec();
}
