#pragma once
// Live spell checking of a QTextEdit: misspelled and repeated words underlined in red from the
// editor's first focus on, auto-correct as the user types, and a right-click menu with the
// suggestions and the commands of the spelling dialog. As a syntax highlighter it checks only
// the paragraphs that changed; the checker's word cache keeps a long paragraph cheap to recheck.

#include "spellchecker.h"

#include <QList>
#include <QPair>
#include <QPointer>
#include <QSyntaxHighlighter>
#include <QTextCursor>
#include <QTextEdit>
#include <memory>

class QMenu;

namespace spell {

class TAutoLiveSpell : public QSyntaxHighlighter {
    Q_OBJECT
public:
    TAutoLiveSpell(QTextEdit *editor, std::shared_ptr<TSpellChecker> checker);
    ~TAutoLiveSpell() override;

    TSpellChecker &Checker() const { return *m_checker; }
    QTextEdit *Editor() const { return m_editor; }

    // Marking starts with the editor's first focus; Start() starts it at once.
    bool Started() const { return m_started; }
    void Start();
    // Checks every paragraph again (after the options or the word lists changed).
    void Recheck();

    // The problem of the word at a document position; problem None when the word there is fine.
    struct Hit {
        Problem problem = Problem::None;
        int position = 0;      // document position of the word
        int length = 0;
        QString word;
    };
    Hit ProblemAt(int documentPosition);
    // The problems of the document from a position on, in order (for the spelling dialog).
    QList<Hit> Problems(int fromPosition, int toPosition);

    // The right-click menu for the word at a document position, or nullptr when the word is fine.
    // The caller owns the menu.
    QMenu *CreateSpellMenu(int documentPosition, QWidget *parent);

    // The commands of the menu and the spelling dialog.
    void Replace(int position, int length, const QString &text);
    void ChangeAll(const QString &word, const QString &replacement);
    void IgnoreOnce(int position, int length);
    void IgnoreAll(const QString &word);
    void AddWord(const QString &word);
    void AddAutoCorrect(const QString &word, const QString &replacement, int position, int length);
    void DeleteRepeated(int position, int length);
    // The modal dialogs; the spelling dialog starts at the given position.
    void ShowSpellingDialog(int fromPosition);
    bool ShowConfigDialog(QWidget *parent);

    // Paragraphs checked so far: what "only the changed paragraphs" is measured by.
    int BlocksChecked() const { return m_blocksChecked; }

protected:
    void highlightBlock(const QString &text) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool Marking() const;
    bool IgnoredOnce(int position, int length, const QString &word) const;
    void CorrectWordBeforeCursor();
    void ShowContextMenu(int position, const QPoint &globalPos);
    void ReportSaveFailure(bool saved);

    QPointer<QTextEdit> m_editor;
    std::shared_ptr<TSpellChecker> m_checker;
    bool m_started = false;
    int m_blocksChecked = 0;
    QList<QPair<QTextCursor, QString>> m_ignoredOnce;
};

} // namespace spell
