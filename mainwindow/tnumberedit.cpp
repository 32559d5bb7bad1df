/*
 * Reduces what is typed, pasted by shortcut or composed to the characters 0 to 9 before the base
 * class handles it. Refused keys are left unhandled, while pasted and composed text is cleaned and
 * its digits kept. The signal for leaving comes after the base class has done its own focus
 * handling.
 */
#include "tnumberedit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>

namespace {

// True for an empty string too, so an input-method event that commits nothing yet passes through
// unchanged.
bool digitsOnly(const QString &s)
{
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

QString keepDigits(const QString &s)
{
    QString out;
    for (QChar c : s)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            out += c;
    return out;
}

} // namespace

TNumberEdit::TNumberEdit(QWidget *parent)
    : QLineEdit(parent)
{
}

void TNumberEdit::keyPressEvent(QKeyEvent *event)
{
    // The base class would insert the clipboard unfiltered; here "1 250" becomes "1250" and
    // replaces a selection.
    if (event->matches(QKeySequence::Paste)) {
        if (!isReadOnly())
            insert(keepDigits(QGuiApplication::clipboard()->text()));
        return;
    }
    // Backspace and the arrows carry no printable text, and Ctrl shortcuts carry a modifier, so
    // they still reach the base class.
    const QString text = event->text();
    const bool printable = !text.isEmpty() && text.at(0).isPrint()
                           && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
    if (printable && !digitsOnly(text)) {
        event->ignore();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TNumberEdit::inputMethodEvent(QInputMethodEvent *event)
{
    if (!digitsOnly(event->commitString())) {
        QInputMethodEvent filtered(event->preeditString(), event->attributes());
        filtered.setCommitString(keepDigits(event->commitString()), event->replacementStart(),
                                 event->replacementLength());
        QLineEdit::inputMethodEvent(&filtered);
        return;
    }
    QLineEdit::inputMethodEvent(event);
}

void TNumberEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // Switching to another program or opening a menu does not leave the edit.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        emit exited();
}
