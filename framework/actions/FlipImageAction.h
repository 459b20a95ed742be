#pragma once

#include <QAction>

// Mirrors the images: about the Y axis (horizontal flip) or the X axis
// (vertical flip). The form applies it; the command only says which.
class FlipImageAction : public QAction
{
    Q_OBJECT

public:
    FlipImageAction(Qt::Axis axis, QObject *parent);
    ~FlipImageAction() override;

    Qt::Axis axis() const { return m_axis; }

signals:
    void flipImage(Qt::Axis axis, bool flip);

private slots:
    void onTriggered(bool checked);

private:
    Qt::Axis m_axis;
};
