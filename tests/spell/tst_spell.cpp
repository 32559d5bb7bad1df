#include "messagerecorder.h"
#include "modules.h"
#include "spellchecker.h"
#include "spellconfig.h"
#include "tautolivespell.h"
#include "tspellconfigdialog.h"
#include "tspelldialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>

using namespace spell;
using namespace Qt::StringLiterals;

namespace {

// Words of the editor's text that carry the red underline, as "word" in document order.
QStringList markedWords(QTextEdit &edit)
{
    // The marks are read from the formats of each block's layout, not from the character formats
    // of the document. Range starts count from the start of the block, hence b.text(). A word
    // marked twice in the text appears twice in the list.
    QStringList out;
    for (QTextBlock b = edit.document()->begin(); b.isValid(); b = b.next())
        for (const QTextLayout::FormatRange &r : b.layout()->formats())
            if (r.format.underlineStyle() == QTextCharFormat::WaveUnderline && r.format.underlineColor() == QColor(Qt::red))
                out.append(b.text().mid(r.start, r.length));
    return out;
}

// Searches depth first and compares an entry's own text before looking into its submenu. The text
// must match exactly, so "Ignore" does not stop at "Ignore All". Returns null when nothing
// matches, and the tests that trigger the result at once rely on the entry being there.
QAction *findAction(QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions()) {
        if (a->text() == text)
            return a;
        if (a->menu())
            if (QAction *inner = findAction(a->menu(), text))
                return inner;
    }
    return nullptr;
}

// Lists the top level only: a submenu appears by its title, its entries do not.
QStringList actionTexts(QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            out.append(a->text());
    return out;
}

} // namespace

class TestSpell : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;   // the dictionaries folder of these tests
    QString folder() const { return m_dir.path(); }

