/*
 * Checks two text helpers from tables of named rows: one cuts a string at a delimiter, the other
 * prepares text for use between SQL apostrophes. Qt Test pairs each test with the data function of
 * the same name plus "_data" and runs the test body once per row, fetching the columns by name.
 * Tag, input and expected result stand together in a row, so a changed edge case fails under its
 * own name. Only strings are handled, so no application object is created.
 */
#include "splittext.h"

#include <QTest>

class TstSplitText : public QObject {
    Q_OBJECT
private slots:
    void split_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("delimiter");
        QTest::addColumn<QStringList>("pieces");
        const QString bs = QStringLiteral("\\");
        QTest::newRow("three") << "A\\B\\C" << bs << QStringList{"A", "B", "C"};
        QTest::newRow("single") << "A" << bs << QStringList{"A"};
        QTest::newRow("empty text") << "" << bs << QStringList{};
        QTest::newRow("leading") << "\\A" << bs << QStringList{"", "A"};
        QTest::newRow("double") << "A\\\\B" << bs << QStringList{"A", "", "B"};
        // A delimiter at the very end adds no piece, unlike one at the start or in the middle:
        // "A\" gives one piece and a lone "\" gives one empty piece, not two.
        QTest::newRow("trailing") << "A\\" << bs << QStringList{"A"};
        QTest::newRow("only delimiter") << "\\" << bs << QStringList{""};
        QTest::newRow("multi-char delimiter") << "one | two" << " | " << QStringList{"one", "two"};
        QTest::newRow("partial multi-char kept") << "a |b" << " | " << QStringList{"a |b"};
        QTest::newRow("blanks kept") << " a | b " << "|" << QStringList{" a ", " b "};
        QTest::newRow("case-sensitive delimiter") << "aXbxc" << "x" << QStringList{"aXb", "c"};
        QTest::newRow("empty delimiter") << "abc" << "" << QStringList{"abc"};
        QTest::newRow("empty both") << "" << "" << QStringList{};
    }
    void split()
    {
        QFETCH(QString, text);
        QFETCH(QString, delimiter);
        QFETCH(QStringList, pieces);
        QCOMPARE(SplitText(text, delimiter), pieces);
    }

    void escape_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("one inside") << "O'Brien" << "O''Brien";
        QTest::newRow("already doubled") << "O''Brien" << "O''Brien";
        QTest::newRow("run 1") << "'" << "''";
        QTest::newRow("run 2") << "''" << "''";
        QTest::newRow("run 3") << "'''" << "''";
        // The result is an even count in each run row, but it does not grow with the run: 4 and 6
        // give two apostrophes, 5 and 7 give four.
        QTest::newRow("run 4") << "''''" << "''";
        QTest::newRow("run 5") << "'''''" << "''''";
        QTest::newRow("run 6") << "''''''" << "''";
        QTest::newRow("run 7") << "'''''''" << "''''";
        QTest::newRow("trim outer") << " \t\r\nA b\tc\r\n " << "A b\tc";
        QTest::newRow("blanks only") << " \t \n" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("wildcards untouched") << "50%_x[" << "50%_x[";
        // A no-break space counts as text here, so it survives the trimming that removes tabs,
        // blanks and line breaks.
        QTest::newRow("non-ascii kept") << QString::fromUtf8("\u00a0Ä'") << QString::fromUtf8("\u00a0Ä''");
    }
    void escape()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(EscapeSQLText(text), escaped);
    }
};

QTEST_APPLESS_MAIN(TstSplitText)
#include "tst_splittext.moc"
