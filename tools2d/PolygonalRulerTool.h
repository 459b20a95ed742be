#pragma once

#include "RulerTool.h"

class QAction;

// Measures the length of a path of any number of points, finished with a
// right click. Points can be inserted into a segment and removed again from
// the context menu.
class PolygonalRulerTool : public RulerTool
{
    Q_OBJECT

public:
    explicit PolygonalRulerTool(QObject *parent = nullptr);

    QString id() const override;
    BasePaintTool *createPaintTool() override;
    QString name() const override;
    QIcon icon() const override;
    QKeySequence shortcut() const override;

public slots:
    void insertPoint();
    void removePoint();
};
