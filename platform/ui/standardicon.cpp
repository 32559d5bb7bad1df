#include "standardicon.h"

#include <QHash>
#include <QPointer>

namespace ui {

QIcon standardIcon(QStyle *style, QStyle::StandardPixmap icon)
{
    // A style that was deleted drops its icons, even if a new one takes its address.
    static QPointer<QStyle> cachedStyle;
    static QHash<int, QIcon> cache;
    if (cachedStyle != style) {
        cache.clear();
        cachedStyle = style;
    }
    auto it = cache.constFind(int(icon));
    if (it == cache.constEnd())
        it = cache.insert(int(icon), style->standardIcon(icon));
    return *it;
}

} // namespace ui
