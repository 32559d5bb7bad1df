/*
 * Keeps an editor in step with one field of the current record, in one direction: from the record
 * to the editor. Signals of the data source lead to LoadField, which replaces the text, while
 * changes made in the editor lead to ContentsChange, which puts the record into editing. The
 * m_loading flag keeps the two paths apart.
 */
#include "tdbrichedit.h"

#include <QTextCursor>
#include <QTextDocument>

TDBRichEdit::TDBRichEdit(QWidget *parent)
    : QTextEdit(parent)
{
    connect(document(), &QTextDocument::contentsChange, this, &TDBRichEdit::ContentsChange);
}

void TDBRichEdit::SetPlainText(bool value)
{
    m_plainText = value;
    setAcceptRichText(!value);
}

TADOQuery *TDBRichEdit::DataSet() const
{
    // m_source is a QPointer and turns null when the data source is destroyed, so this stays valid
    // afterwards.
    return m_source ? m_source->DataSet() : nullptr;
}

void TDBRichEdit::SetDataSource(TDataSource *source)
{
    if (source == m_source)
        return;
    // Drops just the three connections to the old source; on the first call they are empty and
    // disconnecting does nothing.
    disconnect(m_c1);
    disconnect(m_c2);
    disconnect(m_c3);
    m_source = source;
    if (source) {
        m_c1 = connect(source, &TDataSource::dataChanged, this, &TDBRichEdit::LoadField);
        m_c2 = connect(source, &TDataSource::currentRowChanged, this, &TDBRichEdit::LoadField);
        // Back to browsing means the edit was cancelled: show the stored value again.
        m_c3 = connect(source, &TDataSource::stateChanged, this, [this] {
            if (m_source && m_source->State() == dsBrowse)
                LoadField();
        });
    }
    // Also runs for a null source, which empties the editor.
    LoadField();
}

void TDBRichEdit::SetDataField(const QString &field)
{
    m_field = field;
    LoadField();
}

void TDBRichEdit::LoadField()
{
    QString value;
    // A missing data set, an empty field name, a closed or empty set and an unknown field all lead
    // to an empty text.
    if (TADOQuery *q = DataSet(); q && !m_field.isEmpty() && q->Active() && q->RecordCount() > 0)
        if (const TField f = q->FindField(m_field); f.IsValid())
            value = f.AsString();
    // setPlainText reports its change before it returns. Without the flag, merely moving to
    // another record would start an edit.
    m_loading = true;
    setPlainText(value);
    m_loading = false;
}

void TDBRichEdit::ContentsChange(int, int removed, int added)
{
    if (m_loading || (removed == 0 && added == 0))
        return;
    // As any data-aware editor: the first change puts the record into editing. A record that
    // cannot be edited only means the change stays in the editor, where it stays anyway.
    TADOQuery *q = DataSet();
    // Only a browsing record is switched; during an edit further keystrokes need nothing.
    if (q && q->State() == dsBrowse) {
        try {
            q->Edit();
        } catch (const KindError &) {
        }
    }
}

QString TDBRichEdit::RawText() const
{
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

void TDBRichEdit::ReplaceText(const QString &text)
{
    // An equal text adds no undo step and does not put the record into editing.
    if (text == RawText())
        return;
    QTextCursor c(document());
    c.select(QTextCursor::Document);
    // Inserting over the selection removes and inserts as one undo step, which setPlainText would
    // not allow since it clears the undo history.
    c.insertText(text);
}

int TDBRichEdit::SelStart() const
{
    return textCursor().selectionStart();
}

int TDBRichEdit::SelLength() const
{
    const QTextCursor c = textCursor();
    return c.selectionEnd() - c.selectionStart();
}

void TDBRichEdit::Select(int start, int length)
{
    QTextCursor c(document());
    // characterCount includes the final paragraph mark, so "abc" counts 4 and the last valid
    // position is 3. Select(1, 10) then selects from 1 to 3.
    const int last = document()->characterCount() - 1;
    c.setPosition(std::clamp(start, 0, last));
    c.setPosition(std::clamp(start + length, 0, last), QTextCursor::KeepAnchor);
    setTextCursor(c);
}

void TDBRichEdit::mousePressEvent(QMouseEvent *event)
{
    // The base class goes first, so listeners already see the new cursor and selection.
    QTextEdit::mousePressEvent(event);
    emit MouseDown(event);
}

void TDBRichEdit::mouseReleaseEvent(QMouseEvent *event)
{
    QTextEdit::mouseReleaseEvent(event);
    emit MouseUp(event);
}

void TDBRichEdit::keyReleaseEvent(QKeyEvent *event)
{
    QTextEdit::keyReleaseEvent(event);
    emit KeyUp(event);
}
