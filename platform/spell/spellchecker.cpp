/*
 * Finds misspelled and repeated words in a text and proposes corrections. Words cuts the text into
 * spans, CheckText passes them to IsCorrect, and that tries the options, the ignored and custom
 * words and last the Hunspell dictionary, whose verdicts it caches. Suggest joins the auto-correct
 * entry, Hunspell's proposals and words with the same SoundKey. The main dictionary is shared
 * between checkers through a process-wide cache, while custom words, corrections and ignored words
 * belong to one checker.
 */
#include "spellchecker.h"

#include "modules.h"
#include "wordlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>
#include <map>

namespace spell {

// ---- Main dictionary ---------------------------------------------------------------------------

// A Hunspell dictionary (from the spell module) and, built on the first request for suggestions,
// an index of its stems by sound key. Loaded once per process: loading takes far longer than a check.
class Dictionary {
public:
    // Takes over the word list, which must not be null: Spell and Suggest use it without a test.
    Dictionary(const QString &dic, std::unique_ptr<WordList> words) : m_dicPath(dic), m_words(std::move(words)) {}

    bool Spell(const QString &word) { return m_words->spell(word.toUtf8().toStdString()); }

    QStringList Suggest(const QString &word)
    {
        QStringList out;
        for (const std::string &s : m_words->suggest(word.toUtf8().toStdString()))
            out.append(QString::fromStdString(s));
        return out;
    }

    const QList<QString> &SoundAlike(const QString &key)
    {
        if (!m_indexed)
            BuildSoundIndex();
        // The result is a reference, so a key without stems needs an empty list that outlives the
        // call.
        static const QList<QString> none;
        auto it = m_byKey.constFind(key);
        return it == m_byKey.cend() ? none : *it;
    }

private:
    void BuildSoundIndex()
    {
        // Set before the file is opened, so a file that cannot be read is tried once and not again
        // at each request.
        m_indexed = true;
        QFile f(m_dicPath);
        if (!f.open(QIODevice::ReadOnly))
            return;
        QTextStream in(&f);
        in.readLine(); // the word count
        QString line;
        while (in.readLineInto(&line)) {
            // Cuts the affix flags and any further fields off the entry: "walk/DG" gives "walk".
            QString stem = line.section(QLatin1Char('/'), 0, 0).trimmed();
            const int tab = int(stem.indexOf(QLatin1Char('\t')));
            if (tab >= 0)
                stem.truncate(tab);
            if (stem.isEmpty() || std::any_of(stem.begin(), stem.end(), [](QChar c) { return c.isDigit(); }))
                continue;
            const QString key = SoundKey(stem);
            // A stem without a letter from a to z has no sound key and is left out.
            if (!key.isEmpty())
                m_byKey[key].append(stem);
        }
    }