private slots:
    // Runs once before the tests. If a check fails here, Qt Test skips the test functions, so a
    // missing dictionary gives one clear failure instead of many odd ones.
    void initTestCase()
    {
        // The build puts the dictionaries beside the program; the tests work on a copy.
        const QDir built(QCoreApplication::applicationDirPath() + u"/Dictionaries"_s);
        // The folder holds en_AU files although the default configuration names aussie.adm; the
        // checker still has to report a main dictionary with them, as problemsOfAText() requires.
        for (const char *name : {"en_AU.aff", "en_AU.dic", "Autocorrect.adu"}) {
            const QString src = built.filePath(QLatin1String(name));
            if (!QFile::exists(src))
                QFAIL(qPrintable(u"The build left no "_s + src));
            QVERIFY(QFile::copy(src, QDir(folder()).filePath(QLatin1String(name))));
        }
    }

    // Runs before each test function and each data row. Without it, a word added for ann in one
    // test would count as correct in the next.
    void init()
    {
        // The result is ignored because there may be no configuration file yet.
        QFile::remove(ConfigFilePath(folder()));
        // Autocorrect.adu has to stay: it is copied only once, in initTestCase(), and the
        // corrections of "teh" come from it.
        for (const QString &f : QDir(folder()).entryList({u"*.adu"_s}))
            if (f != u"Autocorrect.adu"_s)
                QFile::remove(QDir(folder()).filePath(f));
    }

    void newConfigurationPerUser()
    {
        // No configuration exists at this point, so loading has to supply the defaults and also
        // write the file, which is checked further down.
        const SpellConfig ann = LoadConfig(folder(), u"ann"_s);
        QCOMPARE(ann.mainDictionary, u"aussie.adm"_s);
        QCOMPARE(ann.customDictionaries, QStringList({u"Autocorrect.adu"_s, u"ann.adu"_s}));
        QCOMPARE(ann.addToDictionary, u"ann.adu"_s);
        const SpellOptions o = ann.options;
        QVERIFY(o.showErrorsAsYouType && o.correctAsYouType && o.ignoreInternetAddresses && o.ignoreAbbreviations
                && o.flagRepeatedWords && o.correctTwoInitialCaps);
        QVERIFY(!o.ignoreUpperCase && !o.ignoreWordsWithDigits);
        QVERIFY(QFile::exists(ConfigFilePath(folder())));

        // Bob's change stays Bob's; Ann's configuration is kept beside it.
        TSpellChecker bob(folder(), u"bob"_s);
        // Works on a copy of the options; nothing changes until SetOptions(). The fresh
        // LoadConfig() calls then show that the change reached the file and touched only bob's
        // part.
        SpellOptions changed = bob.Options();
        changed.ignoreUpperCase = true;
        changed.showErrorsAsYouType = false;
        QVERIFY(bob.SetOptions(changed));
        QCOMPARE(LoadConfig(folder(), u"bob"_s).options, changed);
        QCOMPARE(LoadConfig(folder(), u"ann"_s).options, SpellOptions());
        // Opens the file directly to pin its layout: one group per user, named after the user.
        QCOMPARE(QSettings(ConfigFilePath(folder()), QSettings::IniFormat).childGroups(), QStringList({u"ann"_s, u"bob"_s}));
    }

    void addToDictionary_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("expected");
        // A list the user has configured is kept, even if it does not carry the user's name.
        QTest::newRow("own") << u"team.adu"_s << u"ann"_s << u"team.adu"_s;
        // New words must not go into a shared auto-correct list, so the choice falls back to the
        // user's own list. The next row shows that the list's name is recognised whatever its
        // case.
        QTest::newRow("auto-correct list") << u"Autocorrect.adu"_s << u"ann"_s << u"ann.adu"_s;
        QTest::newRow("british list") << u"AUTOCORRECT-BRITISH.ADU"_s << u"ann"_s << u"ann.adu"_s;
        QTest::newRow("none") << QString() << u"ann"_s << u"ann.adu"_s;
        // Only the last part of a path survives, so words cannot be written outside the
        // dictionaries folder.
        QTest::newRow("path cut to its name") << u"../../etc/words.adu"_s << u"ann"_s << u"words.adu"_s;
        // Dots, slash, backslash and colon each become an underscore: "../x\y:z" gives "___x_y_z",
        // then ".adu" is added.
        QTest::newRow("user name with separators") << QString() << u"../x\\y:z"_s << u"___x_y_z.adu"_s;
    }

    void addToDictionary()
    {
        QFETCH(QString, configured);
        QFETCH(QString, user);
        QFETCH(QString, expected);
        QCOMPARE(ChooseAddToDictionary(configured, user), expected);
    }

    void problemsOfAText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("options");   // options changed from the defaults
        QTest::addColumn<QStringList>("expected"); // "word" misspelled, "word*" repeated

        QTest::newRow("misspelling") << u"The colour of teh widget"_s << QString() << QStringList{u"teh"_s};
        // Covers an address with a path, one that starts with www and a mail address, each
        // touching a comma, bracket or full stop that must not break the recognition.
        QTest::newRow("internet addresses") << u"see http://qwzx.com/abqz, www.qwzx.com.au or (joe@qwzx.com)."_s
                                            << QString() << QStringList{};
        // With the option off the address is split at its dots: "www" and "qwzx" are reported,
        // while "com" passes.
        QTest::newRow("internet addresses checked") << u"see www.qwzx.com"_s << u"addresses"_s
                                                    << QStringList{u"www"_s, u"qwzx"_s};
        QTest::newRow("abbreviations") << u"approx. 5 Pty. Ltd. e.g. U.S.A. qty. 4 qwzx"_s << QString() << QStringList{u"qwzx"_s};
        // A full stop alone does not make an abbreviation, so "teh" at the end of a sentence is
        // still reported, both times.
        QTest::newRow("not abbreviations") << u"It is teh. Then teh."_s << QString() << QStringList{u"teh"_s, u"teh"_s};
        // Only "Pty" depends on the option; "Ltd" is accepted even with it off.
        QTest::newRow("abbreviations checked") << u"Pty. Ltd."_s << u"abbreviations"_s << QStringList{u"Pty"_s};
        // Case does not matter for a repeat, so "the the" and "THE the" both count. A full stop or
        // comma between the words breaks the pair, so "the. The" and "The, the" do not.
        QTest::newRow("repeated") << u"the the end, THE the. The, the"_s << QString()
                                  << QStringList{u"the*"_s, u"the*"_s};
        QTest::newRow("repeated not flagged") << u"the the end"_s << u"repeated"_s << QStringList{};
        QTest::newRow("upper case") << u"QWZX widget"_s << QString() << QStringList{u"QWZX"_s};
        QTest::newRow("upper case ignored") << u"QWZX widget"_s << u"upper"_s << QStringList{};
        // A word mixing digits and letters is checked by default; plain numbers are not, even with
        // a thousands comma.
        QTest::newRow("digits") << u"10qz 100 1,000"_s << QString() << QStringList{u"10qz"_s};
        QTest::newRow("digits ignored") << u"10qz 100"_s << u"digits"_s << QStringList{};
        // Straight and curly apostrophes both belong to the word, so "qwzx's" is reported whole,
        // not as "qwzx".
        QTest::newRow("apostrophes") << u"don't McDonald's don\u2019t qwzx's"_s << QString() << QStringList{u"qwzx's"_s};
        QTest::newRow("no-break space separates") << u"widget\u00A0qwzx"_s << QString() << QStringList{u"qwzx"_s};
        QTest::newRow("hyphen separates") << u"T-joint well-known"_s << QString() << QStringList{};
    }

    void problemsOfAText()
    {
        QFETCH(QString, text);
        QFETCH(QString, options);
        QFETCH(QStringList, expected);
        TSpellChecker checker(folder(), u"ann"_s);
        // Without a main dictionary CheckText() finds nothing, and the rows that expect an empty
        // list would pass for the wrong reason.
        QVERIFY2(checker.HasMainDictionary(), qPrintable(checker.LoadError()));
        SpellOptions o = checker.Options();
        // The options column names at most one option to flip from its default; an empty string
        // matches none of these lines.
        if (options == u"addresses") o.ignoreInternetAddresses = false;
        if (options == u"abbreviations") o.ignoreAbbreviations = false;
        if (options == u"repeated") o.flagRepeatedWords = false;
        if (options == u"upper") o.ignoreUpperCase = true;
        if (options == u"digits") o.ignoreWordsWithDigits = true;
        checker.SetOptions(o);
        QStringList got;
        // Turns each problem's start and length back into the word and adds "*" for a repeat, so
        // one list checks position, kind and order together.
        for (const WordProblem &p : checker.CheckText(text))
            got.append(text.mid(p.start, p.length) + (p.problem == Problem::Repeated ? u"*"_s : QString()));
        QCOMPARE(got, expected);
    }

    void suggestionsIncludeSoundAlikes()
    {
        TSpellChecker checker(folder(), u"ann"_s);
        QVERIFY(checker.Suggest(u"recieve"_s).contains(u"receive"_s));
        // Words that sound alike share a key, which is how a misspelling with a quite different
        // first letter can still reach the right word.
        QCOMPARE(SoundKey(u"fizzicks"_s), SoundKey(u"physics"_s));
        QCOMPARE(SoundKey(u"fone"_s), SoundKey(u"phone"_s));
        // The capital of the misspelled word carries over to the suggestion: "Fizzicks" must offer
        // "Physics", not just "physics".
        const QStringList s = checker.Suggest(u"Fizzicks"_s);
        QVERIFY2(s.contains(u"Physics"_s), qPrintable(s.join(u", "_s)));
        QVERIFY(checker.Suggest(u"fone"_s).contains(u"phone"_s));
    }

    void customWordsAndAutoCorrectLastPerUser()
    {
        {
            // The inner block ends this checker's life before the next one is made, so what the
            // second one knows must come from the files.
            TSpellChecker ann(folder(), u"ann"_s);
            QVERIFY(!ann.IsCorrect(u"Qwzxtool"_s));
            QVERIFY(ann.AddWord(u"qwzxtool"_s));
            // A word added in small letters is also accepted with an initial capital and in all
            // capitals.
            QVERIFY(ann.IsCorrect(u"qwzxtool"_s) && ann.IsCorrect(u"Qwzxtool"_s) && ann.IsCorrect(u"QWZXTOOL"_s));
            QVERIFY(ann.AddAutoCorrect(u"wdget"_s, u"widget"_s));
            ann.IgnoreAll(u"Blorp"_s);
            QVERIFY(ann.IsCorrect(u"Blorp"_s));
        }
        TSpellChecker again(folder(), u"ann"_s);
        QVERIFY(again.IsCorrect(u"Qwzxtool"_s));
        QVERIFY(!again.IsCorrect(u"Blorp"_s));      // ignoring lasts for the session only
        // The pair was stored in small letters; the correction takes on the case of the typed
        // word, so "Wdget" gives "Widget".
        QCOMPARE(again.AutoCorrection(u"Wdget"_s), u"Widget"_s);
        QCOMPARE(again.AutoCorrection(u"TEH"_s), u"THE"_s);   // the shared list
        QVERIFY(QFile::exists(QDir(folder()).filePath(u"ann.adu"_s)));

        TSpellChecker bob(folder(), u"bob"_s);
        QVERIFY(!bob.IsCorrect(u"qwzxtool"_s));
        QVERIFY(bob.AutoCorrection(u"wdget"_s).isEmpty());
    }

    void twoInitialCapitals_data()
    {
        // An empty result means the word is left as it is.
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("fixed");
        QTest::newRow("two capitals") << u"THe"_s << u"The"_s;
        QTest::newRow("longer") << u"WIdget"_s << u"Widget"_s;
        // There must be small letters after the two capitals. "ABS" has none, "McDonald" has a
        // small second letter, and "OK" has nothing after its capitals.
        QTest::newRow("acronym") << u"ABS"_s << QString();
        QTest::newRow("mixed") << u"McDonald"_s << QString();
        QTest::newRow("two letters") << u"OK"_s << QString();
        // The rule sees only the pattern of the letters, so "PCs" is changed like "THe".
        QTest::newRow("plural acronym") << u"PCs"_s << u"Pcs"_s;
    }

    void twoInitialCapitals()
    {
        QFETCH(QString, word);
        QFETCH(QString, fixed);
        QCOMPARE(TSpellChecker::FixTwoInitialCaps(word), fixed);
    }

    void liveMarkingStartsWithFocusAndChecksOnlyChangedParagraphs()
    {
        QTextEdit edit;
        edit.setPlainText(u"A qwzx widget\nsecond paragraph\nthird teh"_s);
        // The test keeps its own share of the checker to read the lookup count and so tell cached
        // answers from new ones.
        auto checker = std::make_shared<TSpellChecker>(folder(), u"ann"_s);
        auto *live = new TAutoLiveSpell(&edit, checker);
        QCOMPARE(markedWords(edit), QStringList());
        QCOMPARE(live->BlocksChecked(), 0);
        QVERIFY(!live->Started());

        edit.show();
        edit.activateWindow();
        edit.setFocus();
        // Focus arrives through the event loop, so the test has to poll for it. Once started, the
        // marks are expected at once, without further waiting.
        QTRY_VERIFY(live->Started());
        QCOMPARE(markedWords(edit), QStringList({u"qwzx"_s, u"teh"_s}));
        const int checked = live->BlocksChecked();
        const quint64 lookups = checker->Lookups();

        // Block numbers count from 0, so this is the second paragraph, which had no mark so far.
        QTextCursor c(edit.document()->findBlockByNumber(1));
        c.movePosition(QTextCursor::EndOfBlock);
        c.insertText(u" blorp"_s);
        QCOMPARE(live->BlocksChecked(), checked + 1);
        QCOMPARE(markedWords(edit), QStringList({u"qwzx"_s, u"blorp"_s, u"teh"_s}));
        QCOMPARE(checker->Lookups(), lookups + 1); // only the new word went to the dictionary

        // A read-only editor carries no marks; Recheck() is called here to bring them in line with
        // the new state.
        edit.setReadOnly(true);
        live->Recheck();
        QCOMPARE(markedWords(edit), QStringList());
    }

    void menuOffersSuggestionsAndCommands()
    {
        ui::MessageRecorder rec;
        QTextEdit edit;
        edit.setPlainText(u"A qwzxtool and recieve, recieve\nthe the end"_s);
        auto *live = new TAutoLiveSpell(&edit, std::make_shared<TSpellChecker>(folder(), u"ann"_s));
        // Started by hand, so this test needs neither a visible window nor the focus.
        live->Start();
        // The first "recieve" begins at 15, so the menu below is asked for at 17, inside the word
        // rather than at its edge.
        const int recieve = int(edit.toPlainText().indexOf(u"recieve"_s));

        QVERIFY(!live->CreateSpellMenu(0, &edit)); // "A" is fine
        std::unique_ptr<QMenu> menu(live->CreateSpellMenu(recieve + 2, &edit));
        QVERIFY(menu);
        const QStringList texts = actionTexts(menu.get());
        QCOMPARE(texts.first(), u"receive"_s);
        for (const QString &command : {u"Spelling..."_s, u"AutoCorrect"_s, u"Change All"_s, u"Add"_s, u"Ignore All"_s, u"Ignore"_s})
            QVERIFY2(texts.contains(command), qPrintable(texts.join(u", "_s)));

        // Takes the raw first action, which works only as long as the menu does not open with a
        // separator.
        menu->actions().first()->trigger(); // the first suggestion replaces this word only
        QCOMPARE(edit.toPlainText(), u"A qwzxtool and receive, recieve\nthe the end"_s);
        QCOMPARE(markedWords(edit), QStringList({u"qwzxtool"_s, u"recieve"_s, u"the"_s}));

        menu.reset(live->CreateSpellMenu(2, &edit));
        findAction(menu.get(), u"Ignore"_s)->trigger();
        QCOMPARE(markedWords(edit), QStringList({u"recieve"_s, u"the"_s}));

        menu.reset(live->CreateSpellMenu(int(edit.toPlainText().lastIndexOf(u"recieve"_s)), &edit));
        // "Change All" is a submenu; its entries do the work, so the test needs the menu and not
        // the action findAction() would return.
        QMenu *changeAll = nullptr;
        for (QAction *a : menu->actions())
            if (a->text() == u"Change All"_s)
                changeAll = a->menu();
        QVERIFY(changeAll);
        changeAll->actions().first()->trigger();
        QCOMPARE(edit.toPlainText(), u"A qwzxtool and receive, receive\nthe the end"_s);

        // Searching for "the end" finds the second "the" of "the the end", which is the one that
        // carries the mark.
        const int repeated = int(edit.toPlainText().indexOf(u"the end"_s));
        menu.reset(live->CreateSpellMenu(repeated, &edit));
        QCOMPARE(actionTexts(menu.get()).first(), u"Delete Repeated Word"_s);
        menu->actions().first()->trigger();
        QCOMPARE(edit.toPlainText(), u"A qwzxtool and receive, receive\nthe end"_s);
        QCOMPARE(markedWords(edit), QStringList());

        // Add and Ignore All work on every occurrence.
        edit.setPlainText(u"blorp zzqy blorp zzqy"_s);
        // Position 0 lies in the first "blorp" and 7 in the first "zzqy" (6 to 9); the second
        // occurrences must lose their marks too.
        menu.reset(live->CreateSpellMenu(0, &edit));
        findAction(menu.get(), u"Add"_s)->trigger();
        menu.reset(live->CreateSpellMenu(7, &edit));
        findAction(menu.get(), u"Ignore All"_s)->trigger();
        QCOMPARE(markedWords(edit), QStringList());
        QVERIFY(QFile(QDir(folder()).filePath(u"ann.adu"_s)).exists());
        QVERIFY(rec.boxes.isEmpty());
    }

    void correctsAsYouType()
    {
        QTextEdit edit;
        auto checker = std::make_shared<TSpellChecker>(folder(), u"ann"_s);
        auto *live = new TAutoLiveSpell(&edit, checker);
        edit.show();
        edit.activateWindow();
        edit.setFocus();
        QTRY_VERIFY(live->Started());
        // A typed blank ends a word and starts its correction. The last word, "adn", is ended by
        // the Return key below instead.
        QTest::keyClicks(&edit, u"Teh widget, THe end adn"_s);
        QTest::keyClick(&edit, Qt::Key_Return);
        QCOMPARE(edit.toPlainText(), u"The widget, The end and\n"_s);

        // Both options must go off: one corrects "Teh", the other "THe".
        SpellOptions o = checker->Options();
        o.correctAsYouType = false;
        o.correctTwoInitialCaps = false;
        checker->SetOptions(o);
        edit.clear();
        QTest::keyClicks(&edit, u"teh THe "_s);
        QCOMPARE(edit.toPlainText(), u"teh THe "_s);
    }

    void spellingDialogWalksTheText()
    {
        ui::MessageRecorder rec;
        QTextEdit edit;
        edit.setPlainText(u"Qwzx one teh two\nthe the end blorp"_s);
        auto *live = new TAutoLiveSpell(&edit, std::make_shared<TSpellChecker>(folder(), u"ann"_s));
        live->Start();

        // From inside "two": the walk runs to the end, then from the start up to "two".
        TSpellDialog d(live, &edit);
        // The position is 14, in the middle of "two" (13 to 15), so "Qwzx" and "teh" lie behind it
        // and come last.
        QVERIFY(d.Begin(int(edit.toPlainText().indexOf(u"two"_s)) + 1));
        QCOMPARE(d.Current().word, u"the"_s);
        QCOMPARE(d.Current().problem, Problem::Repeated);
        QCOMPARE(edit.textCursor().selectedText(), u"the"_s);
        QVERIFY(d.ContextLbl->text().contains(u"<b><span style=\"color:#ff0000\">the</span></b>"_s));
        d.ChangeBtnClick(); // deletes the repeated word
        QCOMPARE(d.Current().word, u"blorp"_s);
        // Moves on past the end of the text: the next problem is "Qwzx" at the start, and no
        // message appears at the turn.
        d.AddBtnClick();
        QCOMPARE(d.Current().word, u"Qwzx"_s);
        d.IgnoreBtnClick();
        QCOMPARE(d.Current().word, u"teh"_s);
        QCOMPARE(d.ChangeToEd->text(), u"the"_s);
        QVERIFY(rec.boxes.isEmpty());
        d.ChangeBtnClick();
        QCOMPARE(d.Current().problem, Problem::None);
        QCOMPARE(rec.texts(), QStringList{u"The spelling check is complete."_s});
        QCOMPARE(edit.toPlainText(), u"Qwzx one the two\nthe end blorp"_s);

        // Nothing to find: only the message.
        TSpellDialog again(live, &edit);
        QVERIFY(!again.Begin(0));
        QCOMPARE(rec.boxes.size(), 2);

        // From the start, the walk is one pass to the end.
        edit.setPlainText(u"one blorq two"_s);
        TSpellDialog fromStart(live, &edit);
        QVERIFY(fromStart.Begin(0));
        QCOMPARE(fromStart.Current().word, u"blorq"_s);
        fromStart.IgnoreBtnClick();
        QCOMPARE(fromStart.Current().problem, Problem::None);
        QCOMPARE(rec.boxes.size(), 3);
    }

    void configurationDialogChangesAndSavesOptions()
    {
        ui::MessageRecorder rec;
        QTextEdit edit;
        edit.setPlainText(u"QWZX qwzx"_s);
        auto checker = std::make_shared<TSpellChecker>(folder(), u"ann"_s);
        auto *live = new TAutoLiveSpell(&edit, checker);
        live->Start();
        QCOMPARE(markedWords(edit).size(), 2);

        bool seen = false;
        // ShowConfigDialog() does not return until the dialog closes, so the steps inside it are
        // queued first and run from the dialog's own event loop. A failed check leaves only this
        // lambda, which is why "seen" is checked afterwards.
        QTimer::singleShot(0, [&] {
            auto *d = qobject_cast<TSpellConfigDialog *>(QApplication::activeModalWidget());
            QVERIFY(d);
            seen = true;
            QCOMPARE(d->windowTitle(), u"Spelling Options"_s);
            QVERIFY(d->ShowErrorsChk->isChecked() && !d->IgnoreUpperCaseChk->isChecked());
            d->IgnoreUpperCaseChk->setChecked(true);
            d->accept();
        });
        QVERIFY(live->ShowConfigDialog(&edit));
        QVERIFY(seen);
        // The new option takes effect on the open text at once: "QWZX" loses its mark, "qwzx"
        // keeps it.
        QCOMPARE(markedWords(edit), QStringList{u"qwzx"_s});
        QVERIFY(LoadConfig(folder(), u"ann"_s).options.ignoreUpperCase);

        // Closing a dialog's window rejects it, the same as Cancel.
        QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
        QVERIFY(!live->ShowConfigDialog(&edit)); // cancelled: nothing changes
        QVERIFY(LoadConfig(folder(), u"ann"_s).options.ignoreUpperCase);
        QVERIFY(rec.boxes.isEmpty());
    }

    void userFolderTakesEverythingTheCheckerWrites()
    {
        // A read-only program folder: the dictionaries stay there, the user's files go elsewhere.
        const QStringList shared = QDir(folder()).entryList(QDir::Files);
        QTemporaryDir user;
        {
            TSpellChecker ann(folder(), u"ann"_s, user.path());
            QVERIFY(ann.HasMainDictionary());
            QCOMPARE(ann.AutoCorrection(u"teh"_s), u"the"_s);   // the shared list, from the dictionaries
            QVERIFY(ann.AddWord(u"qwzxtool"_s));
            QVERIFY(ann.AddAutoCorrect(u"wdget"_s, u"widget"_s));
            SpellOptions o = ann.Options();
            o.ignoreUpperCase = true;
            QVERIFY(ann.SetOptions(o));
        }
        QCOMPARE(QDir(folder()).entryList(QDir::Files), shared);
        QCOMPARE(QDir(user.path()).entryList(QDir::Files), QStringList({u"ann.adu"_s, u"Spell.cfg"_s}));
        TSpellChecker again(folder(), u"ann"_s, user.path());
        QVERIFY(again.IsCorrect(u"qwzxtool"_s));
        QCOMPARE(again.AutoCorrection(u"wdget"_s), u"widget"_s);
        QVERIFY(again.Options().ignoreUpperCase);
        // The same user in the program folder itself starts afresh.
        QVERIFY(!TSpellChecker(folder(), u"ann"_s).IsCorrect(u"qwzxtool"_s));
    }

    void missingSpellModuleIsSaid()
    {
        // A broken install: the checker keeps to the custom words, and the spelling check says why.
        QTemporaryDir empty;
        modules::testing::setFolder(empty.path());
        ClearDictionaryCache();
        auto restore = qScopeGuard([] {
            modules::testing::setFolder(QString());
            ClearDictionaryCache();
        });
        auto checker = std::make_shared<TSpellChecker>(folder(), u"ann"_s);
        QVERIFY(!checker->HasMainDictionary());
        QVERIFY2(checker->LoadError().startsWith(u"The spell module could not be loaded ("_s), qPrintable(checker->LoadError()));
        QVERIFY(checker->CheckText(u"qwzx teh"_s).isEmpty());

        ui::MessageRecorder rec;
        QTextEdit edit;
        edit.setPlainText(u"qwzx teh"_s);
        auto *live = new TAutoLiveSpell(&edit, checker);
        live->Start();
        TSpellDialog d(live, &edit);
        QVERIFY(!d.Begin(0));
        QCOMPARE(rec.texts().size(), 1);
        QVERIFY2(rec.texts().first().contains(u"Only the custom dictionaries were used: The spell module could not be loaded ("_s),
                 qPrintable(rec.texts().first()));
    }

    void missingDictionaryMarksNothing()
    {
        // With no dictionary every word would be unknown; the checker must report the load error
        // and stay silent on the text instead of marking all of it.
        QTemporaryDir empty;
        TSpellChecker checker(empty.path(), u"ann"_s);
        QVERIFY(!checker.HasMainDictionary());
        QVERIFY(checker.LoadError().contains(u"aussie.adm"_s));
        QVERIFY(checker.CheckText(u"qwzx teh"_s).isEmpty());
    }
};

// Creates a QApplication, which the widgets here need. The moc file is included below because the
// class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestSpell)
#include "tst_spell.moc"
