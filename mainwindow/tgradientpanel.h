#pragma once
// A panel filled with a vertical colour gradient, behind the please-wait displays and the
// main window's top band.

#include <QColor>
#include <QFrame>

class TGradientPanel : public QFrame {
    Q_OBJECT
public:
    explicit TGradientPanel(QWidget *parent = nullptr, QColor top = QColor(0xF4, 0xF8, 0xFD),
                            QColor bottom = QColor(0xC9, 0xDB, 0xF0));
protected:
    void paintEvent(QPaintEvent *event) override;
private:
    QColor m_top, m_bottom;
};
