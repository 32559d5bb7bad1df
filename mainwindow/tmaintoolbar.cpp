/*
 * Makes the toolbar's buttons from one table and carries out the commands that size the window or
 * open something outside the program. The constructor sets every button up alike, stores it
 * through a pointer to its member and connects the six that are handled here; the main window
 * connects the rest through the public members. The opening commands build their paths from
 * AppFolder, DataFolder and WorkbookName, which FormCreate fills, so it has to run before the
 * first click.
 */
#include "tmaintoolbar.h"

#include "desktop.h"
#include "programtexts.h"
#include "standardicon.h"

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>

namespace {

const QString kLineBreak = QStringLiteral("\r\n");

} // namespace

// The toolbar object belongs to the window, while the buttons belong to the panel, whose layout is
// made here. The panel must therefore come without a layout.
TMainToolbar::TMainToolbar(QWidget *window, QWidget *panel)
    : QObject(window), m_form(window)
{
    auto *h = new QHBoxLayout(panel);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    struct ButtonDef {
        QToolButton **field;
        const char *name;
        const char *hint;        // empty: the button has none of its own
        const char *accessible;  // what a screen reader says
        QKeySequence shortcut;
        QStyle::StandardPixmap icon;
    };
    // The order of the rows is the order on screen, and the main window derives its Tab order from
    // it too. A new row needs a member to store the button in, and a connection either below or in
    // TMainform.
    const ButtonDef buttons[] = {
        {&CollapseToRibbonBtn, "CollapseToRibbonBtn", "Collapse window to Ribbon height", "Collapse window to Ribbon height",
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), QStyle::SP_TitleBarShadeButton},
        {&ExpandWindow, "ExpandWindow", "", "Switch between full and normal window height",
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H), QStyle::SP_TitleBarUnshadeButton},
        {&ShowReadMeBtn, "ShowReadMeBtn", "Show ReadMe text document", "Show ReadMe text document",
         QKeySequence(Qt::Key_F1), QStyle::SP_MessageBoxInformation},
        {&FullSrchPnlBtn, "FullSrchPnlBtn", "Show/Hide Search panel", "Show/Hide Search panel",
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), QStyle::SP_FileDialogContentsView},
        {&ProductGridPanelBtn, "ProductGridPanelBtn", "Show/Hide Product Grid", "Show/Hide Product Grid",
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G), QStyle::SP_FileDialogDetailedView},
        {&ProductTreeViewCollapseBtn, "ProductTreeViewCollapseBtn", "Collapse active tree nodes",
         "Collapse active tree nodes", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Minus), QStyle::SP_ArrowUp},
        {&ProductTreeViewExpandBtn, "ProductTreeViewExpandBtn", "Expand active tree nodes", "Expand active tree nodes",
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Plus), QStyle::SP_ArrowDown},
        {&AppFolderBtn, "AppFolderBtn", "Open application folder", "Open application folder",
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), QStyle::SP_DirOpenIcon},
        {&CheckForUpdatesBtn, "CheckForUpdatesBtn", "Check for program updates", "Check for program updates",
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U), QStyle::SP_BrowserReload},
        {&ExcelBtn, "ExcelBtn", "Open data spreadsheet (will be read only)", "Open data spreadsheet (will be read only)",
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E), QStyle::SP_FileIcon},
        {&CalulatorBtn, "CalulatorBtn", "Open Margin Calculator", "Open Margin Calculator",
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M), QStyle::SP_ComputerIcon},
    };
    for (const ButtonDef &s : buttons) {
        auto *b = new QToolButton(panel);
        b->setObjectName(QLatin1String(s.name));
        b->setIcon(ui::standardIcon(window->style(), s.icon));
        b->setIconSize(QSize(16, 16));
        b->setFixedSize(25, 25);
        b->setAutoRaise(true);
        // Tab reaches the button but a mouse click does not give it the focus. Clicking here while
        // the margin edit is in use thus does not make the edit lose the focus and start its
        // write.
        b->setFocusPolicy(Qt::TabFocus);
        b->setShortcut(s.shortcut);
        b->setAccessibleName(QLatin1String(s.accessible));
        const QString keys = s.shortcut.toString(QKeySequence::NativeText);
        const QString hint = QLatin1String(s.hint);
        // An empty hint falls back on the accessible text, so ExpandWindow shows "Switch between
        // full and normal window height" followed by its keys.
        b->setToolTip((hint.isEmpty() ? QLatin1String(s.accessible) : hint) + QStringLiteral(" (") + keys + QLatin1Char(')'));
        h->addWidget(b);
        *s.field = b;
    }
    // Takes up the spare width at the end, so the buttons stay together on the left.
    h->addStretch(1);

    connect(CollapseToRibbonBtn, &QToolButton::clicked, this, &TMainToolbar::CollapseToRibbonBtnClick);
    connect(ExpandWindow, &QToolButton::clicked, this, &TMainToolbar::ExpandWindowClick);
    connect(ShowReadMeBtn, &QToolButton::clicked, this, &TMainToolbar::ShowReadMeBtnClick);
    connect(AppFolderBtn, &QToolButton::clicked, this, &TMainToolbar::AppFolderBtnClick);
    connect(ExcelBtn, &QToolButton::clicked, this, &TMainToolbar::ExcelBtnClick);
    connect(CalulatorBtn, &QToolButton::clicked, this, &TMainToolbar::CalulatorBtnClick);
}

