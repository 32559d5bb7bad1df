#pragma once
// The toolbar of the main window: eleven small picture buttons, each with its hint and its
// keyboard shortcut (shown in the hint). The commands that move or size the window or start
// other programs live here; the window connects the other buttons to its own parts.

#include <QObject>
#include <QString>

class QToolButton;
class QWidget;

class TMainToolbar : public QObject {
    Q_OBJECT
public:
    // Fills panel with the buttons; window is the one the commands move and size.
    TMainToolbar(QWidget *window, QWidget *panel);

    void CollapseToRibbonBtnClick();
    void ExpandWindowClick();
    void ShowReadMeBtnClick();
    void AppFolderBtnClick();
    void ExcelBtnClick();
    void CalulatorBtnClick();

    // The margin calculator beside the program: "MarginCalculator.exe" on Windows; elsewhere
    // "MarginCalculator", or "MarginCalculator.exe" where only that exists.
    static QString CalculatorPath(const QString &appFolder);

    QToolButton *CollapseToRibbonBtn;
    QToolButton *ExpandWindow;
    QToolButton *ShowReadMeBtn;
    QToolButton *FullSrchPnlBtn;
    QToolButton *ProductGridPanelBtn;
    QToolButton *ProductTreeViewCollapseBtn;
    QToolButton *ProductTreeViewExpandBtn;
    QToolButton *AppFolderBtn;
    QToolButton *CheckForUpdatesBtn;
    QToolButton *ExcelBtn;
    QToolButton *CalulatorBtn;

private:
    QWidget *m_form;
};
