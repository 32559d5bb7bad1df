#pragma once

#include <QString>
#include <QStringList>

// The pieces of a text cut at a delimiter, in order.
using TSplitArray = QStringList;

// Cuts Text at every exact occurrence of Delimiter. Pieces are not trimmed; a leading
// delimiter or two in a row give empty pieces, a trailing one gives none.
TSplitArray SplitText(const QString &Text, const QString &Delimiter);

// Prepares Text to stand between two apostrophes of a query literal.
QString EscapeSQLText(const QString &Text);
