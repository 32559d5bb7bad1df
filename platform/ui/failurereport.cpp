/*
 * Builds the report text for a caught exception and shows it through messageDlg(). A KindError
 * supplies its own kind and text; other exceptions get a general kind and their what() read as
 * UTF-8.
 */
#include "failurereport.h"

#include "desktop.h"

#include <new>

namespace ui {

QString failureText(const QString &kind, const QString &text, const QString &operation)
{
    return kind + QLatin1Char(' ') + text
           + QStringLiteral("\r\nUnknown or unexpected error has occurred at ") + operation;
}

QString kindOf(const std::exception &e)
{
    if (auto *k = dynamic_cast<const KindError *>(&e))
        return k->kind();
    // Also matches classes derived from bad_alloc, such as bad_array_new_length.
    if (dynamic_cast<const std::bad_alloc *>(&e))
        return QStringLiteral("EOutOfMemory");
    return QStringLiteral("Exception");
}

QString textOf(const std::exception &e)
{
    if (auto *k = dynamic_cast<const KindError *>(&e))
        return k->text();
    return QString::fromUtf8(e.what());
}

void reportFailure(const std::exception &e, const QString &operation)
{
    messageDlg(failureText(kindOf(e), textOf(e), operation), Icon::Error, Button::Ok);
}

} // namespace ui
