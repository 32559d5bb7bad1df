#pragma once
// The description viewer: a modal window showing the description of the product list's current
// record, with clipboard commands, the text tools, find and replace, a ruler for the paragraph
// indents and live spell checking. Whatever the user does here, the record's edit is cancelled
// when the window closes: nothing reaches the product list or the workbook.

#include "tdbrichedit.h"
#include "truler.h"
#include "treplacedialog.h"

#include <QDialog>
#include <QRect>
#include <functional>

class QAction;
class QFrame;
class QPushButton;
class QToolBar;
class QToolButton;
namespace spell { class TAutoLiveSpell; }
namespace texttools { struct TextResult; }

class TRichTextDBEd : public QDialog {
    Q_OBJECT
public:
    // editorIsActive: the main window's flag, true while this window is shown (may be null).
    explicit TRichTextDBEd(QWidget *owner, bool *editorIsActive = nullptr);
    ~TRichTextDBEd() override;

    // Where the spell checker finds its dictionaries and keeps Spell.cfg: "Dictionaries" beside
    // the program unless set (tests point it elsewhere). Empty: back to that default.
    static void SetDictionariesFolder(const QString &folder);
    static QString DictionariesFolder();
    // Where Spell.cfg and the user's added words go: the dictionaries folder, or "Dictionaries" in
    // the user's data folder when the program's folder is read-only (made when missing).
    static QString UserDictionariesFolder();

    // The desktop's plain-text editor: Notepad on Windows, else the first one installed.
    static QString PlainTextEditorProgram();

    QToolBar *ToolBar1;
    TRuler *Ruler;
    TDBRichEdit *Editor;
    QFrame *EditorBtmPnl;
    QPushButton *CancelBtn;
    QPushButton *OKBtn;
    TReplaceDialog *ReplaceDialog1;
    spell::TAutoLiveSpell *AddictAutoLiveSpell1;

    // The toolbar's commands, left to right.
    QAction *FileExit1, *EditUndo1, *EditCut1, *EditCopy1, *EditPaste1, *EditClear, *SpellSetupAct,
        *NotepadAction1, *DashIndentAct, *DashUnIndentAct, *IndentAct, *UnIndentAct, *BarsToLinesAct,
        *CommasToLinesAct, *DashesToLinesAct, *RemoveBlankLinesAct, *TrimLinesAct, *ProperCaseAct,
        *ReplaceTextAct, *RulerAct, *ExpandWindowAct;
    QToolButton *Button(QAction *action) const;

    int UserSS = 0;
    int UserSL = 0;
    QRect MsRect;
    bool FUpdating = false;
    int FDragOfs = 0;
    bool FDragging = false;
    int FirstL = 0, LastL = 0, CSstart = 0, CSend = 0;
    bool SelectionUsed = false;

    // Paragraph indents in points, as the ruler works with them.
    struct Indents {
        int first = 0;   // first-line indent
        int left = 0;    // indent of the other lines, from the first-line indent
        int right = 0;
    };
    Indents ParagraphIndents() const;          // of the paragraph at the caret
    void SetParagraphIndents(const Indents &indents); // of the selected paragraphs; display only

    bool CheckEditState();
    void SelectionChange();

    void FormCreate();
    void OKBtnClick();
    void CancelBtnClick();
    void EditorMouseDown();
    void EditorMouseUp();
    void EditorKeyUp();
    void RichEditChange();
    void RulerItemMouseDown(TRulerMarker *marker, int x);
    void RulerItemMouseMove(TRulerMarker *marker, int x);
    void FirstIndMouseUp();
    void LeftIndMouseUp();
    void RightIndMouseUp();
    void RulerResize();
    void ReplaceDialog1Find();
    void ReplaceDialog1Replace(bool all);

    void FileExit();
    void EditUndo();
    void EditCut();
    void EditCopy();
    void EditPaste();
    void EditClearExecute();
    void ToolButton3Click();
    void NotepadAction1Execute();
    void DashIndentActExecute();
    void DashUnIndentActExecute();
    void IndentActExecute();
    void UnIndentActExecute();
    void ToolButton10Click();
    void ToolButton11Click();
    void ToolButton18Click();
    void ToolButton12Click();
    void ToolButton2Click();
    void ToolButton17Click();
    void ToolButton16Click();
    void RulerActExecute();
    void ExpandWindowClick(bool down);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void done(int result) override;

private:
    void BuildToolBar();
    void UpdateClipboardCommands();
    void CancelEdit();
    bool StartEditing();
    void PutResult(const texttools::TextResult &result);
    void RunLineTool(texttools::TextResult (*tool)(const QString &, int, int));
    void RunTextTool(const std::function<QString(const QString &)> &tool);

    bool *m_editorIsActive;
};
