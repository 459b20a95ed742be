#pragma once

#include "BaseControllerTool.h"

#include <QList>

class ClippingBoxPaintTool;
class ClippingBoxView;
class QAction;

// Edits the clipping box of a ClippingBoxView with the mouse: hovering picks
// a face, a left drag moves it along its normal, and with Alt, Shift or Ctrl
// the whole box turns, moves or grows. A right press offers the box commands.
class ClippingBoxTool : public BaseControllerTool
{
    Q_OBJECT

public:
    explicit ClippingBoxTool(QObject *parent = nullptr);
    ~ClippingBoxTool() override;

    QString id() const override;
    BasePaintTool *createPaintTool() override;
    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;
    bool keyPressEvent(BaseToolView *view, QKeyEvent *event) override;
    bool keyReleaseEvent(BaseToolView *view, QKeyEvent *event) override;
    bool wheelEvent(BaseToolView *view, QWheelEvent *event) override;
    QString name() const override;
    QIcon icon() const override;
    QKeySequence shortcut() const override;

    // "Reset clipping box" and "Fit to model", owned by the tool.
    QList<QAction *> actions() const { return m_actions; }

public slots:
    void resetClippingBox();
    void fitToModel();

private:
    ClippingBoxView *boxView() const;
    ClippingBoxPaintTool *boxPainter() const;

    QList<QAction *> m_actions;
};
