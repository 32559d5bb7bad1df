/*
 * Draws highlighted search matches over ordinary item cells. SetMatches stores what to look for,
 * and paint asks MatchRanges for the covered parts of each cell's text. Cells with nothing to mark
 * go to the standard painting. The others get their background from the style, then the text, then
 * the marked pieces on top. SetMatches does not repaint, so the view has to be updated separately.
 */
#include "tmatchdelegate.h"

#include <QApplication>
#include <QPainter>

TMatchDelegate::TMatchDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

void TMatchDelegate::SetMatches(int column, const QStringList &keys, bool fromLeft)
{
    m_column = column;
    m_keys = keys;
    m_fromLeft = fromLeft;
}

QList<QPair<int, int>> TMatchDelegate::MatchRanges(const QString &text, const QStringList &keys, bool fromLeft)
{
    QList<QPair<int, int>> ranges;
    for (const QString &k : keys) {
        // An empty key would be found at every position, and the search below would never move
        // forward.
        if (k.isEmpty())
            continue;
        if (fromLeft) {
            if (text.startsWith(k, Qt::CaseInsensitive))
                ranges.append({0, int(k.size())});
            continue;
        }
        for (qsizetype at = text.indexOf(k, 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(k, at + k.size(), Qt::CaseInsensitive))
            ranges.append({int(at), int(k.size())});
    }
    // Sorting by start lets one pass merge ranges that overlap or touch. In "abcdef" the keys
    // "abc" and "cde" give (0,3) and (2,3); as 2 <= 3, they become (0,5).
    std::sort(ranges.begin(), ranges.end());
    QList<QPair<int, int>> merged;
    for (const auto &r : ranges) {
        if (!merged.isEmpty() && r.first <= merged.last().first + merged.last().second) {
            auto &m = merged.last();
            m.second = std::max(m.first + m.second, r.first + r.second) - m.first;
        } else {
            merged.append(r);
        }
    }
    return merged;
}

void TMatchDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (index.column() != m_column || m_keys.isEmpty()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    const QList<QPair<int, int>> ranges = MatchRanges(text, m_keys, m_fromLeft);
    // Mark positions are measured from the left edge, so text aligned otherwise is left to the
    // standard painting.
    if (ranges.isEmpty() || !(opt.displayAlignment & Qt::AlignLeft)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QWidget *widget = opt.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    // With the text removed, the style draws the background and selection only, and the text is
    // not painted twice.
    opt.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect r = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget).adjusted(margin, 0, -margin, 0);
    const QFontMetrics fm(opt.font);
    const QString shown = fm.elidedText(text, opt.textElideMode, r.width());
    painter->save();
    painter->setClipRect(r);
    const bool selected = opt.state & QStyle::State_Selected;
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(QPalette::Normal, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(r, int(opt.displayAlignment) | Qt::TextSingleLine, shown);
    // Marked parts: dark text on a light mark, readable on a selected row too.
    const QColor mark(255, 230, 120);
    painter->setPen(opt.palette.color(QPalette::Normal, QPalette::Text));
    for (const auto &m : ranges) {
        // The ranges refer to the full text, but shown may be shortened; as they are sorted, the
        // first one past its end finishes the loop.
        if (m.first >= shown.size())
            break;
        const int x = r.left() + fm.horizontalAdvance(shown.left(m.first));
        const QString part = shown.mid(m.first, m.second);
        const QRect box(x, r.top() + 1, fm.horizontalAdvance(part), r.height() - 2);
        painter->fillRect(box, mark);
        painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, part);
    }
    painter->restore();
}
