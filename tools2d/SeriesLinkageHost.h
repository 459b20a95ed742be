#pragma once

#include "ImageFrameInfo.h"
#include "SeriesLinkageSettings.h"

#include <QSharedPointer>
#include <QVector>

class BaseToolView;
class Series;

// One series cell of a study view as the scout lines see it.
struct SeriesLinkageCell
{
    QSharedPointer<Series> series;   // null for an empty cell or one that shows no images
    int sequenceKind = 0;
    int phase = 0;
    QVector<int> pageImages;   // the image index of every place of the cell's page
    QVector<int> viewImages;   // the image index of every place that holds an image view
};

// The study view around an image view: its cells in order, which of them
// holds the view and which is the selected one, and the frame the view shows.
struct SeriesLinkageCells
{
    QVector<SeriesLinkageCell> cells;
    int viewCell = -1;
    int selectedCell = -1;
    ImageFrameInfo viewFrame;
};

// What the scout-line painter needs of the form that holds a view. The form
// is found among the view's parent widgets.
class SeriesLinkageHost
{
public:
    virtual ~SeriesLinkageHost();

    // A copy: the painter reads it whole at the start of every paint.
    virtual SeriesLinkageSettings seriesLinkageSettings() const = 0;
    // False when the view is not an image of this form inside a study view,
    // or the form's selected cell is no image series cell of that study view.
    virtual bool seriesLinkageCells(const BaseToolView *view, SeriesLinkageCells &cells) const = 0;
};