void TMainToolbar::CollapseToRibbonBtnClick()
{
    // A maximised window is left as it is, since sizing it by hand would not agree with its state.
    if (m_form->isMaximized())
        return;
    const ui::Monitor m = ui::monitorNearestPoint(ui::desktop().pointerPos());
    const QRect frame = m_form->frameGeometry();
    const int frameExtra = frame.height() - m_form->height();
    // resize sets the size without the frame, while the 90 is meant with it. A title bar and
    // borders of 30 together leave 60 inside. The lower bound of 1 holds when the frame alone
    // takes 90 or more.
    m_form->resize(m_form->width(), std::max(1, 90 - frameExtra));
    // Only the vertical position changes: the window goes 5 below the top of the monitor nearest
    // the pointer and keeps its x.
    m_form->move(frame.x(), m.geometry.top() + 5);
}

void TMainToolbar::ExpandWindowClick()
{
    const QRect frame = m_form->frameGeometry();
    const ui::Monitor holding = ui::monitorOfRect(frame);
    const ui::Monitor pointer = ui::monitorNearestPoint(ui::desktop().pointerPos());
    const int frameExtra = frame.height() - m_form->height();
    int height, top;
    // The frame height is the only record of the state. Exactly 600 switches to full height; any
    // other height, such as 90 after a collapse or one dragged by the user, goes to 600 first.
    if (frame.height() == 600) {
        // The height comes from the monitor that holds the window, the top edge from the one
        // nearest the pointer. On a monitor 1080 high the full height is 1034.
        height = holding.geometry.height() - 46;
        top = pointer.geometry.top();
    } else {
        height = 600;
        // Centres the 600 on the pointer's monitor: with a height of 1080 the window starts 240
        // below its top.
        top = pointer.geometry.top() + (pointer.geometry.height() - 600) / 2;
    }
    // Both heights chosen above include the frame, so its share is taken off for resize.
    m_form->resize(m_form->width(), height - frameExtra);
    m_form->move(frame.x(), top);
}

void TMainToolbar::ShowReadMeBtnClick()
{
    const QString path = AppFolder + QStringLiteral("ReadMe.txt");
    // isFile is false for a folder of that name too, so the message appears in that case as well.
    if (QFileInfo(path).isFile())
        ui::desktop().shellOpen(m_form, path);
    else
        ui::systemMessageBox(nullptr, QStringLiteral("Problem!"), QStringLiteral("Cannot find ") + path, ui::Icon::Error,
                             ui::Button::Ok, true);
}

void TMainToolbar::AppFolderBtnClick()
{
    ui::desktop().shellOpen(m_form, AppFolder); // a failure of the shell is not reported
}

QString TMainToolbar::CalculatorPath(const QString &appFolder)
{
#ifdef Q_OS_WIN
    return appFolder + QStringLiteral("MarginCalculator.exe");
#else
    const QString plain = appFolder + QStringLiteral("MarginCalculator");
    const QString exe = plain + QStringLiteral(".exe");
    // When neither file exists the plain name is returned, and that is the path CalulatorBtnClick
    // shows in its message.
    return !QFileInfo(plain).isFile() && QFileInfo(exe).isFile() ? exe : plain;
#endif
}

void TMainToolbar::CalulatorBtnClick()
{
    const QString path = CalculatorPath(AppFolder);
    if (QFileInfo(path).isFile())
        ui::desktop().shellOpen(m_form, path);
    else
        ui::systemMessageBox(nullptr, QStringLiteral("Problem!"), QStringLiteral("Cannot find ") + path, ui::Icon::Error,
                             ui::Button::Ok, true);
}

void TMainToolbar::ExcelBtnClick()
{
    // The workbook start-up opened: the .xlsx of the same name when there is no .xls.
    const QString path = StartupWorkbookFile(DataFolder, WorkbookName);
    // Tested before anything is started, so that the user sees the full path that was tried.
    if (!QFileInfo(path).isFile()) {
        ui::systemMessageBox(nullptr, QStringLiteral("Problem!"),
                             QStringLiteral("Sorry - cannot find file ...") + kLineBreak + kLineBreak + path + kLineBreak
                                 + kLineBreak
                                 + QStringLiteral("Make sure the Pricing Import Source(spreadsheet name)is PLRN.xls"),
                             ui::Icon::Error, ui::Button::Ok);
        return;
    }
#ifdef Q_OS_WIN
    // Excel is started by name with the workbook as its argument, so the file type's own
    // association plays no part here.
    ui::desktop().shellOpen(m_form, QStringLiteral("excel.exe"), {path});
#else
    ui::desktop().shellOpen(m_form, path); // the desktop's handler for the workbook
#endif
}
