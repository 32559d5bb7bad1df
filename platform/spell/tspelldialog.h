#pragma once
// The spelling dialog: walks through the problems of the editor's text from a position to the
// end and then from the start back to it, showing each word in bold red in its sentence, with
// the suggestions and the commands Ignore, Ignore All, Add, Change, Change All and AutoCorrect.

#include "tautolivespell.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTextEdit;

namespace spell {

class TSpellDialog : public QDialog {
    Q_OBJECT
public:
    TSpellDialog(TAutoLiveSpell *live, QTextEdit *editor, QWidget *parent = nullptr);

    // Finds the first problem from the position; false (after telling the user the check is
    // complete) when there is none.
    bool Begin(int fromPosition);

    // The problem shown, if any.
    TAutoLiveSpell::Hit Current() const { return m_current; }

    void IgnoreBtnClick();
    void IgnoreAllBtnClick();
    void AddBtnClick();
    void ChangeBtnClick();
    void ChangeAllBtnClick();
    void AutoCorrectBtnClick();
    void OptionsBtnClick();

    QLabel *ProblemLbl;      // "Not in Dictionary:" or "Repeated Word:"
    QLabel *ContextLbl;      // the sentence with the word in bold red
    QLineEdit *ChangeToEd;
    QListWidget *SuggestionsLst;
    QPushButton *IgnoreBtn, *IgnoreAllBtn, *AddBtn, *ChangeBtn, *ChangeAllBtn, *AutoCorrectBtn,
        *OptionsBtn, *CloseBtn;

private:
    // Shows the next problem at or after m_next; closes the dialog when the walk is over.
    void FindNext();
    void Show(const TAutoLiveSpell::Hit &hit);
    // Text was replaced at a position: positions after it move.
    void Moved(int position, int delta);

    TAutoLiveSpell *m_live;
    QTextEdit *m_editor;
    TAutoLiveSpell::Hit m_current;
    int m_next = 0;       // where the search goes on
    int m_origin = 0;     // where the walk began
    bool m_wrapped = false;
};

} // namespace spell
