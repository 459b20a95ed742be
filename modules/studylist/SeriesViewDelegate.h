#pragma once

#include <QItemDelegate>
#include <QPoint>
#include <QRect>
#include <QString>

class SeriesListModel;

// Paints a series tile: the thumbnail and description, then the marks over
// it (image count, modality, where the series came from). Layout 1 centres
// the marks on the 96-pixel thumbnail band of the tile; layout 2 keeps them
// at the tile's left edge.
class SeriesViewDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    static constexpr int FixedTileWidth = 108;

    // What is painted over one tile and where; empty texts and paths are not painted.
    struct TileMarks
    {
        QString countText;
        QRect countBox;
        QString modality;
        QRect modalityBox;
        QString sourceFlag;
        QPoint sourceFlagPos;
        QString secondFlag;
        QPoint secondFlagPos;
    };

    SeriesViewDelegate(SeriesListModel *model, QObject *parent, int layout, bool fixedWidth);
    ~SeriesViewDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The marks for the tile of the index (a proxy's or the model's) in the
    // given rectangle; all empty when the series is unknown.
    TileMarks tileMarks(const QRect &rect, const QModelIndex &index) const;

protected:
    // The thumbnail, tinted with the highlight when the tile is selected.
    // The base delegate keeps each tinted pixmap in the process's pixmap
    // cache under the pixmap's key; a thumbnail comes as a new pixmap to
    // every paint, so each repaint of a selected tile (every return to the
    // study list's tab) would take another entry until the cache is full.
    void drawDecoration(QPainter *painter, const QStyleOptionViewItem &option, const QRect &rect,
                        const QPixmap &pixmap) const override;

private:
    QStyleOptionViewItem tileOption(const QStyleOptionViewItem &option) const;

    SeriesListModel *m_model = nullptr;
    int m_layout = 1;
    bool m_fixedWidth = true;
};
