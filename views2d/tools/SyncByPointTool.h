#pragma once

#include "BaseControllerTool.h"

#include <QVector3D>

struct DicomFrameAttributes;

// A click on an image names a point of the patient: every other image series
// of the same study view jumps to its image nearest to that point, and the
// tool's paint tools mark the point on the images of that study.
class SyncByPointTool : public BaseControllerTool
{
    Q_OBJECT

public:
    explicit SyncByPointTool(QObject *owner = nullptr);

    QString id() const override;
    QString name() const override;
    QIcon icon() const override;
    QKeySequence shortcut() const override;
    BasePaintTool *createPaintTool() override;
    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;

    // Between image pixels (z along the normal) and patient millimetres. A
    // frame without a plane in the patient has no such mapping: both answer
    // a point that is not finite there, never the origin.
    static QVector3D toPatient(const DicomFrameAttributes &attributes, const QVector3D &pixel);
    static QVector3D fromPatient(const DicomFrameAttributes &attributes, const QVector3D &patient);

signals:
    void pointChanged(const QString &studyUID, const QVector3D &pos);
};