    QString m_dicPath;
    std::unique_ptr<WordList> m_words;
    bool m_indexed = false;
    QHash<QString, QList<QString>> m_byKey;
};

namespace {

// Keyed by the path of the .dic file. The pointers are shared, so a checker keeps its dictionary
// after ClearDictionaryCache.
std::map<QString, std::shared_ptr<Dictionary>> &dictionaryCache()
{
    static std::map<QString, std::shared_ptr<Dictionary>> cache;
    return cache;
}

// Combining marks count, so a letter followed by a separate accent does not split its word.
bool isWordChar(QChar c) { return c.isLetterOrNumber() || c.isMark(); }
bool isApostrophe(QChar c) { return c == u'\'' || c == u'\u2019'; }
bool hasLetter(const QString &w) { return std::any_of(w.begin(), w.end(), [](QChar c) { return c.isLetter(); }); }
bool hasLower(const QString &w) { return std::any_of(w.begin(), w.end(), [](QChar c) { return c.isLower(); }); }
bool hasDigit(const QString &w) { return std::any_of(w.begin(), w.end(), [](QChar c) { return c.isDigit(); }); }
// Digits do not matter here: "A1" is all capitals, while "12" is not, for want of a letter.
bool isAllCaps(const QString &w) { return hasLetter(w) && !hasLower(w); }
// "Teh" passes and "TeH" does not. A single capital such as "A" is both capitalized and all
// capitals.
bool isCapitalized(const QString &w) { return !w.isEmpty() && w.at(0).isUpper() && !hasLower(w.mid(0, 1)) && w.mid(1) == w.mid(1).toLower(); }

// Whole-chunk tests need the chunk without the punctuation that sentences put around it.
QString stripPunctuation(QString s)
{
    static const QString lead = QStringLiteral("([{<\"'");
    static const QString trail = QStringLiteral(".,;:!?)]}>\"'");
    while (!s.isEmpty() && lead.contains(s.front()))
        s.remove(0, 1);
    while (!s.isEmpty() && trail.contains(s.back()))
        s.chop(1);
    return s;
}

bool isInternetAddress(const QString &chunk)
{
    const QString s = stripPunctuation(chunk).toLower();
    if (s.contains(QLatin1String("://")) || s.startsWith(QLatin1String("www.")) || s.startsWith(QLatin1String("mailto:")))
        return true;
    const int at = int(s.indexOf(QLatin1Char('@')));
    // Asks for something before the @ and at least one character between it and the next period.
    return at > 0 && s.indexOf(QLatin1Char('.'), at) > at + 1;
}

// The word's case carried over to a suggestion: all capitals, a capital first, or as given.
QString followCase(const QString &model, const QString &word)
{
    // With the model "TEH", "the" becomes "THE". A single capital such as "I" says nothing about
    // the rest, so it falls through to the rule for a capital first.
    if (model.size() > 1 && isAllCaps(model))
        return word.toUpper();
    if (!model.isEmpty() && model.at(0).isUpper() && !word.isEmpty())
        return word.at(0).toUpper() + word.mid(1);
    return word;
}

// A short word and its period at the end of a sentence ("It is teh. Next") is a word to check;
// an abbreviation is capitalised ("Pty.") or followed by more of the same sentence ("qty. 5").
bool EndsSentence(const QString &text, int wordStart, int periodAt)
{
    if (text.at(wordStart).isUpper())
        return false;
    int i = periodAt + 1;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    // The end of the text counts as the end of a sentence too.
    return i >= text.size() || text.at(i).isUpper();
}

// Counts the insertions, deletions and replacements that turn one word into the other, keeping a
// single row of the usual table. "teh" and "the" are 2 apart, as a swap of neighbours counts as
// two replacements.
int editDistance(const QString &a, const QString &b)
{
    std::vector<int> row(std::size_t(b.size()) + 1);
    for (std::size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        // Holds the value up and to the left, which the row overwrites before the next column
        // needs it.
        int diag = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int up = row[std::size_t(j)];
            row[std::size_t(j)] = std::min({up + 1, row[std::size_t(j - 1)] + 1,
                                            diag + (a.at(i - 1) == b.at(j - 1) ? 0 : 1)});
            diag = up;
        }
    }
    return row.back();
}

constexpr int kSoundAlikeSuggestions = 6;
constexpr int kMaxSuggestions = 15;

} // namespace

void ClearDictionaryCache() { dictionaryCache().clear(); }

