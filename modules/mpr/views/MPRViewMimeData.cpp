/*
 * Announces the drag format from a list fixed at construction and hands the dragged cell over as a
 * guarded pointer, without serialising it.
 */
#include "MPRViewMimeData.h"

#include "MPRView.h"

MPRViewMimeData::MPRViewMimeData()
    : m_formats{mimeType()}
{
}

MPRViewMimeData::~MPRViewMimeData() = default;

QString MPRViewMimeData::mimeType()
{
    return QStringLiteral("application/tarvelon.mprview.obj");
}

QStringList MPRViewMimeData::formats() const
{
    return m_formats;
}

MPRView *MPRViewMimeData::view() const
{
    return m_view.data();
}

void MPRViewMimeData::setView(MPRView *view)
{
    m_view = view;
}
