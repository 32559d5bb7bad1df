#include "standardicon.h"

#include <QHash>

namespace ui {

QIcon standardIcon(QStyle *style, QStyle::StandardPixmap icon)
{
    // Kept per style and dropped with it, so that no icon outlives the application's style.
    static QHash<const QStyle *, QHash<int, QIcon>> cache;
    auto icons = cache.find(style);
    if (icons == cache.end()) {
        icons = cache.insert(style, {});
        QObject::connect(style, &QObject::destroyed, [style] { cache.remove(style); });
    }
    auto it = icons->constFind(int(icon));
    if (it == icons->constEnd())
        it = icons->insert(int(icon), style->standardIcon(icon));
    return *it;
}

} // namespace ui
