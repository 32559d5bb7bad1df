#pragma once
// The product list as a table for the grid: asks the data source only for the cells the view
// paints, so a long list costs nothing until it is scrolled through.

#include <QAbstractTableModel>
#include <QPointer>

class TDataSource;

class TProductListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TProductListModel(TDataSource *source, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QPointer<TDataSource> m_source;
};
