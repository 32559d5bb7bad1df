#pragma once
// The style's standard icons, each made once per style: the style reads every size of an icon
// from its files each time one is asked for, and several controls show the same icons.

#include <QIcon>
#include <QStyle>

namespace ui {

QIcon standardIcon(QStyle *style, QStyle::StandardPixmap icon);

} // namespace ui
