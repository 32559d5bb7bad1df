#include "tmergepanel.h"

#include "desktop.h"

#include <QLabel>
#include <QProgressBar>
#include <QWidget>

QString TMergePanel::StatusText(int total)
{
    return QStringLiteral("Merging (") + QString::number(total) + QStringLiteral(" records) into tree");
}

void TMergePanel::Show(int total)
{
    if (PleaseWaitWindow)
        PleaseWaitWindow->hide();
    if (PleaseWaitPanelProgressBar) {
        PleaseWaitPanelProgressBar->setRange(0, total);
        PleaseWaitPanelProgressBar->setValue(0);
        PleaseWaitPanelProgressBar->show();
    }
    if (CurrentProcessLbl)
        CurrentProcessLbl->setText(StatusText(total));
    if (PleaseWaitPanel) {
        PleaseWaitPanel->show();
        PleaseWaitPanel->raise();
    }
    if (Mainform)
        Mainform->show();
}

void TMergePanel::Advance(int row)
{
    if (Label2)
        Label2->setText(QString::number(row));
    if (PleaseWaitPanelProgressBar)
        PleaseWaitPanelProgressBar->setValue(row);
    ui::processMessages();
}

void TMergePanel::Hide()
{
    if (Label2)
        Label2->clear();
    if (PleaseWaitPanel)
        PleaseWaitPanel->hide();
}
