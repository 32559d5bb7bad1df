#pragma once
// Marks, in the cells of one column, the parts of the text that match the quick find's keys.
// A delegate paints only the cells on screen, so marking costs nothing on a long list.

#include <QStringList>
#include <QStyledItemDelegate>

class TMatchDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TMatchDelegate(QObject *parent = nullptr);

    // column: model column to mark (-1: none); keys matched without regard to case, anywhere
    // or, fromLeft, only at the start of the text.
    void SetMatches(int column, const QStringList &keys, bool fromLeft);
    int Column() const { return m_column; }
    QStringList Keys() const { return m_keys; }

    // Ranges (start, length) of text that the keys cover, merged and in order.
    static QList<QPair<int, int>> MatchRanges(const QString &text, const QStringList &keys, bool fromLeft);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    int m_column = -1;
    QStringList m_keys;
    bool m_fromLeft = false;
};
