/*
 * Keeps typed search text tidy and delays its use until typing pauses. Each text change runs
 * onTextChanged, which restarts the timer and stores the tidied text; the timer then emits
 * ApplyRequested. A found value is separate state, painted over the text without altering it, and
 * dropped on the next input or focus event.
 */
#include "tvolgafindedit.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

TVolgaFindEdit::TVolgaFindEdit(QWidget *parent)
    : QLineEdit(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_timer.stop();
        emit ApplyRequested();
    });
    connect(this, &QLineEdit::textChanged, this, &TVolgaFindEdit::onTextChanged);
}

QString TVolgaFindEdit::Normalise(const QString &text)
{
    QString s = text;
    // One pass is not enough for long runs: "|||" becomes "||" and only then "|".
    while (s.contains(QLatin1String("||")))
        s.replace(QLatin1String("||"), QLatin1String("|"));
    if (s.startsWith(QLatin1Char('|')))
        s = s.mid(1, 200);
    return s;
}

void TVolgaFindEdit::onTextChanged(const QString &text)
{
    // Starting a running timer begins its interval again, so fast typing yields one request.
    m_timer.start();
    dropFoundValue();
    const QString tidy = Normalise(text);
    // The nested run finds nothing left to tidy, which ends the recursion, and it is the one that
    // stores m_searchText.
    if (tidy != text) {
        // Setting the text is itself a change: this handler runs again with the tidy text.
        setText(tidy);
        return;
    }
    setCursorPosition(int(text.size()));
    m_searchText = text;
}

void TVolgaFindEdit::SetText(const QString &text)
{
    // QLineEdit emits no textChanged for an identical text, so the handler is called directly.
    if (text == this->text())
        onTextChanged(text);
    else
        setText(text);
}

void TVolgaFindEdit::ClearSearch()
{
    m_timer.stop();
    m_searchText.clear();
    dropFoundValue();
}

void TVolgaFindEdit::ShowFoundValue(const QString &value)
{
    m_found = value;
    update();
}

void TVolgaFindEdit::dropFoundValue()
{
    if (m_found.isEmpty())
        return;
    m_found.clear();
    update();
}

void TVolgaFindEdit::paintEvent(QPaintEvent *event)
{
    QLineEdit::paintEvent(event);
    if (m_found.isEmpty())
        return;
    QStyleOptionFrame opt;
    initStyleOption(&opt);
    QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &opt, this);
    r = r.marginsRemoved(textMargins());
    QPainter p(this);
    // The fill hides the typed text that the base class has just drawn.
    p.fillRect(r, palette().brush(QPalette::Base));
    p.setPen(palette().color(QPalette::Text));
    p.drawText(r.adjusted(2, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(m_found, Qt::ElideRight, r.width() - 4));
}

void TVolgaFindEdit::keyPressEvent(QKeyEvent *event)
{
    dropFoundValue();
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Escape stops here and is not passed on to the line edit.
        emit EscapePressed();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TVolgaFindEdit::mousePressEvent(QMouseEvent *event)
{
    dropFoundValue();
    QLineEdit::mousePressEvent(event);
}

void TVolgaFindEdit::focusInEvent(QFocusEvent *event)
{
    dropFoundValue();
    QLineEdit::focusInEvent(event);
}

void TVolgaFindEdit::focusOutEvent(QFocusEvent *event)
{
    dropFoundValue();
    QLineEdit::focusOutEvent(event);
}
