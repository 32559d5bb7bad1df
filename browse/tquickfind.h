#pragma once
// The quick find above the product grid: its box, label, mode button and Clear Filter button,
// and their handlers. The rule itself is in tquickfindrule.h.

#include "tquickfindrule.h"
#include "tvolgafindedit.h"

#include <QObject>
#include <QPointer>
#include <functional>

class QLabel;
class QToolButton;
class QWidget;
class TADOQuery;

class TQuickFind : public QObject {
    Q_OBJECT
public:
    // Creates the controls as children of parent; the owner lays them out.
    explicit TQuickFind(QWidget *parent);

    // The product list it filters. Set once the data module exists.
    void SetProductList(TADOQuery *query) { m_query = query; }
    // Runs after every change of the count (the OnChanged notification).
    void SetShowRecordCnt(std::function<void()> f) { m_showRecordCnt = std::move(f); }

    // OnChanged: the filter changed.
    void QuickFind1Changed();
    // A cell click on the column of field (empty: a column bound to no field) titled title.
    void ProductsGridCellClick(const QString &field, const QString &title);
    void LeftToRightBtnClick();
    void ClearFltrsClick();
    // Stops the pause, forgets the search text, removes the filter and the row test.
    void ClearSearch();
    // Nominates field from outside (the search jump). Throws EDatabaseError when the product
    // list is open and has no such field; the nominated field then stays.
    void SetDataField(const QString &field);

    // Keys of the search text in force, for marking matches: empty when no filter applies.
    QStringList MatchKeys() const;
    QString AppliedField() const { return m_appliedField; }
    TVolgaFindMode AppliedMode() const { return m_appliedMode; }

    TVolgaFindEdit *QuickFind1;
    QLabel *QuickFindLabel1;
    QToolButton *LeftToRightBtn;
    QToolButton *ClearFltrs;

    TQuickFindPass LastPass() const { return m_last; }

signals:
    // The filter in force changed (also when it was removed); views repaint their marks.
    void FilterChanged();

private:
    void TimerExpired();

    QPointer<TADOQuery> m_query;
    std::function<void()> m_showRecordCnt;
    TQuickFindPass m_last;
    QString m_appliedText;         // search text of the filter in force
    QString m_appliedField;
    TVolgaFindMode m_appliedMode = vfmAnyPos;
};
