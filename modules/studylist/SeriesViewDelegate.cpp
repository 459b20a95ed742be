/*
 * Paints a series tile: the base delegate draws thumbnail and text, then image count, modality and
 * up to two source flags go on top. tileMarks() works out texts, icons and positions without
 * painting, and paint() draws what is not empty. Views may pass indexes of a sort proxy or of the
 * model itself; toSource() brings both to the source row, which is the series' position in the
 * study. With a fixed width, tileOption() and sizeHint() apply the same constant, so that painted
 * and reserved widths agree.
 */
#include "SeriesViewDelegate.h"

#include "Series.h"
#include "SeriesListModel.h"
#include "Study.h"
#include "StudyListResources.h"

#include <QAbstractProxyModel>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

namespace {

QModelIndex toSource(const QModelIndex &index)
{
    // One proxy level is undone; an index that is not from a proxy comes back unchanged.
    if (const auto *proxy = qobject_cast<const QAbstractProxyModel *>(index.model()))
        return proxy->mapToSource(index);
    return index;
}

QString sourceFlagPath(const Series &series)
{
    // The series type matters just for kinds outside 1 to 4: type 1 then gets the fusion icon,
    // others an empty path, which paint() skips.
    switch (series.sourceKind()) {
    case 1:
        return QStringLiteral(":/StudyListViewerModule/images/folder-flag-16");
    case 2:
        return QStringLiteral(":/StudyListViewerModule/images/cdr-flag-16");
    case 3:
        return QStringLiteral(":/StudyListViewerModule/images/remote-flag-16");
    case 4:
        return QStringLiteral(":/StudyListViewerModule/images/storage-flag-16");
    default:
        return series.seriesType() == 1 ? QStringLiteral(":/StudyListViewerModule/images/fusion-series-16")
                                        : QString();
    }
}

} // namespace

SeriesViewDelegate::SeriesViewDelegate(SeriesListModel *model, QObject *parent, int layout, bool fixedWidth)
    : QItemDelegate(parent), m_model(model), m_layout(layout), m_fixedWidth(fixedWidth)
{
    ensureStudyListResources();
}

SeriesViewDelegate::~SeriesViewDelegate() = default;

QStyleOptionViewItem SeriesViewDelegate::tileOption(const QStyleOptionViewItem &option) const
{
    // The option arrives const, so a copy is narrowed. Longer text is elided at the right to fit.
    QStyleOptionViewItem tile(option);
    if (m_fixedWidth) {
        tile.textElideMode = Qt::ElideRight;
        tile.rect.setWidth(FixedTileWidth);
    }
    return tile;
}

void SeriesViewDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QModelIndex source = toSource(index);
    if (!source.isValid())
        return;
    const QStyleOptionViewItem tile = tileOption(option);
    // The base delegate reads its data through the index, so it gets the source index and bypasses
    // the proxy.
    QItemDelegate::paint(painter, tile, source);

    QFont font;
    font.setPointSize(9);
    painter->setFont(font);

    const TileMarks marks = tileMarks(tile.rect, index);
    painter->save();
    painter->setPen(QColor(255, 255, 110));
    // Text wider than its box runs on past the edge instead of being cut off.
    const int flags = Qt::AlignRight | Qt::TextDontClip;
    if (!marks.countText.isEmpty())
        painter->drawText(marks.countBox, flags, marks.countText);
    if (!marks.modality.isEmpty())
        painter->drawText(marks.modalityBox, flags, marks.modality);
    if (!marks.sourceFlag.isEmpty())
        painter->drawPixmap(marks.sourceFlagPos, QPixmap(marks.sourceFlag));
    if (!marks.secondFlag.isEmpty())
        painter->drawPixmap(marks.secondFlagPos, QPixmap(marks.secondFlag));
    painter->restore();
}

void SeriesViewDelegate::drawDecoration(QPainter *painter, const QStyleOptionViewItem &option, const QRect &rect,
                                        const QPixmap &pixmap) const
{
    if (pixmap.isNull() || !rect.isValid())
        return;
    const QPoint at = QStyle::alignedRect(option.direction, option.decorationAlignment, pixmap.size(), rect).topLeft();
    if (!(option.state & QStyle::State_Selected)) {
        painter->drawPixmap(at, pixmap);
        return;
    }
    // The tint the base delegate gives, made for this paint only.
    QImage tinted = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QColor color = option.palette.color(option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled,
                                        QPalette::Highlight);
    color.setAlphaF(0.3);
    QPainter tint(&tinted);
    // SourceAtop keeps the image's own alpha, so transparent parts stay transparent under the 30
    // percent highlight.
    tint.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    tint.fillRect(tinted.rect(), color);
    // The painter has to let go of the image before it is drawn elsewhere.
    tint.end();
    painter->drawImage(at, tinted);
}

QSize SeriesViewDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QItemDelegate::sizeHint(option, index);
    if (m_fixedWidth)
        size.setWidth(FixedTileWidth);
    return size;
}

SeriesViewDelegate::TileMarks SeriesViewDelegate::tileMarks(const QRect &rect, const QModelIndex &index) const
{
    TileMarks marks;
    const QModelIndex source = toSource(index);
    const QSharedPointer<Study> study = m_model ? m_model->study() : QSharedPointer<Study>();
    const QSharedPointer<Series> series =
        study && source.isValid() ? study->seriesAt(source.row()) : QSharedPointer<Series>();
    // Without a study or series the marks stay empty, and paint() adds nothing to the tile.
    if (!series)
        return marks;

    const int groups = series->groupCount(0);
    const int frames = series->frameCount(0, 0);
    // Layout 1 takes the larger of frames and images: 1 frame in the first image and 40 images
    // count as 40. Other layouts would show 1.
    const int images = m_layout == 1 ? std::max(frames, series->imageCount()) : frames;
    // One group with 20 images reads "(20)", three groups "(3x20)". One group without images gets
    // no text, while zero groups still give "(0x...)".
    if (groups == 1) {
        if (images > 0)
            marks.countText = QStringLiteral("(%1)").arg(images);
    } else {
        marks.countText = QStringLiteral("(%1x%2)").arg(groups).arg(images);
    }
    marks.modality = series->modality();

    const int x = rect.x();
    const int y = rect.y();
    // Layout 1: a 96-pixel band centred on the tile, cut toward zero.
    const int band = int(x + rect.width() * 0.5 - 48);
    // For a tile at x 10 and 150 wide the band starts at 10 + 75 - 48 = 37. The boxes then start
    // at 39 and, being 94 wide, end with the band at 133.
    const int left = m_layout == 1 ? band : x;
    const QSize box(94, 20);
    marks.countBox = QRect(QPoint(left + 2, y + 2), box);
    marks.modalityBox = QRect(QPoint(left + 2, y + (m_layout == 1 ? 84 : 82)), box);
    marks.sourceFlag = sourceFlagPath(*series);
    marks.sourceFlagPos = m_layout == 1 ? QPoint(band + 1, y + 2) : QPoint(x + 4, y + 2);
    // Kind 4 already has the storage flag as its first mark, so it is not drawn twice. For other
    // available series it goes to the right of the first flag, by 17 pixels in layout 1 and 18
    // otherwise.
    if (series->isAvailable() && series->sourceKind() != 4) {
        marks.secondFlag = QStringLiteral(":/StudyListViewerModule/images/storage-flag-16");
        marks.secondFlagPos = m_layout == 1 ? QPoint(band + 18, y + 2) : QPoint(x + 22, y + 2);
    }
    return marks;
}
