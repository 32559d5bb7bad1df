/*
 * Builds the modeless find-and-replace dialog in code and turns its buttons into two signals, Find
 * and Replace. It never touches the text being searched: whoever receives a signal calls FindText,
 * ReplaceText and MatchCase, which read the controls at that moment. Execute may be called again
 * while the dialog is up and then just brings it forward.
 */
#include "treplacedialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TReplaceDialog::TReplaceDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Replace"));
    setModal(false);
    auto *grid = new QGridLayout(this);

    auto *findLbl = new QLabel(QStringLiteral("Fi&nd what:"), this);
    FindTextEd = new QLineEdit(this);
    FindTextEd->setAccessibleName(QStringLiteral("Find what"));
    findLbl->setBuddy(FindTextEd);
    auto *replaceLbl = new QLabel(QStringLiteral("Re&place with:"), this);
    ReplaceTextEd = new QLineEdit(this);
    ReplaceTextEd->setAccessibleName(QStringLiteral("Replace with"));
    replaceLbl->setBuddy(ReplaceTextEd);
    grid->addWidget(findLbl, 0, 0);
    grid->addWidget(FindTextEd, 0, 1);
    grid->addWidget(replaceLbl, 1, 0);
    grid->addWidget(ReplaceTextEd, 1, 1);

    auto *options = new QHBoxLayout;
    auto *checks = new QVBoxLayout;
    MatchCaseChk = new QCheckBox(QStringLiteral("Match &case"), this);
    WholeWordChk = new QCheckBox(QStringLiteral("Match &whole word only"), this);
    checks->addWidget(WholeWordChk);
    checks->addWidget(MatchCaseChk);
    options->addLayout(checks);
    auto *direction = new QGroupBox(QStringLiteral("Direction"), this);
    auto *dirLayout = new QHBoxLayout(direction);
    UpRb = new QRadioButton(QStringLiteral("&Up"), direction);
    DownRb = new QRadioButton(QStringLiteral("&Down"), direction);
    DownRb->setChecked(true);
    dirLayout->addWidget(UpRb);
    dirLayout->addWidget(DownRb);
    options->addWidget(direction);
    grid->addLayout(options, 2, 0, 1, 2);

    auto *buttons = new QVBoxLayout;
    FindNextBtn = new QPushButton(QStringLiteral("&Find Next"), this);
    ReplaceBtn = new QPushButton(QStringLiteral("&Replace"), this);
    ReplaceAllBtn = new QPushButton(QStringLiteral("Replace &All"), this);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    for (QPushButton *b : {FindNextBtn, ReplaceBtn, ReplaceAllBtn, CancelBtn}) {
        // Push buttons in a QDialog are auto-default unless told otherwise, and the focused one
        // would take over Enter. With that off, Enter in either text field stays with Find Next.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    FindNextBtn->setDefault(true);
    buttons->addStretch();
    grid->addLayout(buttons, 0, 2, 3, 1);

    connect(FindNextBtn, &QPushButton::clicked, this, &TReplaceDialog::Find);
    // The flag tells the receiver whether one match or all of them are meant.
    connect(ReplaceBtn, &QPushButton::clicked, this, [this] { emit Replace(false); });
    connect(ReplaceAllBtn, &QPushButton::clicked, this, [this] { emit Replace(true); });
    // Closing hides the dialog without deleting it, so the texts and check boxes are still there
    // at the next Execute.
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::close);
}

bool TReplaceDialog::Execute()
{
    show();
    raise();
    activateWindow();
    // Focus goes to the find text on each call, also when the dialog was already open.
    FindTextEd->setFocus();
    return isVisible();
}

QString TReplaceDialog::FindText() const { return FindTextEd->text(); }
QString TReplaceDialog::ReplaceText() const { return ReplaceTextEd->text(); }
bool TReplaceDialog::MatchCase() const { return MatchCaseChk->isChecked(); }
