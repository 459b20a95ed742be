#pragma once

#include <QColor>

// How the image viewer draws the scout lines of linked series: which lines
// show and the colour and width of the current, bound and base lines. The
// form owns one; the scout-line commands edit it and the scout-line painter
// reads it.
struct SeriesLinkageSettings
{
    bool linesVisible = false;
    bool allLinesVisible = false;
    bool onSelectedView = false;
    bool fromSelectedView = false;
    QColor currentLineColor;
    double currentLineWidth = 0.0;
    QColor boundLineColor;
    double boundLineWidth = 0.0;
    QColor baseLineColor;
    double baseLineWidth = 0.0;

    // The stored choices; linesVisible stays off, it is never stored.
    static SeriesLinkageSettings fromSettings();
};
