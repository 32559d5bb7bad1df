/*
 * Joins the quick find box, its label and two buttons to the product list's filter. When the box
 * asks for a search, ApplyQuickFind runs on the query, and its result is remembered with the text,
 * field and mode it used; then FilterChanged and the record count callback run. MatchKeys answers
 * from that remembered state, not from what the box holds now.
 */
#include "tquickfind.h"

#include "adodb.h"
#include "busycursor.h"
#include "splittext.h"
#include "standardicon.h"

#include <QLabel>
#include <QStyle>
#include <QToolButton>

namespace {
const char *const kBoxHint = "You can use a vertical bar ( I ) to delimit multiple search keys.";
const char *const kNumberHint = "Numbers and chars -, ., <, >, =, >=, <=, <> only.";
const char *const kOtherHint = "Hint: you can use a vertical bar (I) to delimit multiple search keys. E.G AventosIfront";
} // namespace

// The box's first field and the label's first text name the same column, so they must be changed
// together.
TQuickFind::TQuickFind(QWidget *parent)
    : QObject(parent)
{
    QuickFind1 = new TVolgaFindEdit(parent);
    QuickFind1->setObjectName(QStringLiteral("QuickFind1"));
    QuickFind1->setAccessibleName(QStringLiteral("Quick find"));
    QuickFind1->setToolTip(QLatin1String(kBoxHint));
    QuickFind1->SetDataField(QStringLiteral("ProductOrderCode"));

    QuickFindLabel1 = new QLabel(QStringLiteral("Order Code Quickfind"), parent);
    QuickFindLabel1->setObjectName(QStringLiteral("QuickFindLabel1"));
    QuickFindLabel1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QuickFindLabel1->setToolTip(QStringLiteral("Click in a cell below to nominate the search column.\n"
                                               "This is possible only if the input box is empty -use the Clear Filter button."));
    QuickFindLabel1->setBuddy(QuickFind1);

    LeftToRightBtn = new QToolButton(parent);
    LeftToRightBtn->setObjectName(QStringLiteral("LeftToRightBtn"));
    LeftToRightBtn->setCheckable(true);
    LeftToRightBtn->setText(QStringLiteral("~"));
    LeftToRightBtn->setToolTip(QStringLiteral("Toggle Find from Left or Find in Any Position"));
    LeftToRightBtn->setAccessibleName(QStringLiteral("Find from the left"));
    LeftToRightBtn->setFixedWidth(24);

    ClearFltrs = new QToolButton(parent);
    ClearFltrs->setObjectName(QStringLiteral("ClearFltrs"));
    ClearFltrs->setIcon(ui::standardIcon(parent->style(), QStyle::SP_LineEditClearButton));
    ClearFltrs->setAccessibleName(QStringLiteral("Clear filter"));
    ClearFltrs->setAutoRaise(true);

    connect(QuickFind1, &TVolgaFindEdit::ApplyRequested, this, &TQuickFind::TimerExpired);
    connect(QuickFind1, &TVolgaFindEdit::EscapePressed, this, &TQuickFind::ClearFltrsClick);
    connect(LeftToRightBtn, &QToolButton::clicked, this, &TQuickFind::LeftToRightBtnClick);
    connect(ClearFltrs, &QToolButton::clicked, this, &TQuickFind::ClearFltrsClick);
}

void TQuickFind::TimerExpired()
{
    if (!m_query)
        return;
    const QString text = QuickFind1->SearchText();
    ui::BusyCursor busy;
    const TQuickFindPass pass = ApplyQuickFind(*m_query, QuickFind1->DataField(), text, QuickFind1->FindMode());
    // Both outcomes leave the query alone, so the remembered pass stays as well: after "12",
    // typing ">" on a number column gives Unchanged and the filter for 12 remains in force.
    if (pass.outcome == TQuickFindPass::Ignored || pass.outcome == TQuickFindPass::Unchanged)
        return;
    m_last = pass;
    // After a cleared or refused pass no filter applies, so the text goes empty and MatchKeys
    // returns no keys. This state is stored before FilterChanged goes out, so receivers read the
    // new one.
    m_appliedText = pass.outcome == TQuickFindPass::Filtered ? text : QString();
    m_appliedField = QuickFind1->DataField();
    m_appliedMode = QuickFind1->FindMode();
    if (!pass.singleValue.isEmpty())
        QuickFind1->ShowFoundValue(pass.singleValue);
    emit FilterChanged();
    QuickFind1Changed();
}