// Reduces a word to a short code of its consonant sounds, so that words spelled differently but
// spoken alike meet: "night", "knight" and "nite" all give "NT". Letters outside a to z are
// dropped first, so a word without any of them gives an empty key.
QString SoundKey(const QString &word)
{
    QString s;
    for (QChar c : word.toLower())
        if (c >= u'a' && c <= u'z')
            s += c;
    if (s.size() >= 2) {
        // Silent letters at the start go before the main loop, so that the rules for a first
        // letter see the one that is spoken: "knight" is coded from "night".
        const QString head = s.left(2);
        if (head == u"kn" || head == u"gn" || head == u"pn" || head == u"wr" || head == u"ps")
            s.remove(0, 1);
        else if (head == u"wh")
            s.remove(1, 1);
    }
    if (s.startsWith(u'x'))
        s[0] = u's';

    // Past the end this gives a null character, which matches no letter, so the rules can look
    // ahead freely.
    auto at = [&](qsizetype i) { return i < s.size() ? s.at(i) : QChar(); };
    auto vowel = [](QChar c) { return QStringLiteral("aeiouy").contains(c) && !c.isNull(); };
    QString out;
    // Equal codes in a row are written once: "letter" gives "LTR".
    auto put = [&](QChar k) {
        if (out.isEmpty() || out.back() != k)
            out += k;
    };
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i), next = at(i + 1);
        switch (c.unicode()) {
        case 'a': case 'e': case 'i': case 'o': case 'u': case 'y':
            // Vowels count only as the first letter, and all alike: "apple" gives "APL".
            if (i == 0)
                put(u'A');
            break;
        case 'b':
            // A b after m at the end is silent: "lamb" gives "LM".
            if (!(i == s.size() - 1 && i > 0 && s.at(i - 1) == u'm'))
                put(u'B');
            break;
        case 'c':
            // Where two letters make one sound, the extra ++i steps over the second, so it is not
            // coded again.
            if (next == u'h') { put(u'X'); ++i; }
            else if (next == u'i' || next == u'e' || next == u'y') put(u'S');
            else put(u'K');
            break;
        case 'd':
            // "edge" gives "AJ": the d stands for the whole sound and the g is passed over.
            if (next == u'g' && (at(i + 2) == u'i' || at(i + 2) == u'e' || at(i + 2) == u'y')) { put(u'J'); ++i; }
            else put(u'T');
            break;
        case 'g':
            // At the start "gh" is a hard K, as in "ghost"; later in a word both letters are
            // passed over. The g of a final "gn" is silent, so "sign" gives "SN".
            if (next == u'h') { if (i > 0) { ++i; break; } put(u'K'); ++i; }
            else if (next == u'n' && i + 2 == s.size()) break;
            else if (next == u'i' || next == u'e' || next == u'y') put(u'J');
            else put(u'K');
            break;
        case 'h':
            if (i == 0)
                put(u'H');
            break;
        case 'k':
            // The c before it has already given the K, so "back" is "BK".
            if (!(i > 0 && s.at(i - 1) == u'c'))
                put(u'K');
            break;
        case 'p':
            if (next == u'h') { put(u'F'); ++i; }
            else put(u'P');
            break;
        case 'q': put(u'K'); break;
        case 's':
            if (next == u'h') { put(u'X'); ++i; }
            else if (next == u'i' && (at(i + 2) == u'o' || at(i + 2) == u'a')) put(u'X');
            else put(u'S');
            break;
        case 't':
            // The digit 0 stands for "th", as no other sound uses it.
            if (next == u'h') { put(u'0'); ++i; }
            else if (next == u'i' && (at(i + 2) == u'o' || at(i + 2) == u'a')) put(u'X');
            else put(u'T');
            break;
        case 'v': put(u'F'); break;
        case 'w':
            // A w without a vowel after it is not heard: "snow" gives "SN".
            if (vowel(next))
                put(u'W');
            break;
        case 'x': put(u'K'); put(u'S'); break;
        case 'z': put(u'S'); break;
        default: put(c.toUpper()); break;
        }
    }
    return out;
}

// ---- Checker ---------------------------------------------------------------------------------

TSpellChecker::TSpellChecker(const QString &folder, const QString &user, const QString &userFolder)
    : m_folder(folder), m_userFolder(userFolder.isEmpty() ? folder : userFolder),
      m_config(LoadConfig(m_userFolder, user))
{
    // The initialisers above read m_userFolder to load m_config, so the class must declare
    // m_userFolder first.
    const QString base = HunspellBase(folder, m_config.mainDictionary);
    const QString aff = base + QStringLiteral(".aff"), dic = base + QStringLiteral(".dic");
    if (!QFileInfo::exists(aff) || !QFileInfo::exists(dic)) {
        m_loadError = QStringLiteral("The dictionary %1 was not found in %2")
                          .arg(m_config.mainDictionary, QDir::toNativeSeparators(folder));
    } else {
        auto &cache = dictionaryCache();
        auto it = cache.find(dic);
        // A hit spares the loading of the module and the dictionary. A failed load stores nothing,
        // so the next checker tries again.
        if (it != cache.end()) {
            m_dictionary = it->second;
        } else {
            QString reason;
            const auto make = reinterpret_cast<NewWordListFunction>(modules::resolve(PL_SPELL_MODULE, kNewWordListSymbol, &reason));
            if (!make) {
                m_loadError = modules::loadFailure(QStringLiteral("spell"), reason);
            } else {
                std::unique_ptr<WordList> words(make(QFile::encodeName(aff).constData(), QFile::encodeName(dic).constData()));
                m_dictionary = cache.emplace(dic, std::make_shared<Dictionary>(dic, std::move(words))).first->second;
            }
        }
    }
    // Done even when the main dictionary failed, so custom words and corrections still work.
    LoadCustomDictionaries();
}

