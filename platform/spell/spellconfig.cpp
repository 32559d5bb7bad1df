/*
 * Keeps each user's spelling settings as one section of an INI file and works out dictionary file
 * names from user names and settings. LoadConfig starts from DefaultConfig and lays the stored
 * values over it, so a missing key keeps its default; a user without a section gets one through
 * SaveConfig. The option flags are read and written in loops that pair key names with fields by
 * index.
 */
#include "spellconfig.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace spell {

namespace {

// The order must match the fields in optionField: an index stands for the same option in both, so
// a new option goes into both at the same place.
const char *const kOptionKeys[] = {
    "ShowErrorsAsYouType", "CorrectAsYouType", "IgnoreUpperCase", "IgnoreWordsWithDigits",
    "IgnoreInternetAddresses", "IgnoreAbbreviations", "FlagRepeatedWords", "CorrectTwoInitialCaps"};

// Gives a pointer into o, so writing through it changes o. The index is not checked and must be
// below the size of kOptionKeys.
bool *optionField(SpellOptions &o, int i)
{
    bool *fields[] = {&o.showErrorsAsYouType, &o.correctAsYouType, &o.ignoreUpperCase,
                      &o.ignoreWordsWithDigits, &o.ignoreInternetAddresses, &o.ignoreAbbreviations,
                      &o.flagRepeatedWords, &o.correctTwoInitialCaps};
    return fields[i];
}

// QSettings reads "/" and "\" in a group name as nesting; a user's section stays one level.
QString sectionName(const QString &user)
{
    QString s = user;
    s.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    return s;
}

} // namespace

QString CurrentUserName()
{
    // The first variable that is not blank wins; one that holds only spaces counts as unset.
    for (const char *var : {"USERNAME", "USER", "LOGNAME"}) {
        const QString name = qEnvironmentVariable(var).trimmed();
        if (!name.isEmpty())
            return name;
    }
    return QStringLiteral("User");
}

QString SafeFileStem(const QString &name)
{
    QString out;
    for (QChar c : name) {
        const bool bad = c.unicode() < 32 || QStringLiteral("/\\:*?\"<>|").contains(c);
        // One "_" goes in for each bad character, so the length stays: "..\x" is ".._x" after this
        // loop and "___x" after the next.
        out += bad ? QLatin1Char('_') : c;
    }
    // "." and ".." would name folders; leading dots hide files on some systems.
    for (qsizetype i = 0; i < out.size() && out.at(i) == u'.'; ++i)
        out[i] = QLatin1Char('_');
    return out.isEmpty() ? QStringLiteral("User") : out;
}

SpellConfig DefaultConfig(const QString &user)
{
    SpellConfig c;
    c.configId = user;
    c.mainDictionary = QStringLiteral("aussie.adm");
    const QString own = SafeFileStem(user) + QStringLiteral(".adu");
    c.customDictionaries = {QStringLiteral("Autocorrect.adu"), own};
    c.addToDictionary = own;
    return c;
}

QString ChooseAddToDictionary(const QString &configured, const QString &user)
{
    const QString name = configured.trimmed();
    if (name.isEmpty() || name.compare(QLatin1String("autocorrect.adu"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("autocorrect-british.adu"), Qt::CaseInsensitive) == 0)
        return SafeFileStem(user) + QStringLiteral(".adu");
    // Only a file of this folder: a name with a path in it is cut to its file name.
    return SafeFileStem(QFileInfo(name).fileName());
}

QString ConfigFilePath(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("Spell.cfg"));
}

SpellConfig LoadConfig(const QString &folder, const QString &user)
{
    QSettings s(ConfigFilePath(folder), QSettings::IniFormat);
    const QString section = sectionName(user);
    if (!s.childGroups().contains(section)) {
        SpellConfig c = DefaultConfig(user);
        // The result is not looked at: when the file cannot be written, the caller still gets
        // working defaults.
        SaveConfig(folder, c);
        return c;
    }
    SpellConfig c = DefaultConfig(user);
    s.beginGroup(section);
    c.mainDictionary = s.value(QStringLiteral("MainDictionary"), c.mainDictionary).toString();
    c.customDictionaries = s.value(QStringLiteral("CustomDictionaries"), c.customDictionaries).toStringList();
    c.addToDictionary = ChooseAddToDictionary(s.value(QStringLiteral("AddToDictionary")).toString(), user);
    for (int i = 0; i < int(std::size(kOptionKeys)); ++i) {
        bool *f = optionField(c.options, i);
        *f = s.value(QLatin1String(kOptionKeys[i]), *f).toBool();
    }
    s.endGroup();
    // Keeps the rule DefaultConfig starts with, that the list taking new words is also one of the
    // custom dictionaries, even if the stored list lacks it.
    if (!c.customDictionaries.contains(c.addToDictionary, Qt::CaseInsensitive))
        c.customDictionaries.append(c.addToDictionary);
    return c;
}

bool SaveConfig(const QString &folder, const SpellConfig &config)
{
    QSettings s(ConfigFilePath(folder), QSettings::IniFormat);
    s.beginGroup(sectionName(config.configId));
    // Empties the user's group first, so keys that are no longer written do not linger.
    s.remove(QString());
    s.setValue(QStringLiteral("MainDictionary"), config.mainDictionary);
    s.setValue(QStringLiteral("CustomDictionaries"), config.customDictionaries);
    s.setValue(QStringLiteral("AddToDictionary"), config.addToDictionary);
    // A copy, because optionField needs an object it may change and config is const.
    SpellOptions o = config.options;
    for (int i = 0; i < int(std::size(kOptionKeys)); ++i)
        s.setValue(QLatin1String(kOptionKeys[i]), *optionField(o, i));
    s.endGroup();
    // Writes now, so that the status tells of this write; the destructor would write too late for
    // the answer.
    s.sync();
    return s.status() == QSettings::NoError;
}

QString HunspellBase(const QString &folder, const QString &mainDictionary)
{
    QString base = QFileInfo(mainDictionary).completeBaseName();
    // Without this case "aussie.adm" would give the base name "aussie". Other names lose only
    // their last extension: "my.words.dic" gives "my.words".
    if (mainDictionary.compare(QLatin1String("aussie.adm"), Qt::CaseInsensitive) == 0)
        base = QStringLiteral("en_AU");
    return QDir(folder).filePath(SafeFileStem(base));
}

} // namespace spell