void TQuickFind::QuickFind1Changed()
{
    // The callback is optional, and calling an empty std::function would throw.
    if (m_showRecordCnt)
        m_showRecordCnt();
}

void TQuickFind::ProductsGridCellClick(const QString &field, const QString &title)
{
    if (!QuickFind1->text().isEmpty() || field.isEmpty() || !m_query)
        return;
    const TField f = m_query->FindField(field);
    if (!f.IsValid())
        return; // a column the sheet does not have is bound to no field
    if (QuickFindNominates(f.DataType())) {
        QuickFind1->SetDataField(f.FieldName());
        QuickFindLabel1->setText(title + QStringLiteral(" QF"));
        QuickFind1->setToolTip(QuickFindKindOf(f.DataType()) == TQuickFindKind::Number
                                   ? QLatin1String(kNumberHint)
                                   : QStringLiteral("Any char/number and word separator bar(I)\rThe bar (I) acts like an AND."));
    } else {
        // A column that cannot be nominated changes only the tooltip; the box keeps its former
        // field and the label still names it.
        QuickFind1->setToolTip(QLatin1String(kOtherHint));
    }
    if (m_showRecordCnt)
        m_showRecordCnt();
}

void TQuickFind::LeftToRightBtnClick()
{
    // The button has already toggled when clicked arrives, so isChecked gives the new state.
    // m_appliedMode is not set here; it follows with the next pass TimerExpired records.
    if (LeftToRightBtn->isChecked()) {
        QuickFind1->SetFindMode(vfmFirstPos);
        LeftToRightBtn->setText(QStringLiteral("->"));
        LeftToRightBtn->setToolTip(QStringLiteral("Quickfind is set to From The Left find"));
    } else {
        QuickFind1->SetFindMode(vfmAnyPos);
        LeftToRightBtn->setText(QStringLiteral(" ~"));
        LeftToRightBtn->setToolTip(QStringLiteral("Quickfind is set to Find in Any Position"));
    }
}

void TQuickFind::ClearSearch()
{
    QuickFind1->ClearSearch();
    if (m_query)
        ClearQuickFind(*m_query);
    // Every tree click clears: with no pass since the last clear nothing changed, and the views
    // are spared a repaint of the whole grid.
    const bool changed = m_last.outcome != TQuickFindPass::Ignored || !m_appliedText.isEmpty();
    // These resets must come after changed is worked out, as they wipe what it looks at.
    m_last = {};
    m_appliedText.clear();
    if (changed)
        emit FilterChanged();
}

void TQuickFind::ClearFltrsClick()
{
    QuickFind1->setText(QString());
    ClearSearch();
    // ClearSearch does not run the count callback itself.
    if (m_showRecordCnt)
        m_showRecordCnt();
}

void TQuickFind::SetDataField(const QString &field)
{
    // With no query, or a closed one, the name cannot be checked and is taken as given;
    // ApplyQuickFind looks the field up again before filtering.
    if (m_query && m_query->Active() && !m_query->FindField(field).IsValid())
        throw KindError(QStringLiteral("EDatabaseError"),
                        QStringLiteral("%1: Field '%2' not found").arg(m_query->Name(), field));
    QuickFind1->SetDataField(field);
}

QStringList TQuickFind::MatchKeys() const
{
    if (m_appliedText.isEmpty() || !m_last.filter.size() || !m_query)
        return {};
    // Number filters compare values, not pieces of text, so they give no keys to mark.
    const TField f = m_query->FindField(m_appliedField);
    if (!f.IsValid() || QuickFindKindOf(f.DataType()) != TQuickFindKind::Text)
        return {};
    QStringList keys;
    // An empty key would match at every position, so empty pieces are dropped: "a||b" gives a and
    // b.
    for (const QString &k : SplitText(m_appliedText, QStringLiteral("|")))
        if (!k.isEmpty())
            keys << k;
    return keys;
}
