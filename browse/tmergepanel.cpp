/*
 * Drives the please-wait widgets through a merge: Show sets the total, Advance runs per row, and
 * Hide resets the state for the next merge, with each widget skipped when it is not there.
 */
#include "tmergepanel.h"

#include "desktop.h"

#include <QLabel>
#include <QProgressBar>
#include <QWidget>

QString TMergePanel::StatusText(int total)
{
    return QStringLiteral("Merging (") + QString::number(total) + QStringLiteral(" records) into tree");
}

void TMergePanel::AllowPaint(bool allow)
{
    for (QWidget *w : {static_cast<QWidget *>(Label2.data()), static_cast<QWidget *>(PleaseWaitPanelProgressBar.data())})
        if (w && w->updatesEnabled() != allow)
            w->setUpdatesEnabled(allow);
}

void TMergePanel::Show(int total)
{
    m_total = total;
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
    // The first row paints because the timer is not valid yet, and the last one so that the final
    // count is seen; rows between wait for the interval. Without a Show before it m_total is 0, so
    // the last row gets no extra paint.
    const bool paint = !m_lastPaint.isValid() || m_lastPaint.elapsed() >= kPaintInterval || row == m_total;
    AllowPaint(paint);
    if (paint)
        m_lastPaint.start();
    if (Label2)
        Label2->setText(QString::number(row));
    // The bar works out its whole look on every change: it moves when it may paint.
    if (PleaseWaitPanelProgressBar && paint)
        PleaseWaitPanelProgressBar->setValue(row);
    ui::processMessages();
}

void TMergePanel::Hide()
{
    // The last Advance may have left painting off, which would freeze the label on an old number.
    // Invalidating the timer lets the next merge paint its first row at once.
    AllowPaint(true);
    m_lastPaint.invalidate();
    m_total = 0;
    if (Label2)
        Label2->clear();
    if (PleaseWaitPanel)
        PleaseWaitPanel->hide();
}
