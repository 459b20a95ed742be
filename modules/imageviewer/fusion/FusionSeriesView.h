#pragma once

#include "ImageSeriesView.h"

#include <QList>
#include <QSharedPointer>

class Series;

// The fused series in the spatial order, with bare image views, loading the
// images of newly added layers one series at a time.
class FusionSeriesView : public ImageSeriesView
{
    Q_OBJECT

public:
    explicit FusionSeriesView(QWidget *parent = nullptr);

    ImageView *createImageView() override;
    QList<QSharedPointer<Series>> pendingLayers() const { return m_pendingLayers; }

public slots:
    void onLayerAdded(const QSharedPointer<Series> &series);

protected slots:
    void onLoadSeriesImagesThreadFinished(LoadSeriesThread *thread) override;

private:
    QList<QSharedPointer<Series>> m_pendingLayers;
};