TSpellChecker::~TSpellChecker() = default;

bool TSpellChecker::HasMainDictionary() const { return m_dictionary != nullptr; }

bool TSpellChecker::SetOptions(const SpellOptions &options)
{
    // The new options hold from here on even if saving fails; the result only tells whether they
    // were written.
    m_config.options = options;
    Changed();
    return SaveConfig(m_userFolder, m_config);
}

void TSpellChecker::LoadCustomDictionaries()
{
    for (const QString &name : m_config.customDictionaries) {
        const QString file = SafeFileStem(QFileInfo(name).fileName());
        // The user's own lists first; the shared ones lie with the main dictionary.
        QFile f(QDir(m_userFolder).filePath(file));
        // The shared list is read when the user has none of that name; the two are not merged.
        if (!f.exists())
            f.setFileName(QDir(m_folder).filePath(file));
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        QTextStream in(&f);
        QString line;
        while (in.readLineInto(&line)) {
            if (line.startsWith(QLatin1Char('#')))
                continue;
            const int tab = int(line.indexOf(QLatin1Char('\t')));
            // A tab makes the line a correction: "Teh", a tab and "the" are kept under "teh". If
            // either side is blank, the line is ignored. A later file replaces an earlier
            // correction for the same word.
            if (tab > 0) {
                const QString wrong = line.left(tab).trimmed(), right = line.mid(tab + 1).trimmed();
                if (!wrong.isEmpty() && !right.isEmpty())
                    m_autoCorrect.insert(wrong.toLower(), right);
            } else if (!line.trimmed().isEmpty()) {
                m_customWords.insert(line.trimmed());
                m_customUpper.insert(line.trimmed().toUpper());
            }
        }
    }
}

// A custom word in lower case also covers its capitalized and all-capitals forms: "widget" accepts
// "Widget" and "WIDGET". One with capitals of its own covers less: "pH" accepts "PH" through
// m_customUpper, but not "ph".
bool TSpellChecker::InCustomWords(const QString &word) const
{
    if (m_customWords.contains(word))
        return true;
    if ((isCapitalized(word) || isAllCaps(word)) && m_customWords.contains(word.toLower()))
        return true;
    return isAllCaps(word) && m_customUpper.contains(word);
}

bool TSpellChecker::IsCorrect(const QString &original)
{
    QString word = original;
    // Typographic apostrophes become plain ones, so both spellings share one cache entry and one
    // lookup.
    word.replace(u'\u2019', u'\'');
    if (!hasLetter(word))
        return true;
    const SpellOptions &o = m_config.options;
    if (o.ignoreUpperCase && isAllCaps(word))
        return true;
    if (o.ignoreWordsWithDigits && hasDigit(word))
        return true;
    if (m_ignored.contains(word) || InCustomWords(word))
        return true;
    // Without a main dictionary no word can be called wrong; otherwise the whole text would be
    // marked.
    if (!m_dictionary)
        return true;
    // Holds verdicts of the main dictionary alone. The options, ignored words and custom words are
    // tested above it, so a change to them takes effect without clearing the cache.
    auto it = m_cache.constFind(word);
    if (it != m_cache.cend())
        return *it;
    ++m_lookups;
    const bool ok = m_dictionary->Spell(word);
    m_cache.insert(word, ok);
    return ok;
}

