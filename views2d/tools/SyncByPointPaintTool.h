#pragma once

#include "BasePaintTool.h"

#include <QString>
#include <QVector3D>

// Marks the point of the last sync-by-point click on whatever image of the
// same study its view shows: a white cross, projected onto the image plane.
class SyncByPointPaintTool : public BasePaintTool
{
    Q_OBJECT

public:
    static QString toolId();

    explicit SyncByPointPaintTool(QObject *parent = nullptr);

    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;

    // In patient millimetres; not finite while there is no point.
    QVector3D pointPos() const { return m_point; }

public slots:
    // Taken only when the view shows a series of that study.
    void setPointPos(const QString &studyUID, const QVector3D &pos);

private:
    QVector3D m_point;
};
