/*
 * Gives a DICOM channel an identity that rests on its name alone, for copying, comparison, display
 * and validity.
 */
#include "EcgSource.h"

EcgSource::EcgSource(const QString &name) : m_name(name) {}

EcgSource::EcgSource(const EcgSource &other) = default;

EcgSource::~EcgSource() = default;

DicomEcgSource::DicomEcgSource(const QString &name) : EcgSource(name) {}

EcgSource *DicomEcgSource::clone() const
{
    return new DicomEcgSource(name());
}

bool DicomEcgSource::equals(const EcgSource &other) const
{
    return other.matches(*this);
}

bool DicomEcgSource::matches(const EcgSource &other) const
{
    // Case matters here, and the class of the other source is not checked.
    return name() == other.name();
}

QString DicomEcgSource::displayName() const
{
    return name();
}

bool DicomEcgSource::isValid() const
{
    return !name().isEmpty();
}
