/*
 * Passes on the reads, the row moves and the change signals of one attached TADOQuery, so that
 * listeners stay connected to this object while the query behind it is exchanged. The four stored
 * connections belong to the attached query and are replaced together with it. With no query
 * attached the reads describe an empty, inactive set whose current row is -1.
 */
#include "adodb.h"

TDataSource::TDataSource(QObject *parent) : QObject(parent) {}

void TDataSource::SetDataSet(TADOQuery *dataSet)
{
    if (dataSet == m_dataSet)
        return;
    for (auto *c : {&m_c1, &m_c2, &m_c3, &m_c4})
        disconnect(*c);
    m_dataSet = dataSet;
    if (dataSet) {
        m_c1 = connect(dataSet, &TADOQuery::dataChanged, this, &TDataSource::dataChanged);
        m_c2 = connect(dataSet, &TADOQuery::currentRowChanged, this, &TDataSource::currentRowChanged);
        m_c3 = connect(dataSet, &TADOQuery::stateChanged, this, &TDataSource::stateChanged);
        m_c4 = connect(dataSet, &QObject::destroyed, this, [this] { emit dataChanged(); });
    }
    // Sent once m_dataSet is in place, so a listener that reads back sees the new query.
    emit dataChanged();
    emit currentRowChanged(currentRow());
}

int TDataSource::RecordCount() const { return m_dataSet ? m_dataSet->RecordCount() : 0; }
int TDataSource::FieldCount() const { return m_dataSet ? m_dataSet->FieldCount() : 0; }
int TDataSource::currentRow() const { return m_dataSet ? m_dataSet->currentRow() : -1; }

void TDataSource::setCurrentRow(int row)
{
    if (m_dataSet)
        m_dataSet->setCurrentRow(row);
}

QVariant TDataSource::value(int row, int col) const
{
    return m_dataSet ? m_dataSet->value(row, col) : QVariant();
}

QString TDataSource::displayText(int row, int col) const
{
    return m_dataSet ? m_dataSet->displayText(row, col) : QString();
}

TDataSetState TDataSource::State() const { return m_dataSet ? m_dataSet->State() : dsInactive; }
