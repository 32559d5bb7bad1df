#pragma once
// The spell checker behind the live marking and the dialogs: a Hunspell main dictionary, the
// user's custom dictionaries (words and auto-correct entries), the session's ignore list, and the
// rules of the options (internet addresses, abbreviations, upper case, digits, repeated words).
//
// Custom dictionary files (*.adu) are UTF-8 text, one entry a line: a word that is accepted, or
// "wrong<TAB>right", an auto-correct entry. Lines starting with "#" are comments.

#include "spellconfig.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

namespace spell {

class Dictionary;

enum class Problem { None, Misspelled, Repeated };

// One word of a text that the checker objects to.
struct WordProblem {
    int start = 0;
    int length = 0;
    Problem problem = Problem::None;
};

// A word of a text, as the checker splits it.
struct WordSpan {
    int start = 0;
    int length = 0;
};

class TSpellChecker {
public:
    // Opens (or starts) the user's configuration in userFolder/Spell.cfg and the dictionaries it
    // names: the main one in folder, custom ones in userFolder or else in folder. Added words go to
    // userFolder. An empty userFolder is folder itself. A missing main dictionary leaves the
    // checker working on custom words only; LoadError() says why.
    explicit TSpellChecker(const QString &folder, const QString &user = CurrentUserName(),
                           const QString &userFolder = {});
    ~TSpellChecker();
    TSpellChecker(const TSpellChecker &) = delete;
    TSpellChecker &operator=(const TSpellChecker &) = delete;

    QString Folder() const { return m_folder; }
    QString UserFolder() const { return m_userFolder; }
    const SpellConfig &Config() const { return m_config; }
    const SpellOptions &Options() const { return m_config.options; }
    // Applies and saves the options; false when Spell.cfg could not be written.
    bool SetOptions(const SpellOptions &options);

    bool HasMainDictionary() const;
    QString LoadError() const { return m_loadError; }

    // Whether one word is accepted: the options for upper case and digits, the ignore list, the
    // custom words, then the main dictionary.
    bool IsCorrect(const QString &word);
    // The problems of a text (one paragraph), in order.
    QList<WordProblem> CheckText(const QString &text);
    // The words of a text that the checker would look at (addresses and abbreviations skipped
    // as the options say).
    QList<WordSpan> Words(const QString &text) const;

    // Replacements, best first: the main dictionary's, then words that sound alike.
    QStringList Suggest(const QString &word);
    // The auto-correct replacement of a word, "" when there is none; follows the word's case.
    QString AutoCorrection(const QString &word) const;
    // "THe" -> "The" when the word starts with two capitals followed by small letters.
    static QString FixTwoInitialCaps(const QString &word);

    // Adds the word to the user's custom dictionary (saved at once); false when the file could not
    // be written (the word is still accepted for the run).
    bool AddWord(const QString &word);
    // Accepts the word for the rest of the session.
    void IgnoreAll(const QString &word);
    // Adds an auto-correct entry to the user's custom dictionary.
    bool AddAutoCorrect(const QString &wrong, const QString &right);

    // Rises whenever a word that was judged may now be judged differently.
    quint64 Generation() const { return m_generation; }
    // Words looked up in the main dictionary so far (cache misses), for tests and the bench.
    quint64 Lookups() const { return m_lookups; }

private:
    void LoadCustomDictionaries();
    bool InCustomWords(const QString &word) const;
    bool AppendToAddTo(const QString &line);
    void Changed();

    QString m_folder;
    QString m_userFolder;
    SpellConfig m_config;
    std::shared_ptr<Dictionary> m_dictionary;
    QString m_loadError;
    QSet<QString> m_customWords;
    QSet<QString> m_customUpper;
    QHash<QString, QString> m_autoCorrect;   // lower-case wrong word -> right word
    QSet<QString> m_ignored;
    QHash<QString, bool> m_cache;           // word -> accepted by the main dictionary
    quint64 m_generation = 0;
    quint64 m_lookups = 0;
};

// A key that words sounding alike share ("fone" and "phone"); exposed for tests.
QString SoundKey(const QString &word);

// Forgets the main dictionaries loaded so far (they are shared by every checker of the process).
void ClearDictionaryCache();

} // namespace spell
