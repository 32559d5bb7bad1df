#pragma once
// The main window's please-wait panel as the tree merge drives it: shown with a total for a
// long merge, advanced row by row (the row label and the bar move for merges of any size),
// hidden again at the end.

#include <QElapsedTimer>
#include <QPointer>
#include <QString>

class QLabel;
class QProgressBar;
class QWidget;

class TMergePanel {
public:
    // Above this many category rows the merge shows the panel.
    static constexpr int kPanelThreshold = 500;

    static QString StatusText(int total);

    // Hides the separate please-wait window, shows the panel with the bar at 0 of total.
    void Show(int total);
    // Row label and bar to row, then lets pending messages run. The label holds every row's
    // number, the bar the row of each paint; they repaint at most every kPaintInterval ms, as
    // a long merge passes thousands of rows in a blink.
    void Advance(int row);
    static constexpr int kPaintInterval = 40;
    // Empties the row label and hides the panel.
    void Hide();

    QPointer<QWidget> PleaseWaitPanel;
    QPointer<QProgressBar> PleaseWaitPanelProgressBar;
    QPointer<QLabel> CurrentProcessLbl;
    QPointer<QLabel> Label2;
    QPointer<QWidget> Mainform;
    QPointer<QWidget> PleaseWaitWindow;

private:
    void AllowPaint(bool allow);
    QElapsedTimer m_lastPaint;
    int m_total = 0;
};
