/*
 * Presents the data source's records to a view as a flat table without keeping a copy: counts,
 * texts and column titles are asked of the source at each call. When the source reports a change,
 * a model reset makes the view ask anew.
 */
#include "tproductlistmodel.h"

#include "adodb.h"

TProductListModel::TProductListModel(TDataSource *source, QObject *parent)
    : QAbstractTableModel(parent), m_source(source)
{
    // Every load replaces the rows whole.
    connect(source, &TDataSource::dataChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

int TProductListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, which has no children; a destroyed source leaves the QPointer null
    // and the table empty.
    return parent.isValid() || !m_source ? 0 : m_source->RecordCount();
}

int TProductListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_source ? 0 : m_source->FieldCount();
}

QVariant TProductListModel::data(const QModelIndex &index, int role) const
{
    if (!m_source || !index.isValid() || role != Qt::DisplayRole)
        return {};
    return m_source->displayText(index.row(), index.column());
}

QVariant TProductListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Without a data set the base class answers, numbering the sections from 1.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || !m_source || !m_source->DataSet())
        return QAbstractTableModel::headerData(section, orientation, role);
    return m_source->DataSet()->Field(section).FieldName();
}
