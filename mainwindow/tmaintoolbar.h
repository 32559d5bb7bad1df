#pragma once
// The toolbar of the main window: eleven small picture buttons, each with its hint, its
// keyboard shortcut (shown in the hint) and its command. The commands that act on the window
// itself or start other programs live here; the others call into the window's own parts.

#include <QObject>
#include <QString>

class QFrame;
class QToolButton;
class TMainform;

class TMainToolbar : public QObject {
    Q_OBJECT
public:
    // Fills Panel1 of the form with the buttons.
    explicit TMainToolbar(TMainform *form);

    void CollapseToRibbonBtnClick();
    void ExpandWindowClick();
    void ShowReadMeBtnClick();
    void FullSrchPnlBtnClick();
    void ProductGridPanelBtnClick();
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
    TMainform *m_form;
};
