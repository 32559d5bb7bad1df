#pragma once
// The modeless find-and-replace dialog: find text, replace text, Match case, Whole word, a
// direction, and Find Next, Replace, Replace All and Cancel. It only collects the user's request;
// the window does the finding and replacing.

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TReplaceDialog : public QDialog {
    Q_OBJECT
public:
    explicit TReplaceDialog(QWidget *parent = nullptr);

    // Shows the dialog beside its window without blocking it; true when it is up.
    bool Execute();

    QString FindText() const;
    QString ReplaceText() const;
    bool MatchCase() const;

    QLineEdit *FindTextEd;
    QLineEdit *ReplaceTextEd;
    QCheckBox *MatchCaseChk;
    QCheckBox *WholeWordChk;
    QRadioButton *UpRb;
    QRadioButton *DownRb;
    QPushButton *FindNextBtn;
    QPushButton *ReplaceBtn;
    QPushButton *ReplaceAllBtn;
    QPushButton *CancelBtn;

signals:
    void Find();
    void Replace(bool all);
};
