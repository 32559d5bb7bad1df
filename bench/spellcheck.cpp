// The first full spell check of a 5,000-word description, as the viewer does it when the editor
// first gets the focus: loading the dictionary (once per process), the check of a fresh checker
// (empty word cache) over one long paragraph and over 50 paragraphs, and one keystroke's recheck
// of the long paragraph afterwards.
//
//   bench_spellcheck [DICTIONARIES_FOLDER] [RUNS]     default: Dictionaries beside the program, 7

#include "benchutil.h"
#include "spellchecker.h"
#include "tautolivespell.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextStream>

namespace {

// 5,000 words drawn from the dictionary's own stems, one in 40 misspelled by a swap of letters.
QString description(const QString &dicPath, int words, int paragraphs)
{
    QStringList stems;
    QFile f(dicPath);
    f.open(QIODevice::ReadOnly);
    QTextStream in(&f);
    in.readLine();
    QString line;
    while (in.readLineInto(&line)) {
        const QString stem = line.section(QLatin1Char('/'), 0, 0);
        if (stem.size() > 2 && stem.at(0).isLower())
            stems.append(stem);
    }
    QRandomGenerator rng(42);
    QString text;
    for (int i = 0; i < words; ++i) {
        QString w = stems.at(int(rng.bounded(qsizetype(stems.size()))));
        if (i % 40 == 7 && w.size() > 3)
            std::swap(w[1], w[2]);
        text += w;
        text += (paragraphs > 1 && (i + 1) % (words / paragraphs) == 0) ? QLatin1Char('\n') : QLatin1Char(' ');
    }
    return text;
}

void report(const char *label, std::vector<double> ms)
{
    const auto [lo, hi] = std::minmax_element(ms.begin(), ms.end());
    std::printf("%s\tmedian %.1f ms (min %.1f, max %.1f, n=%zu)\n", label, bench::median(ms), *lo, *hi, ms.size());
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString built = argc > 1 && argv[1][0] ? QString::fromLocal8Bit(argv[1])
                                   : QCoreApplication::applicationDirPath() + QStringLiteral("/Dictionaries");
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 7;

    // A folder of its own, so the bench leaves no Spell.cfg behind.
    QTemporaryDir dir;
    for (const char *name : {"en_AU.aff", "en_AU.dic"})
        if (!QFile::copy(QDir(built).filePath(QLatin1String(name)), QDir(dir.path()).filePath(QLatin1String(name)))) {
            std::fprintf(stderr, "no %s in %s\n", name, qPrintable(built));
            return 1;
        }
    const QString oneParagraph = description(QDir(dir.path()).filePath(QStringLiteral("en_AU.dic")), 5000, 1);
    const QString paragraphs = description(QDir(dir.path()).filePath(QStringLiteral("en_AU.dic")), 5000, 50);

    std::vector<double> load, fullOne, fullMany, keystroke;
    int problems = 0;
    for (int run = 0; run < runs; ++run) {
        spell::ClearDictionaryCache();
        QElapsedTimer t;
        t.start();
        auto checker = std::make_shared<spell::TSpellChecker>(dir.path(), QStringLiteral("bench"));
        load.push_back(double(t.nsecsElapsed()) / 1e6);

        for (const QString *text : {&oneParagraph, &paragraphs}) {
            auto fresh = std::make_shared<spell::TSpellChecker>(dir.path(), QStringLiteral("bench"));
            QTextEdit edit;
            edit.setPlainText(*text);
            auto *live = new spell::TAutoLiveSpell(&edit, fresh);
            t.restart();
            live->Start();
            (text == &oneParagraph ? fullOne : fullMany).push_back(double(t.nsecsElapsed()) / 1e6);
            if (text == &oneParagraph) {
                problems = int(fresh->CheckText(*text).size());
                QTextCursor c(edit.document());
                c.setPosition(2500);
                t.restart();
                c.insertText(QStringLiteral("x"));
                keystroke.push_back(double(t.nsecsElapsed()) / 1e6);
            }
        }
    }
    std::printf("words\t5000 (%d marked)\n", problems);
    report("dictionary load (en_AU)", load);
    report("first full check, one paragraph", fullOne);
    report("first full check, 50 paragraphs", fullMany);
    report("keystroke recheck, one paragraph", keystroke);
    return 0;
}
