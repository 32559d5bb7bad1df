/*
 * Shows the spelling options as check boxes and the dictionaries in use as plain labels. The
 * constructor fills the boxes from a copy of the given options, and Options reads them back.
 * Nothing is stored here: the caller runs the dialog and, once it is accepted, takes Options and
 * saves them.
 */
#include "tspellconfigdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace spell {

TSpellConfigDialog::TSpellConfigDialog(const SpellConfig &config, QWidget *parent)
    : QDialog(parent), m_options(config.options)
{
    setWindowTitle(QStringLiteral("Spelling Options"));
    auto *layout = new QVBoxLayout(this);

    auto *options = new QGroupBox(QStringLiteral("When checking spelling"), this);
    auto *box = new QVBoxLayout(options);
    // Makes the box a child of the group and returns it, so the member pointers stay valid as long
    // as the dialog does.
    auto add = [&](const QString &text, bool on) {
        auto *c = new QCheckBox(text, options);
        c->setChecked(on);
        box->addWidget(c);
        return c;
    };
    ShowErrorsChk = add(QStringLiteral("&Show spelling errors as you type"), m_options.showErrorsAsYouType);
    CorrectAsYouTypeChk = add(QStringLiteral("&Correct spelling errors as you type"), m_options.correctAsYouType);
    IgnoreUpperCaseChk = add(QStringLiteral("Ignore words in &UPPERCASE"), m_options.ignoreUpperCase);
    IgnoreDigitsChk = add(QStringLiteral("Ignore words with &numbers"), m_options.ignoreWordsWithDigits);
    RepeatedWordsChk = add(QStringLiteral("Flag &repeated words"), m_options.flagRepeatedWords);
    TwoInitialCapsChk = add(QStringLiteral("Correct TWo INitial &CApitals"), m_options.correctTwoInitialCaps);
    layout->addWidget(options);

    auto *dictionaries = new QGroupBox(QStringLiteral("Dictionaries"), this);
    auto *form = new QFormLayout(dictionaries);
    // The names come from settings and the user name. Plain text stops QLabel from guessing at
    // rich text, so a name with angle brackets shows as it is.
    auto plain = [dictionaries](const QString &text) {
        auto *l = new QLabel(text, dictionaries);
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    // The language is added for display only; the configured name does not change.
    form->addRow(QStringLiteral("Main dictionary:"),
                 plain(config.mainDictionary.compare(QLatin1String("aussie.adm"), Qt::CaseInsensitive) == 0
                           ? config.mainDictionary + QStringLiteral(" (English, Australia)")
                           : config.mainDictionary));
    form->addRow(QStringLiteral("Custom dictionaries:"), plain(config.customDictionaries.join(QStringLiteral(", "))));
    form->addRow(QStringLiteral("Add words to:"), plain(config.addToDictionary));
    form->addRow(QStringLiteral("Configuration of:"), plain(config.configId));
    layout->addWidget(dictionaries);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Starts from the options given at construction because two of them, ignoreInternetAddresses and
// ignoreAbbreviations, have no box and would otherwise fall back to their defaults. Cancelling
// does not reset the boxes, so check the dialog's result before using this.
SpellOptions TSpellConfigDialog::Options() const
{
    SpellOptions o = m_options;
    o.showErrorsAsYouType = ShowErrorsChk->isChecked();
    o.correctAsYouType = CorrectAsYouTypeChk->isChecked();
    o.ignoreUpperCase = IgnoreUpperCaseChk->isChecked();
    o.ignoreWordsWithDigits = IgnoreDigitsChk->isChecked();
    o.flagRepeatedWords = RepeatedWordsChk->isChecked();
    o.correctTwoInitialCaps = TwoInitialCapsChk->isChecked();
    return o;
}

} // namespace spell
