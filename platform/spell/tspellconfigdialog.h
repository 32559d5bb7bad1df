#pragma once
// The spell checker's configuration dialog: the options a user may change, and which
// dictionaries are in use.

#include "spellconfig.h"

#include <QDialog>

class QCheckBox;

namespace spell {

class TSpellConfigDialog : public QDialog {
    Q_OBJECT
public:
    explicit TSpellConfigDialog(const SpellConfig &config, QWidget *parent = nullptr);

    // The options as the boxes show them; the options the dialog does not offer stay as given.
    SpellOptions Options() const;

    QCheckBox *ShowErrorsChk;
    QCheckBox *CorrectAsYouTypeChk;
    QCheckBox *IgnoreUpperCaseChk;
    QCheckBox *IgnoreDigitsChk;
    QCheckBox *RepeatedWordsChk;
    QCheckBox *TwoInitialCapsChk;

private:
    SpellOptions m_options;
};

} // namespace spell
