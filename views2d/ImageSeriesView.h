#pragma once

#include "SeriesView.h"

// The series cell of the 2-D image viewer: a grid of image views over one
// series, with its sliders, cine players and display state.
class ImageSeriesView : public SeriesView
{
    Q_OBJECT

public:
    explicit ImageSeriesView(QWidget *parent = nullptr);
    ~ImageSeriesView() override;

    // The frame-sequence kind shown: 0 natural order, 1 spatially sorted.
    int sequenceKind() const { return m_sequenceKind; }
    void setSequenceKind(int kind) { m_sequenceKind = kind; }
    // 0 normal, 1 DSA, 2 ADC.
    int displayMode() const { return m_displayMode; }

private:
    int m_sequenceKind = 0;
    int m_displayMode = 0;
};
