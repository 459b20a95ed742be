#pragma once

#include "BasePaintTool.h"

// The drawing half of the measurement and annotation tools and the owner of
// their objects. Off-screen captures draw only paint tools of this kind.
class OverlayPaintTool : public BasePaintTool
{
    Q_OBJECT

public:
    explicit OverlayPaintTool(QObject *parent = nullptr);
    ~OverlayPaintTool() override;

    int objectCount() const;

public slots:
    // Deletes every object and repaints the view.
    virtual void erase();
};
