/*
 * Writes a frame reference as text, frame number before UID.
 */
#include "DicomFrameRef.h"

QString DicomFrameRef::toString() const
{
    return QStringLiteral("frame=%1;objectUID=%2").arg(m_frame).arg(m_objectUid);
}
