/*
 * Steps a user through the spelling problems of a QTextEdit, one at a time. Begin sets the walk's
 * start, and FindNext asks the TAutoLiveSpell for the problems from m_next on and hands the first
 * to Show, which selects the word and fills the controls. The command handlers act on m_current
 * through the TAutoLiveSpell, move m_next to where the search goes on and call FindNext again.
 * Positions are document positions, so a handler that edits text must correct m_next, and after
 * the wrap m_origin too, before the next search.
 */
#include "tspelldialog.h"

#include "desktop.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QVBoxLayout>

namespace spell {

namespace {
constexpr int kContextChars = 60; // shown on each side of the word
}

TSpellDialog::TSpellDialog(TAutoLiveSpell *live, QTextEdit *editor, QWidget *parent)
    : QDialog(parent ? parent : editor), m_live(live), m_editor(editor)
{
    setWindowTitle(QStringLiteral("Spelling"));
    auto *grid = new QGridLayout(this);

    ProblemLbl = new QLabel(QStringLiteral("Not in Dictionary:"), this);
    ContextLbl = new QLabel(this);
    ContextLbl->setTextFormat(Qt::RichText);
    ContextLbl->setWordWrap(true);
    ContextLbl->setMinimumWidth(360);
    ContextLbl->setFrameShape(QFrame::StyledPanel);
    ContextLbl->setAccessibleName(QStringLiteral("Word in its sentence"));
    auto *changeLbl = new QLabel(QStringLiteral("C&hange To:"), this);
    ChangeToEd = new QLineEdit(this);
    ChangeToEd->setAccessibleName(QStringLiteral("Change To"));
    changeLbl->setBuddy(ChangeToEd);
    auto *suggestLbl = new QLabel(QStringLiteral("Suggestio&ns:"), this);
    SuggestionsLst = new QListWidget(this);
    SuggestionsLst->setAccessibleName(QStringLiteral("Suggestions"));
    suggestLbl->setBuddy(SuggestionsLst);

    grid->addWidget(ProblemLbl, 0, 0, 1, 2);
    grid->addWidget(ContextLbl, 1, 0, 1, 2);
    grid->addWidget(changeLbl, 2, 0);
    grid->addWidget(ChangeToEd, 2, 1);
    grid->addWidget(suggestLbl, 3, 0, Qt::AlignTop);
    grid->addWidget(SuggestionsLst, 3, 1);

    auto *buttons = new QVBoxLayout;
    auto button = [&](const QString &text, void (TSpellDialog::*handler)()) {
        auto *b = new QPushButton(text, this);
        // Without this a focused button would take over as the default, and Enter would no longer
        // reach ChangeBtn, which is made the default below.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, handler);
        buttons->addWidget(b);
        return b;
    };
    IgnoreBtn = button(QStringLiteral("&Ignore"), &TSpellDialog::IgnoreBtnClick);
    IgnoreAllBtn = button(QStringLiteral("I&gnore All"), &TSpellDialog::IgnoreAllBtnClick);
    AddBtn = button(QStringLiteral("&Add"), &TSpellDialog::AddBtnClick);
    ChangeBtn = button(QStringLiteral("&Change"), &TSpellDialog::ChangeBtnClick);
    ChangeAllBtn = button(QStringLiteral("Change A&ll"), &TSpellDialog::ChangeAllBtnClick);
    AutoCorrectBtn = button(QStringLiteral("Auto&Correct"), &TSpellDialog::AutoCorrectBtnClick);
    OptionsBtn = button(QStringLiteral("&Options..."), &TSpellDialog::OptionsBtnClick);
    buttons->addStretch();
    CloseBtn = new QPushButton(QStringLiteral("Close"), this);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(CloseBtn);
    grid->addLayout(buttons, 0, 2, 4, 1);
    ChangeBtn->setDefault(true);

    // Show relies on this connection: selecting a row there is what fills ChangeToEd.
    connect(SuggestionsLst, &QListWidget::currentTextChanged, ChangeToEd, &QLineEdit::setText);
    connect(SuggestionsLst, &QListWidget::itemDoubleClicked, this, &TSpellDialog::ChangeBtnClick);
}

bool TSpellDialog::Begin(int fromPosition)
{
    QTextDocument *doc = m_editor->document();
    // Start at the beginning of the word the position lies in.
    const QTextBlock b = doc->findBlock(fromPosition);
    // Both ends of a word count as inside it. In a paragraph at 100 with a word at offset 5 of
    // length 4, positions 105 to 109 all start the walk at 105. A position between words is kept
    // as it is.
    int start = fromPosition;
    for (const WordSpan &w : m_live->Checker().Words(b.text()))
        if (fromPosition - b.position() >= w.start && fromPosition - b.position() <= w.start + w.length)
            start = b.position() + w.start;
    m_origin = start;
    m_next = start;
    m_wrapped = false;
    FindNext();
    return m_current.problem != Problem::None;
}

void TSpellDialog::FindNext()
{
    // Two passes at most: from m_next to the end, then from 0 to m_origin. With an origin of 40 in
    // a document of 100 these are 40 to 100 and 0 to 40. The problems are asked for anew on each
    // call, because the last command may have moved or settled some of them.
    const int docEnd = m_editor->document()->characterCount();
    for (;;) {
        const auto problems = m_live->Problems(m_next, m_wrapped ? m_origin : docEnd);
        if (!problems.isEmpty()) {
            Show(problems.first());
            return;
        }
        // An origin of 0 means the first pass has already covered the whole document, so there is
        // nothing to wrap to.
        if (m_wrapped || m_origin == 0)
            break;
        m_wrapped = true;
        m_next = 0;
    }
    // Clearing the problem makes the command handlers return at once and Begin return false.
    m_current = {};
    QString done = QStringLiteral("The spelling check is complete.");
    // Without the main dictionary only the custom words were checked: the user is told why.
    if (const TSpellChecker &checker = m_live->Checker(); !checker.HasMainDictionary() && !checker.LoadError().isEmpty())
        done += QStringLiteral("\n\nOnly the custom dictionaries were used: %1").arg(checker.LoadError());
    ui::messageDlg(done, ui::Icon::Information);
    // Begin may get here before the dialog is shown. Then there is nothing to close, and its
    // return value tells the caller.
    if (isVisible())
        accept();
}

void TSpellDialog::Show(const TAutoLiveSpell::Hit &hit)
{
    m_current = hit;
    QTextCursor c(m_editor->document());
    c.setPosition(hit.position);
    c.setPosition(hit.position + hit.length, QTextCursor::KeepAnchor);
    m_editor->setTextCursor(c);

    const QTextBlock b = m_editor->document()->findBlock(hit.position);
    const QString text = b.text();
    const int at = hit.position - b.position();
    // The context is cut at the paragraph's ends. For a word of 5 characters at 100 in a paragraph
    // of 120, from is 40 and to is 120, which leaves 60 characters before the word and 15 after
    // it.
    const int from = std::max(0, at - kContextChars), to = std::min(int(text.size()), at + hit.length + kContextChars);
    // The label renders rich text, so each piece of the document is escaped; a "<" in the text
    // would otherwise be read as markup.
    ContextLbl->setText(text.mid(from, at - from).toHtmlEscaped()
                        + QStringLiteral("<b><span style=\"color:#ff0000\">") + hit.word.toHtmlEscaped()
                        + QStringLiteral("</span></b>")
                        + text.mid(at + hit.length, to - at - hit.length).toHtmlEscaped());

    const bool repeated = hit.problem == Problem::Repeated;
    ProblemLbl->setText(repeated ? QStringLiteral("Repeated Word:") : QStringLiteral("Not in Dictionary:"));
    ChangeBtn->setText(repeated ? QStringLiteral("&Delete") : QStringLiteral("&Change"));
    // These commands work on a word's spelling, which is not what is wrong with a repeated word.
    // For Add and Ignore All the disabled button is what holds them back, as their handlers test
    // only for None.
    ChangeAllBtn->setEnabled(!repeated);
    AutoCorrectBtn->setEnabled(!repeated);
    AddBtn->setEnabled(!repeated);
    IgnoreAllBtn->setEnabled(!repeated);
    SuggestionsLst->clear();
    if (repeated) {
        ChangeToEd->clear();
        return;
    }
    const QStringList suggestions = m_live->Checker().Suggest(hit.word);
    SuggestionsLst->addItems(suggestions);
    if (suggestions.isEmpty()) {
        SuggestionsLst->addItem(QStringLiteral("(no suggestions)"));
        // Disabled so that the placeholder cannot be picked and copied into ChangeToEd as a
        // replacement.
        SuggestionsLst->setEnabled(false);
        ChangeToEd->setText(hit.word);
    } else {
        SuggestionsLst->setEnabled(true);
        // Also puts the first suggestion into ChangeToEd, through the signal connected in the
        // constructor.
        SuggestionsLst->setCurrentRow(0);
    }
}

// Only a wrapped walk uses m_origin as its end, so only then must it follow edits made before it.
// With an origin of 40, a change at 10 that adds one character moves the end to 41; otherwise the
// walk would stop one character short.
void TSpellDialog::Moved(int position, int delta)
{
    if (m_wrapped && position < m_origin)
        m_origin += delta;
}

void TSpellDialog::IgnoreBtnClick()
{
    if (m_current.problem == Problem::None)
        return;
    m_live->IgnoreOnce(m_current.position, m_current.length);
    // The text stays as it is here, so the end of the word is still a valid place to go on from.
    m_next = m_current.position + m_current.length;
    FindNext();
}

void TSpellDialog::IgnoreAllBtnClick()
{
    if (m_current.problem == Problem::None)
        return;
    m_live->IgnoreAll(m_current.word);
    m_next = m_current.position + m_current.length;
    FindNext();
}

void TSpellDialog::AddBtnClick()
{
    if (m_current.problem == Problem::None)
        return;
    m_live->AddWord(m_current.word);
    m_next = m_current.position + m_current.length;
    FindNext();
}

void TSpellDialog::ChangeBtnClick()
{
    if (m_current.problem == Problem::None)
        return;
    // The shift is measured on the document instead of computed from the text lengths, so it also
    // holds for DeleteRepeated, which is given no replacement text.
    const int before = m_editor->document()->characterCount();
    if (m_current.problem == Problem::Repeated)
        m_live->DeleteRepeated(m_current.position, m_current.length);
    else
        m_live->Replace(m_current.position, m_current.length, ChangeToEd->text());
    const int delta = m_editor->document()->characterCount() - before;
    // Goes on just behind the new text, which is therefore not checked again in this step. A word
    // of 3 characters at 10 replaced by one of 5 gives a delta of 2 and a next position of 15.
    m_next = std::max(0, m_current.position + m_current.length + delta);
    Moved(m_current.position, delta);
    FindNext();
}

void TSpellDialog::ChangeAllBtnClick()
{
    if (m_current.problem != Problem::Misspelled)
        return;
    // A cursor follows the edits before it, so the walk goes on where it was.
    QTextCursor next(m_editor->document()), origin(m_editor->document());
    next.setPosition(m_current.position);
    // The character count includes the final paragraph separator, so the last position a cursor
    // can take is one less; setPosition refuses anything beyond it.
    origin.setPosition(std::min(m_origin, m_editor->document()->characterCount() - 1));
    m_live->ChangeAll(m_current.word, ChangeToEd->text());
    m_next = next.position();
    if (m_wrapped)
        m_origin = origin.position();
    FindNext();
}

void TSpellDialog::AutoCorrectBtnClick()
{
    // A blank replacement is turned down before it can become an auto-correct entry.
    if (m_current.problem != Problem::Misspelled || ChangeToEd->text().trimmed().isEmpty())
        return;
    const int before = m_editor->document()->characterCount();
    m_live->AddAutoCorrect(m_current.word, ChangeToEd->text(), m_current.position, m_current.length);
    const int delta = m_editor->document()->characterCount() - before;
    m_next = m_current.position + m_current.length + delta;
    Moved(m_current.position, delta);
    FindNext();
}

void TSpellDialog::OptionsBtnClick()
{
    // A false result leaves the walk and the word shown untouched.
    if (!m_live->ShowConfigDialog(this))
        return;
    // The options may have changed what counts as a problem: look again from the word shown.
    m_next = m_current.position;
    FindNext();
}

} // namespace spell
