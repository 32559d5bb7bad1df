#include "tpleasewait.h"

#include "standardicon.h"
#include "tgradientpanel.h"

#include <QGuiApplication>
#include <QHideEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace {
constexpr int kWidth = 200;
constexpr int kHeight = 139;
}

TPleaseWait::TPleaseWait(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                          | Qt::WindowDoesNotAcceptFocus)
{
    setObjectName(QStringLiteral("PleaseWait"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(kWidth, kHeight);
    setMinimumHeight(kHeight);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *back = new TGradientPanel(this);
    back->setFrameShape(QFrame::Box);
    outer->addWidget(back);

    auto *v = new QVBoxLayout(back);
    v->setContentsMargins(2, 2, 2, 2);
    v->setSpacing(2);

    Label10 = new QLabel(QStringLiteral("Please Wait ...."), back);
    Label10->setObjectName(QStringLiteral("Label10"));
    QFont big = Label10->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.3);
    Label10->setFont(big);
    Label10->setAlignment(Qt::AlignCenter);

    CurrentTableLbl = new QLabel(QStringLiteral("while we process your request"), back);
    CurrentTableLbl->setObjectName(QStringLiteral("CurrentTableLbl"));
    CurrentTableLbl->setAlignment(Qt::AlignCenter);
    CurrentTableLbl->setTextFormat(Qt::PlainText); // statuses may name sheets and tables

    Image1 = new QLabel(back);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(30, 30);
    Image1->setPixmap(ui::standardIcon(style(), QStyle::SP_BrowserReload).pixmap(30, 30));

    CurrentProcessLbl = new QLabel(back);
    CurrentProcessLbl->setObjectName(QStringLiteral("CurrentProcessLbl"));
    CurrentProcessLbl->setAlignment(Qt::AlignCenter);
    CurrentProcessLbl->setTextFormat(Qt::PlainText);

    ActivityLbl = new QLabel(QStringLiteral(" "), back);
    ActivityLbl->setObjectName(QStringLiteral("ActivityLbl"));
    QFont small = ActivityLbl->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    ActivityLbl->setFont(small);
    ActivityLbl->setAlignment(Qt::AlignCenter);
    ActivityLbl->setTextFormat(Qt::PlainText);

    Progress1 = new QProgressBar(back);
    Progress1->setObjectName(QStringLiteral("Progress1"));
    Progress1->setFixedHeight(8);
    Progress1->setTextVisible(false);
    Progress1->setRange(0, 25);
    Progress1->setValue(0);
    Progress1->hide();

    v->addWidget(Label10);
    v->addWidget(CurrentTableLbl);
    v->addWidget(Image1, 0, Qt::AlignHCenter);
    v->addWidget(CurrentProcessLbl);
    v->addWidget(ActivityLbl);
    v->addStretch(1);
    v->addWidget(Progress1);
}

void TPleaseWait::ShowWindow()
{
    show();
    raise();
}

void TPleaseWait::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The centre of a 200 by 139 rectangle is (99, 69), so with the available area centred at
    // (959, 519) the window moves to (860, 450).
    if (QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

void TPleaseWait::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, not from the program; the texts must
    // survive it, since the work may still be going on.
    if (!event->spontaneous())
        FormHide();
}

void TPleaseWait::FormHide()
{
    Progress1->hide();
    // A range of 0 to 0 turns the bar into a busy indicator, so a caller that wants to show a
    // share sets a range first.
    Progress1->setRange(0, 0);
    Progress1->setValue(0);
    CurrentProcessLbl->clear();
    ActivityLbl->clear();
    // A long status widens the window through the layout; this takes the width back and leaves the
    // height.
    resize(kWidth, height());
}
