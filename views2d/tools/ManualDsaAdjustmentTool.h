#pragma once

#include "BaseControllerTool.h"

class ManualDsaAdjustmentPaintTool;

// Moves the DSA mask of an image view by one pixel per click on one of the
// chevrons its paint tool draws. A press on a chevron counts only when it is
// released on the same one.
class ManualDsaAdjustmentTool : public BaseControllerTool
{
    Q_OBJECT

public:
    explicit ManualDsaAdjustmentTool(QObject *owner = nullptr);

    QString id() const override;
    QString name() const override;
    QIcon icon() const override;
    BasePaintTool *createPaintTool() override;
    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event) override;

private:
    // The painter of the tool's view, once that view is the event's.
    ManualDsaAdjustmentPaintTool *painterFor(BaseToolView *view, bool followView);
    int buttonAt(BaseToolView *view, QMouseEvent *event) const;
};
