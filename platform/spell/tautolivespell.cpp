/*
 * Underlines spelling problems in a text editor while the user types, corrects words as they are
 * finished and offers spelling commands in the context menu. Event filters on the editor and its
 * viewport drive it: first focus attaches the highlighter to the document, a word-ending key
 * corrects the word before the cursor, and a context menu request over a problem opens the
 * spelling menu. Qt then calls highlightBlock for changed paragraphs, and the shared checker
 * judges their text. Problems come from the checker as offsets within a paragraph and are turned
 * into document positions for edits and ignored places. Commands that change what the checker
 * accepts must be followed by Recheck, or old underlines stay.
 */
#include "tautolivespell.h"

#include "desktop.h"
#include "tspellconfigdialog.h"
#include "tspelldialog.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QTextBlock>
#include <QTextEdit>

namespace spell {

namespace {

// Combining marks count as part of a word, so an accent stored as its own character does not split
// it.
bool isWordChar(QChar c) { return c.isLetterOrNumber() || c.isMark(); }

QTextCharFormat problemFormat()
{
    QTextCharFormat f;
    f.setUnderlineStyle(QTextCharFormat::WaveUnderline);
    f.setUnderlineColor(Qt::red);
    return f;
}

} // namespace

TAutoLiveSpell::TAutoLiveSpell(QTextEdit *editor, std::shared_ptr<TSpellChecker> checker)
    : QSyntaxHighlighter(static_cast<QObject *>(nullptr)), m_editor(editor), m_checker(std::move(checker))
{
    // Not through the constructor: given an editor, it would attach to the document at once.
    setParent(editor);
    // Key and focus events arrive at the editor, while mouse context menu requests arrive at its
    // viewport, so both are watched.
    editor->installEventFilter(this);
    editor->viewport()->installEventFilter(this);
    // An editor that already has the focus would send no FocusIn to start the checking.
    if (editor->hasFocus())
        Start();
}

TAutoLiveSpell::~TAutoLiveSpell() = default;

void TAutoLiveSpell::Start()
{
    // Later focus changes come here too; the flag keeps them from checking the whole document
    // again.
    if (m_started || !m_editor)
        return;
    m_started = true;
    // Attaching the document checks it; do it now rather than on the next turn of the loop.
    setDocument(m_editor->document());
    rehighlight();
}

void TAutoLiveSpell::Recheck()
{
    if (m_started)
        rehighlight();
}

bool TAutoLiveSpell::Marking() const
{
    return m_started && m_editor && !m_editor->isReadOnly() && m_checker->Options().showErrorsAsYouType;
}

// The stored cursors move with edits elsewhere in the document, so an ignored place stays with its
// word. Comparing the text as well ends the exemption once the word itself is changed.
bool TAutoLiveSpell::IgnoredOnce(int position, int length, const QString &word) const
{
    for (const auto &[cursor, ignored] : m_ignoredOnce)
        if (cursor.selectionStart() == position && cursor.selectionEnd() == position + length && ignored == word)
            return true;
    return false;
}

void TAutoLiveSpell::highlightBlock(const QString &text)
{
    ++m_blocksChecked;
    // Qt drops a block's earlier highlighting before this call, so returning without setting a
    // format removes the underlines. That is how switching the option off takes effect on a
    // Recheck.
    if (!Marking())
        return;
    const int base = currentBlock().position();
    const QTextCharFormat format = problemFormat();
    for (const WordProblem &p : m_checker->CheckText(text))
        if (!IgnoredOnce(base + p.start, p.length, text.mid(p.start, p.length)))
            setFormat(p.start, p.length, format);
}

// Collects the problems whose first character lies in the range from fromPosition up to, but not
// including, toPosition. With a range starting at 10, a word at 8 to 12 is left out. The text is
// checked afresh, whether or not marking is switched on.
QList<TAutoLiveSpell::Hit> TAutoLiveSpell::Problems(int fromPosition, int toPosition)
{
    QList<Hit> out;
    if (!m_editor)
        return out;
    QTextDocument *doc = m_editor->document();
    for (QTextBlock b = doc->findBlock(fromPosition); b.isValid() && b.position() < toPosition; b = b.next()) {
        const QString text = b.text();
        for (const WordProblem &p : m_checker->CheckText(text)) {
            const int pos = b.position() + p.start;
            if (pos < fromPosition || pos >= toPosition)
                continue;
            const QString word = text.mid(p.start, p.length);
            if (!IgnoredOnce(pos, p.length, word))
                out.append({p.problem, pos, p.length, word});
        }
    }
    return out;
}

TAutoLiveSpell::Hit TAutoLiveSpell::ProblemAt(int documentPosition)
{
    if (!m_editor)
        return {};
    const QTextBlock b = m_editor->document()->findBlock(documentPosition);
    if (!b.isValid())
        return {};
    const QString text = b.text();
    const int inBlock = documentPosition - b.position();
    for (const WordProblem &p : m_checker->CheckText(text)) {
        // The end counts as inside, so a cursor just behind a word still finds it: for "teh" at
        // offset 0 with length 3, offsets 0 to 3 all match.
        if (inBlock < p.start || inBlock > p.start + p.length)
            continue;
        const int pos = b.position() + p.start;
        const QString word = text.mid(p.start, p.length);
        if (IgnoredOnce(pos, p.length, word))
            return {};
        return {p.problem, pos, p.length, word};
    }
    return {};
}

// Inserting over a selection replaces it; an empty text just deletes it. Positions behind the
// place shift by the difference in length, so callers must not reuse older ones after this.
void TAutoLiveSpell::Replace(int position, int length, const QString &text)
{
    QTextCursor c(m_editor->document());
    c.setPosition(position);
    c.setPosition(position + length, QTextCursor::KeepAnchor);
    c.insertText(text);
}

// Replaces each exact, case-sensitive match, working from the end of the document to its start so
// that positions still to be visited stay valid. Changing "alot alot" to "a lot" edits offset 5
// first, then 0; the other way round, the second word would already have moved to 6. The edit
// block makes it all one undo step.
void TAutoLiveSpell::ChangeAll(const QString &word, const QString &replacement)
{
    QTextDocument *doc = m_editor->document();
    QTextCursor edit(doc);
    edit.beginEditBlock();
    for (QTextBlock b = doc->lastBlock(); b.isValid(); b = b.previous()) {
        const QString text = b.text();
        const QList<WordSpan> words = m_checker->Words(text);
        for (auto it = words.crbegin(); it != words.crend(); ++it) {
            if (text.mid(it->start, it->length) != word)
                continue;
            edit.setPosition(b.position() + it->start);
            edit.setPosition(b.position() + it->start + it->length, QTextCursor::KeepAnchor);
            edit.insertText(replacement);
        }
    }
    edit.endEditBlock();
}

void TAutoLiveSpell::IgnoreOnce(int position, int length)
{
    QTextCursor c(m_editor->document());
    c.setPosition(position);
    c.setPosition(position + length, QTextCursor::KeepAnchor);
    // The cursor is kept with its selection, not as plain numbers, so that IgnoredOnce can find
    // the place after later edits.
    m_ignoredOnce.append({c, c.selectedText()});
    rehighlightBlock(c.block());
}

void TAutoLiveSpell::IgnoreAll(const QString &word)
{
    m_checker->IgnoreAll(word);
    Recheck();
}

void TAutoLiveSpell::ReportSaveFailure(bool saved)
{
    // Both names go in through a single arg call, so a "%2" inside the first is not taken for a
    // placeholder.
    if (!saved)
        ui::messageDlg(QStringLiteral("The word list %1 could not be saved in %2; the change lasts until the program ends.")
                           .arg(m_checker->Config().addToDictionary, m_checker->UserFolder()),
                       ui::Icon::Warning);
}

void TAutoLiveSpell::AddWord(const QString &word)
{
    ReportSaveFailure(m_checker->AddWord(word));
    Recheck();
}

// Replaces only the occurrence at the given position; others of the same word already in the text
// stay as they are.
void TAutoLiveSpell::AddAutoCorrect(const QString &word, const QString &replacement, int position, int length)
{
    ReportSaveFailure(m_checker->AddAutoCorrect(word, replacement));
    Replace(position, length, replacement);
}

void TAutoLiveSpell::DeleteRepeated(int position, int length)
{
    // The word goes with the blanks before it, so "the the end" becomes "the end".
    const QTextBlock b = m_editor->document()->findBlock(position);
    const QString text = b.text();
    int start = position - b.position();
    // Stops at the start of the paragraph, so paragraphs are never joined. In "the the end" the
    // second word is at 4 with length 3: start goes back to 3 and 4 characters, " the", are
    // removed.
    while (start > 0 && text.at(start - 1).isSpace())
        --start;
    Replace(b.position() + start, position + length - b.position() - start, QString());
}

void TAutoLiveSpell::ShowSpellingDialog(int fromPosition)
{
    TSpellDialog dialog(this, m_editor);
    if (dialog.Begin(fromPosition))
        dialog.exec();
}

// Answers whether the user accepted the dialog, not whether the options were saved; they apply to
// this run either way.
bool TAutoLiveSpell::ShowConfigDialog(QWidget *parent)
{
    TSpellConfigDialog dialog(m_checker->Config(), parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    if (!m_checker->SetOptions(dialog.Options()))
        ui::messageDlg(QStringLiteral("The spelling options could not be saved in %1; they last until the program ends.")
                           .arg(ConfigFilePath(m_checker->UserFolder())),
                       ui::Icon::Warning);
    Recheck();
    return true;
}

// Gives null when there is nothing to offer at the position; otherwise the caller must delete the
// menu or leave that to the parent. The actions hold the position and length found now, so the
// text must not change before one is chosen.
QMenu *TAutoLiveSpell::CreateSpellMenu(int documentPosition, QWidget *parent)
{
    if (!Marking())
        return nullptr;
    const Hit hit = ProblemAt(documentPosition);
    if (hit.problem == Problem::None)
        return nullptr;
    auto *menu = new QMenu(parent);
    const int pos = hit.position, len = hit.length;
    const QString word = hit.word;

    if (hit.problem == Problem::Repeated) {
        menu->addAction(QStringLiteral("Delete Repeated Word"), this, [this, pos, len] { DeleteRepeated(pos, len); });
        menu->addAction(QStringLiteral("Ignore"), this, [this, pos, len] { IgnoreOnce(pos, len); });
        menu->addSeparator();
        menu->addAction(QStringLiteral("Spelling..."), this, [this, pos] { ShowSpellingDialog(pos); });
        return menu;
    }

    const QStringList suggestions = m_checker->Suggest(word);
    QFont bold = menu->font();
    bold.setBold(true);
    for (const QString &s : suggestions) {
        QAction *a = menu->addAction(s, this, [this, pos, len, s] { Replace(pos, len, s); });
        a->setFont(bold);
    }
    if (suggestions.isEmpty())
        menu->addAction(QStringLiteral("(no suggestions)"))->setEnabled(false);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Spelling..."), this, [this, pos] { ShowSpellingDialog(pos); });
    QMenu *auto_ = menu->addMenu(QStringLiteral("AutoCorrect"));
    QMenu *all = menu->addMenu(QStringLiteral("Change All"));
    for (const QString &s : suggestions) {
        auto_->addAction(s, this, [this, word, s, pos, len] { AddAutoCorrect(word, s, pos, len); });
        all->addAction(s, this, [this, word, s] { ChangeAll(word, s); });
    }
    auto_->setEnabled(!suggestions.isEmpty());
    all->setEnabled(!suggestions.isEmpty());
    // Add and Ignore All concern the word wherever it occurs, Ignore just this one place.
    menu->addAction(QStringLiteral("Add"), this, [this, word] { AddWord(word); });
    menu->addAction(QStringLiteral("Ignore All"), this, [this, word] { IgnoreAll(word); });
    menu->addAction(QStringLiteral("Ignore"), this, [this, pos, len] { IgnoreOnce(pos, len); });
    return menu;
}

void TAutoLiveSpell::ShowContextMenu(int position, const QPoint &globalPos)
{
    QMenu *menu = CreateSpellMenu(position, m_editor);
    if (!menu)
        return;
    // The editor's own commands follow the spelling ones.
    QMenu *standard = m_editor->createStandardContextMenu();
    menu->addSeparator();
    // Adding an action to a second menu does not transfer its ownership, so the standard menu has
    // to live until exec returns.
    for (QAction *a : standard->actions())
        menu->addAction(a);
    menu->exec(globalPos);
    delete standard;
    delete menu;
}

void TAutoLiveSpell::CorrectWordBeforeCursor()
{
    const SpellOptions &o = m_checker->Options();
    if (!o.correctAsYouType && !o.correctTwoInitialCaps)
        return;
    const QTextCursor cursor = m_editor->textCursor();
    // The key about to be typed will replace the selection, so there is no finished word to
    // correct.
    if (cursor.hasSelection())
        return;
    const QString text = cursor.block().text();
    const int end = cursor.positionInBlock();
    int start = end;
    // An apostrophe belongs to the word only when a word character stands before it. "don't" is
    // taken whole, while in "say 'teh" the walk stops at offset 5 and gives "teh" without the
    // quote.
    while (start > 0 && (isWordChar(text.at(start - 1))
                         || ((text.at(start - 1) == u'\'' || text.at(start - 1) == u'\u2019') && start > 1
                             && isWordChar(text.at(start - 2)))))
        --start;
    if (start == end)
        return;
    const QString word = text.mid(start, end - start);
    QString fixed = o.correctAsYouType ? m_checker->AutoCorrection(word) : QString();
    // An auto-correct entry takes precedence; the two-capitals rule is tried only when none was
    // found.
    if (fixed.isEmpty() && o.correctTwoInitialCaps)
        fixed = TSpellChecker::FixTwoInitialCaps(word);
    // The editor's cursor stands at the end of the replaced word and moves along with the
    // insertion, so the typed character lands behind the corrected word.
    if (!fixed.isEmpty() && fixed != word)
        Replace(cursor.block().position() + start, end - start, fixed);
}

// Returns false for everything but a context menu it has shown itself, so the editor still handles
// its keys and focus changes.
bool TAutoLiveSpell::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_editor)
        return false;
    switch (event->type()) {
    case QEvent::FocusIn:
        if (watched == m_editor)
            Start();
        break;
    case QEvent::KeyPress: {
        if (watched != m_editor || m_editor->isReadOnly() || !m_started)
            break;
        auto *key = static_cast<QKeyEvent *>(event);
        // Return and Enter are tested by key because their text is a control character, which the
        // limit of 32 excludes. An apostrophe does not end a word, since "don" may go on to
        // "don't", and Ctrl combinations are commands rather than typing.
        const QString typed = key->text();
        // A character that ends a word: correct the word before it goes in.
        const bool ends = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter
                          || (typed.size() == 1 && !isWordChar(typed.at(0)) && typed.at(0) != u'\''
                              && typed.at(0).unicode() >= 32 && !(key->modifiers() & Qt::ControlModifier));
        if (ends)
            CorrectWordBeforeCursor();
        break;
    }
    case QEvent::ContextMenu: {
        auto *menuEvent = static_cast<QContextMenuEvent *>(event);
        int position;
        // A menu opened from the keyboard refers to the text cursor, not to the mouse.
        if (menuEvent->reason() == QContextMenuEvent::Keyboard)
            position = m_editor->textCursor().position();
        else {
            // cursorForPosition expects viewport coordinates, so a point given relative to the
            // editor is converted first.
            const QPoint p = watched == m_editor->viewport() ? menuEvent->pos()
                                                             : m_editor->viewport()->mapFrom(m_editor, menuEvent->pos());
            position = m_editor->cursorForPosition(p).position();
        }
        // Without a problem here the event goes on to the editor, which shows its usual menu.
        if (!Marking() || ProblemAt(position).problem == Problem::None)
            break;
        ShowContextMenu(position, menuEvent->globalPos());
        return true;
    }
    default:
        break;
    }
    return false;
}

} // namespace spell
