#pragma once
// The style's standard icons, each made once per style and shared by the controls that show
// it. An icon reads only its 16-pixel file until another size is asked for: the style reads
// every size of an icon, up to 128 pixels, and that weighs on the start.

#include <QIcon>
#include <QStyle>

namespace ui {

QIcon standardIcon(QStyle *style, QStyle::StandardPixmap icon);

// Reads now the pictures the buttons under root will first paint, as each one's state shows it,
// so that showing and painting them find them read.
void prepareButtonIcons(const QWidget *root);

} // namespace ui