// Works in two levels: chunks between white space, then words inside each chunk. The spans are
// positions in the given text and come in rising order.
QList<WordSpan> TSpellChecker::Words(const QString &text) const
{
    const SpellOptions &o = m_config.options;
    QList<WordSpan> out;
    const int n = int(text.size());
    int i = 0;
    while (i < n) {
        if (text.at(i).isSpace()) {
            ++i;
            continue;
        }
        int j = i;
        while (j < n && !text.at(j).isSpace())
            ++j;
        // An address is passed over whole, before its parts could be taken for words.
        if (o.ignoreInternetAddresses && isInternetAddress(text.mid(i, j - i))) {
            i = j;
            continue;
        }
        int k = i;
        while (k < j) {
            if (!isWordChar(text.at(k))) {
                ++k;
                continue;
            }
            const int s = k;
            // An apostrophe belongs to the word only with a word character after it: "don't" is
            // one word, while "dogs'" ends before the apostrophe.
            while (k < j && (isWordChar(text.at(k))
                             || (isApostrophe(text.at(k)) && k + 1 < j && isWordChar(text.at(k + 1)))))
                ++k;
            if (o.ignoreAbbreviations && k < j && text.at(k) == u'.') {
                // Letters joined by periods ("e.g.", "U.S.A."), or a short word cut by a period
                // ("Pty.", "incl."): abbreviations, not words to look up.
                int e = k, groups = 1;
                bool shortGroups = k - s <= 3;
                // Walks over the further groups of letters joined by periods. For "U.S.A." it
                // counts three groups and leaves e at the last period.
                while (e + 1 < j && text.at(e) == u'.' && text.at(e + 1).isLetter()) {
                    int t = e + 1;
                    while (t < j && text.at(t).isLetter())
                        ++t;
                    shortGroups = shortGroups && t - (e + 1) <= 3;
                    ++groups;
                    e = t;
                }
                const QString w = text.mid(s, k - s);
                const bool lettersOnly = std::all_of(w.begin(), w.end(), [](QChar c) { return c.isLetter(); });
                // The limit of three characters for each group keeps "end.Next", where a space is
                // missing, from passing as an abbreviation; its two words are still checked.
                if (groups >= 2 && shortGroups) {
                    k = e;
                    continue;
                }
                // The word is dropped simply by not adding it, as k already stands at the period.
                if (groups == 1 && lettersOnly && k - s <= 4 && !EndsSentence(text, s, k))
                    continue;
            }
            out.append({s, k - s});
        }
        i = j;
    }
    return out;
}

QList<WordProblem> TSpellChecker::CheckText(const QString &text)
{
    QList<WordProblem> out;
    int prevStart = -1, prevEnd = -1;
    for (const WordSpan &w : Words(text)) {
        const QString word = text.mid(w.start, w.length);
        // Starts false for the first word, which has none before it. Any other character between
        // two words, such as the comma in "that, that", also prevents a repeat, while a line break
        // does not.
        bool onlySpaceBetween = prevEnd >= 0;
        for (int p = prevEnd; onlySpaceBetween && p < w.start; ++p)
            onlySpaceBetween = text.at(p).isSpace();
        // A repeat is reported as that alone, without a spelling test: in "teh teh" the first is
        // misspelled and the second repeated.
        if (m_config.options.flagRepeatedWords && onlySpaceBetween && hasLetter(word)
            && word.compare(text.mid(prevStart, prevEnd - prevStart), Qt::CaseInsensitive) == 0)
            out.append({w.start, w.length, Problem::Repeated});
        else if (!IsCorrect(word))
            out.append({w.start, w.length, Problem::Misspelled});
        prevStart = w.start;
        prevEnd = w.start + w.length;
    }
    return out;
}

