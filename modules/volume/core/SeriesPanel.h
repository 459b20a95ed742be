#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

class QListWidget;

// The layer picker of a volume form: one row per layer of the form's series,
// with the layer series' description and thumbnail.
class SeriesPanel : public QWidget
{
    Q_OBJECT

public:
    explicit SeriesPanel(QWidget *parent);

    void addLayer(const QString &text, const QImage &image);
    void setCurrentRow(int row);
    QListWidget *listWidget() const { return m_list; }

signals:
    void layerSelected(int layer);

private:
    QListWidget *m_list = nullptr;
};
