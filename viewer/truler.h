#pragma once
// The ruler above the description editor: tick marks at the tab stops, a line, and three
// markers for the paragraph indents that the user drags with the mouse.

#include <QFrame>
#include <QWidget>

// One indent marker. It reports presses, moves and releases with the x position inside itself;
// the window decides where the marker goes.
class TRulerMarker : public QWidget {
    Q_OBJECT
public:
    enum Shape { PointsDown, PointsUp };
    TRulerMarker(Shape shape, int width, const QString &name, QWidget *parent);

signals:
    void MouseDown(TRulerMarker *marker, int x);
    void MouseMove(TRulerMarker *marker, int x);
    void MouseUp(TRulerMarker *marker, int x);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Shape m_shape;
};

class TRuler : public QWidget {
    Q_OBJECT
public:
    explicit TRuler(QWidget *parent = nullptr);

    // Drawn with tabs expanded, so each "|" after a tab marks a tab stop.
    QString Caption;

    TRulerMarker *FirstInd;
    TRulerMarker *LeftInd;
    TRulerMarker *RightInd;
    QFrame *RulerLine;

signals:
    void Resized();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
};