QStringList TSpellChecker::Suggest(const QString &original)
{
    QString word = original;
    word.replace(u'\u2019', u'\'');
    QStringList out;
    // The user's own correction comes first and so survives the cut at the end.
    const QString right = AutoCorrection(word);
    if (!right.isEmpty())
        out.append(right);
    if (!m_dictionary)
        return out;
    for (const QString &s : m_dictionary->Suggest(word))
        if (!out.contains(s))
            out.append(s);

    // Words that sound alike, the closest in spelling first; a sound key says little about a word
    // with digits or one of a single sound.
    const QString lower = word.toLower();
    if (hasDigit(word) || SoundKey(word).size() < 2)
        return out;
    // A copy, since custom words are appended below and must not end up in the shared index.
    QList<QString> alike = m_dictionary->SoundAlike(SoundKey(word));
    const QString key = SoundKey(word);
    for (const QString &w : m_customWords)
        if (SoundKey(w) == key)
            alike.append(w);
    std::vector<std::pair<int, QString>> ranked;
    for (const QString &w : alike)
        if (w.toLower() != lower)
            ranked.emplace_back(editDistance(lower, w.toLower()), w);
    // For "nite", "night" at distance 3 comes before "knight" at 4. Equal distances are ordered by
    // text, so the result does not depend on the order in which the words were collected.
    std::sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    int added = 0;
    for (const auto &[distance, w] : ranked) {
        if (added == kSoundAlikeSuggestions)
            break;
        const QString s = followCase(word, w);
        // Compared without regard to case, so a word Hunspell already proposed does not use up one
        // of the places for sound-alikes.
        if (!out.contains(s, Qt::CaseInsensitive)) {
            out.append(s);
            ++added;
        }
    }
    if (out.size() > kMaxSuggestions)
        out.erase(out.begin() + kMaxSuggestions, out.end());
    return out;
}

QString TSpellChecker::AutoCorrection(const QString &word) const
{
    auto it = m_autoCorrect.constFind(word.toLower());
    if (it == m_autoCorrect.cend())
        return {};
    // The key is in lower case, so one entry serves all forms: with "teh" to "the", "Teh" gives
    // "The" and "TEH" gives "THE".
    return followCase(word, *it);
}

// "THe" gives "The". An empty result means nothing to fix: "TV" is too short, and "THE" has no
// small letters after the first two.
QString TSpellChecker::FixTwoInitialCaps(const QString &word)
{
    if (word.size() < 3 || !word.at(0).isUpper() || !word.at(1).isUpper())
        return {};
    const QString rest = word.mid(2);
    if (!std::all_of(rest.begin(), rest.end(), [](QChar c) { return c.isLower(); }))
        return {};
    return word.left(1) + word.at(1).toLower() + rest;
}

bool TSpellChecker::AppendToAddTo(const QString &line)
{
    const QString path = QDir(m_userFolder).filePath(m_config.addToDictionary);
    QByteArray content;
    {
        QFile in(path);
        // A file that exists but cannot be read stops the change; going on would replace the
        // user's list with the new line alone.
        if (in.exists() && !in.open(QIODevice::ReadOnly))
            return false;
        content = in.isOpen() ? in.readAll() : QByteArray();
    }
    // Without this, a last line lacking its line break would run together with the new entry.
    if (!content.isEmpty() && !content.endsWith('\n'))
        content += '\n';
    content += line.toUtf8() + '\n';
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves the old list whole.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(content);
    return out.commit();
}

bool TSpellChecker::AddWord(const QString &word)
{
    const QString w = word.trimmed();
    // A tab would turn the entry into a correction when the file is loaded again, and a line break
    // would make two entries of it.
    if (w.isEmpty() || w.contains(QLatin1Char('\t')) || w.contains(QLatin1Char('\n')))
        return false;
    m_customWords.insert(w);
    m_customUpper.insert(w.toUpper());
    Changed();
    // The word already counts for this checker at this point, even if the file cannot be written.
    return AppendToAddTo(w);
}

void TSpellChecker::IgnoreAll(const QString &word)
{
    // Kept in memory alone and matched with its exact case, unlike custom words.
    m_ignored.insert(word);
    Changed();
}

bool TSpellChecker::AddAutoCorrect(const QString &wrong, const QString &right)
{
    const QString w = wrong.trimmed(), r = right.trimmed();
    if (w.isEmpty() || r.isEmpty() || w.contains(QLatin1Char('\t')) || r.contains(QLatin1Char('\t')))
        return false;
    // Replaces an earlier correction for the same word. The file gets the word as typed; loading
    // puts it in lower case again.
    m_autoCorrect.insert(w.toLower(), r);
    Changed();
    return AppendToAddTo(w + QLatin1Char('\t') + r);
}

void TSpellChecker::Changed()
{
    // Goes up with each new option set, added word, ignored word or correction, since any of them
    // can change the result of a check.
    ++m_generation;
}

} // namespace spell
