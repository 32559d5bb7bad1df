#pragma once
// The report an operation gives when it catches a failure: the kind name, the text and the
// operation's name, in a dialog titled with the application title.

#include "kinderror.h"

#include <QString>
#include <exception>

namespace ui {

// "kind text\r\nUnknown or unexpected error has occurred at operation"
QString failureText(const QString &kind, const QString &text, const QString &operation);

// Kind name and text of any caught exception (a foreign exception gets a kind of its own).
QString kindOf(const std::exception &e);
QString textOf(const std::exception &e);

// Shows failureText() in the program's message dialog with an OK button.
void reportFailure(const std::exception &e, const QString &operation);

} // namespace ui
