#pragma once
// The quick-find box: a line edit that tidies what is typed (runs of bars become one bar, a
// leading bar goes, the caret stays at the end) and reports once, 100 ms after the last change,
// that the search text should be applied. What "applied" means is the owner's business; the box
// only keeps the nominated field, the mode and the search text.

#include <QLineEdit>
#include <QTimer>

enum TVolgaFindMode { vfmAnyPos, vfmFirstPos };

class TVolgaFindEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TVolgaFindEdit(QWidget *parent = nullptr);

    QString DataField() const { return m_dataField; }
    void SetDataField(const QString &field) { m_dataField = field; }
    TVolgaFindMode FindMode() const { return m_mode; }
    void SetFindMode(TVolgaFindMode mode) { m_mode = mode; }

    // The text after tidying, as the filter sees it.
    QString SearchText() const { return m_searchText; }

    // Sets the text from outside. Counts as a change even when the box already holds it, so the
    // search text is applied again (for a newly nominated field, say).
    void SetText(const QString &text);

    // Stops a pending apply and forgets the search text (the box's text is left alone).
    void ClearSearch();

    // Shows a value over the typed text until the box next changes, gets or loses the focus, or
    // is clicked; the text itself stays as typed.
    void ShowFoundValue(const QString &value);
    QString FoundValue() const { return m_found; }

    QTimer &Timer() { return m_timer; }

    // The tidying rule: runs of "|" become one; a leading "|" is dropped with all but the
    // 200 characters after it.
    static QString Normalise(const QString &text);

signals:
    void ApplyRequested();   // the pause after the last change has passed
    void EscapePressed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void onTextChanged(const QString &text);
    void dropFoundValue();

    QString m_dataField;
    TVolgaFindMode m_mode = vfmAnyPos;
    QString m_searchText;
    QString m_found;
    QTimer m_timer;
};
