#pragma once
// The spell checker's settings: one configuration per user name in the file Spell.cfg of the
// dictionaries folder, which the checker reads and updates.

#include <QString>
#include <QStringList>

namespace spell {

struct SpellOptions {
    bool showErrorsAsYouType = true;
    bool correctAsYouType = true;
    bool ignoreUpperCase = false;
    bool ignoreWordsWithDigits = false;
    bool ignoreInternetAddresses = true;
    bool ignoreAbbreviations = true;
    bool flagRepeatedWords = true;
    bool correctTwoInitialCaps = true;

    bool operator==(const SpellOptions &) const = default;
};

struct SpellConfig {
    QString configId;                 // the user name the configuration belongs to
    QString mainDictionary;           // "aussie.adm": the Australian English dictionary
    QStringList customDictionaries;   // word lists and auto-correct entries, in this folder
    QString addToDictionary;          // the custom dictionary that words are added to
    SpellOptions options;
};

// The name of the user running the program ("%UserName%"), never empty.
QString CurrentUserName();

// A user name made safe as a file name of the dictionaries folder: characters that would name
// another folder or are not allowed in file names become "_".
QString SafeFileStem(const QString &name);

// What a user starts with: the Australian English main dictionary, the shared auto-correct list
// and the user's own word list, which new words go to.
SpellConfig DefaultConfig(const QString &user);

// The dictionary that new words go to: the configured one unless it is one of the shared
// auto-correct lists, which never take the user's words; then the user's own.
QString ChooseAddToDictionary(const QString &configured, const QString &user);

// folder/Spell.cfg. Load gives the user's configuration, writing a new one when there is none;
// Save replaces the user's section and leaves the other users' as they are. Save answers false
// when the file cannot be written (a read-only program folder); the settings then last for the run.
QString ConfigFilePath(const QString &folder);
SpellConfig LoadConfig(const QString &folder, const QString &user);
bool SaveConfig(const QString &folder, const SpellConfig &config);

// The Hunspell files (.aff and .dic, without the extension) that a main dictionary name stands
// for, in folder: "aussie.adm" is Australian English (en_AU); another name is taken as the
// base name of its Hunspell files.
QString HunspellBase(const QString &folder, const QString &mainDictionary);

} // namespace spell
