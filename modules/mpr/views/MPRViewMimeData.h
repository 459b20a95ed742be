#pragma once

#include <QMimeData>
#include <QPointer>
#include <QStringList>

class MPRView;

// The drag payload of an MPR cell: the format is announced but carries no
// bytes; the cell travels as an in-process pointer, read back only after the
// receiver has checked the data object's type.
class MPRViewMimeData : public QMimeData
{
    Q_OBJECT

public:
    MPRViewMimeData();
    ~MPRViewMimeData() override;

    static QString mimeType();

    QStringList formats() const override;
    // Null once the cell is gone.
    MPRView *view() const;
    void setView(MPRView *view);

private:
    QStringList m_formats;
    QPointer<MPRView> m_view;
};
