/*
 * Steps the query behind a data source with four flat buttons and disables the ones that lead
 * nowhere. A click goes through Move to the query, and Move itself touches no button: the source's
 * signals bring UpdateButtons back. Without a source, or with a closed query, all four stay
 * disabled.
 */
#include "tdbnavigator.h"

#include "adodb.h"
#include "standardicon.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>

namespace {
// The order matches the buttons and fields arrays in the constructor, whose loop index is handed
// to Move as one of these values.
enum { First, Prior, Next, Last };
}

TDBNavigator::TDBNavigator(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("DBNavigator1"));
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    struct ButtonDef { const char *name; const char *action; const char *hint; QStyle::StandardPixmap icon; };
    const ButtonDef buttons[] = {
        {"FirstBtn", "First", "First record", QStyle::SP_MediaSkipBackward},
        {"PriorBtn", "Prior", "Prior record", QStyle::SP_MediaSeekBackward},
        {"NextBtn", "Next", "Next record", QStyle::SP_MediaSeekForward},
        {"LastBtn", "Last", "Last record", QStyle::SP_MediaSkipForward},
    };
    QToolButton **fields[] = {&FirstBtn, &PriorBtn, &NextBtn, &LastBtn};
    for (int i = 0; i < 4; ++i) {
        auto *b = new QToolButton(this);
        b->setObjectName(QLatin1String(buttons[i].name));
        b->setAccessibleName(QLatin1String(buttons[i].action));
        b->setToolTip(QLatin1String(buttons[i].hint));
        b->setIcon(ui::standardIcon(style(), buttons[i].icon));
        b->setAutoRaise(true); // flat
        // A click leaves the keyboard focus where it was, for instance in the grid.
        b->setFocusPolicy(Qt::NoFocus);
        b->setFixedSize(25, 25);
        connect(b, &QToolButton::clicked, this, [this, i] { Move(i); });
        h->addWidget(b);
        *fields[i] = b;
    }
    UpdateButtons();
}

void TDBNavigator::SetDataSource(TDataSource *source)
{
    // The old source is cut off first, or its signals would go on refreshing buttons that now
    // follow another one.
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    if (source) {
        connect(source, &TDataSource::dataChanged, this, &TDBNavigator::UpdateButtons);
        connect(source, &TDataSource::currentRowChanged, this, &TDBNavigator::UpdateButtons);
    }
    UpdateButtons();
}

void TDBNavigator::Move(int which)
{
    TADOQuery *q = m_source ? m_source->DataSet() : nullptr;
    if (!q || !q->Active())
        return;
    switch (which) {
    case First: q->First(); break;
    case Prior: q->Prior(); break;
    case Next: q->Next(); break;
    case Last: q->Last(); break;
    }
}

void TDBNavigator::UpdateButtons()
{
    TADOQuery *q = m_source ? m_source->DataSet() : nullptr;
    const int n = q && q->Active() ? q->RecordCount() : 0;
    const int row = q ? q->currentRow() : -1;
    // With 5 rows at row 4, atLast is true (4 >= 4) and only First and Prior work; a single row
    // disables all four. Row -1 counts as the start, so Next and Last stay usable when there are
    // rows.
    const bool atFirst = n == 0 || row <= 0;
    const bool atLast = n == 0 || row >= n - 1;
    FirstBtn->setEnabled(!atFirst);
    PriorBtn->setEnabled(!atFirst);
    NextBtn->setEnabled(!atLast);
    LastBtn->setEnabled(!atLast);
}
