#pragma once

#include "LoadSeriesThread.h"

#include <QSharedPointer>

class Series;

// The image viewer's loader: decodes a series' pixels on its own thread and
// reports each loaded image with imageLoaded(image, last image index).
class LoadSeriesImagesThread : public LoadSeriesThread
{
    Q_OBJECT

public:
    LoadSeriesImagesThread(const QSharedPointer<Series> &series, int sequenceKind);
    ~LoadSeriesImagesThread() override;

protected:
    void run() override;
    void notifyImageLoaded(int imageIndex, int order) override;

private:
    QSharedPointer<Series> m_series;
    int m_sequenceKind;
};
