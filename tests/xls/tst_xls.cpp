/*
 * Checks that cell error codes turn into the texts a spreadsheet shows, such as #DIV/0! for 0x07.
 */
#include "xlsworkbook.h"

#include <QTest>

class TestXls : public QObject {
    Q_OBJECT
private slots:
    void errorTexts()
    {
        QCOMPARE(xls::errorText(0x07), QStringLiteral("#DIV/0!"));
        QCOMPARE(xls::errorText(0x2A), QStringLiteral("#N/A"));
    }
};

QTEST_GUILESS_MAIN(TestXls)
#include "tst_xls.moc"
