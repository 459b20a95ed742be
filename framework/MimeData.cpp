/*
 * The constructor fills the format list, so formats() names it before any objects are set.
 */
#include "MimeData.h"

MimeData::MimeData()
    : m_formats{formatName()}
{
}

MimeData::~MimeData() = default;

QString MimeData::formatName()
{
    return QStringLiteral("application/tarvelon.obj");
}

QStringList MimeData::formats() const
{
    return m_formats;
}
