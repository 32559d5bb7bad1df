#pragma once
// A text editor bound to one field of a data source's current record. It shows the field's
// stored value, switches the record into editing on the first change, and shows the stored value
// again whenever the record goes back to browsing. It never writes the field.

#include "adodb.h"

#include <QPointer>
#include <QTextEdit>

class TDBRichEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit TDBRichEdit(QWidget *parent = nullptr);

    // Plain-text mode: pasted text arrives without formatting.
    bool PlainText() const { return m_plainText; }
    void SetPlainText(bool value);

    TDataSource *DataSource() const { return m_source; }
    void SetDataSource(TDataSource *source);
    QString DataField() const { return m_field; }
    void SetDataField(const QString &field);
    // The data set behind the data source, nullptr when there is none.
    TADOQuery *DataSet() const;

    // The text exactly as stored in the editor, each paragraph break as "\n". toPlainText() would
    // turn no-break spaces into blanks and some noncharacters into line breaks.
    QString RawText() const;
    // Replaces the whole text as one step the user can undo.
    void ReplaceText(const QString &text);
    // Selection in the manner of the text tools: start and length, in UTF-16 units.
    int SelStart() const;
    int SelLength() const;
    void Select(int start, int length);

signals:
    void MouseDown(QMouseEvent *event);
    void MouseUp(QMouseEvent *event);
    void KeyUp(QKeyEvent *event);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    void LoadField();
    void ContentsChange(int position, int removed, int added);

    QPointer<TDataSource> m_source;
    QString m_field;
    bool m_plainText = false;
    bool m_loading = false;
    QMetaObject::Connection m_c1, m_c2, m_c3;
};
