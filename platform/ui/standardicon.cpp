#include "standardicon.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>
#include <optional>

namespace ui {

namespace {

// A standard icon drawn from the style's small pixmap where that is the icon's own 16-pixel
// file, and from the style's full icon, made on first need, at every other size.
class StandardIconEngine final : public QIconEngine
{
public:
    StandardIconEngine(QStyle *style, QStyle::StandardPixmap which)
        : m_style(style), m_which(which)
    {
    }

    QIconEngine *clone() const override { return new StandardIconEngine(*this); }
    QString key() const override { return QStringLiteral("StandardIconEngine"); }

    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        if (isSmall(size))
            return size;
        return full().actualSize(size, mode, state);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        if (!isSmall(size))
            return full().pixmap(size, mode, state);
        QPixmap &kept = m_modes[int(mode)];
        if (kept.isNull()) {
            if (mode == QIcon::Normal) {
                kept = m_small;
            } else {
                // As a pixmap icon makes its other modes: from the normal pixmap and the palette.
                QStyleOption opt;
                opt.palette = QGuiApplication::palette();
                kept = QApplication::style()->generatedIconPixmap(mode, m_small, &opt);
            }
        }
        return kept;
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        if (scale == 1.0)
            return pixmap(size, mode, state);
        return full().pixmap(QSize(qRound(size.width() / scale), qRound(size.height() / scale)), scale, mode,
                             state);
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        if (dpr != 1.0 || !isSmall(rect.size())) {
            full().paint(painter, rect, Qt::AlignCenter, mode, state);
            return;
        }
        painter->drawPixmap(rect.topLeft(), pixmap(rect.size(), mode, state));
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return full().availableSizes(mode, state);
    }

    bool isNull() override { return small().isNull() ? full().isNull() : false; }

private:
    QStyle *style() const { return m_style ? m_style.data() : QApplication::style(); }

    const QPixmap &small()
    {
        if (!m_smallRead) {
            m_small = style()->standardPixmap(m_which);
            m_smallRead = true;
        }
        return m_small;
    }

    // Only where the style's own icon gives the same pixels: its 16-pixel file at 16 pixels.
    bool isSmall(const QSize &size)
    {
        const QPixmap &pm = small();
        return size == QSize(16, 16) && pm.size() == size && pm.devicePixelRatio() == 1.0;
    }

    const QIcon &full()
    {
        if (!m_full)
            m_full = style()->standardIcon(m_which);
        return *m_full;
    }

    QPointer<QStyle> m_style;
    QStyle::StandardPixmap m_which;
    bool m_smallRead = false;
    QPixmap m_small;
    QPixmap m_modes[4];
    std::optional<QIcon> m_full;
};

} // namespace

QIcon standardIcon(QStyle *style, QStyle::StandardPixmap icon)
{
    // Kept per style and dropped with it, so that no icon outlives the application's style.
    static QHash<const QStyle *, QHash<int, QIcon>> cache;
    auto icons = cache.find(style);
    if (icons == cache.end()) {
        icons = cache.insert(style, {});
        QObject::connect(style, &QObject::destroyed, [style] { cache.remove(style); });
    }
    auto it = icons->constFind(int(icon));
    if (it == icons->constEnd())
        it = icons->insert(int(icon), QIcon(new StandardIconEngine(style, icon)));
    return *it;
}

void prepareButtonIcons(const QWidget *root)
{
    for (const QAbstractButton *b : root->findChildren<QAbstractButton *>()) {
        const QIcon icon = b->icon();
        if (icon.isNull())
            continue;
        icon.pixmap(b->iconSize(), QIcon::Normal);
        if (!b->isEnabled())
            icon.pixmap(b->iconSize(), QIcon::Disabled);
    }
}

} // namespace ui
