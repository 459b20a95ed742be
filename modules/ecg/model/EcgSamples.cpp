/*
 * Fills a sample block from a vector or a raw array, converting to double, and lets it be read
 * through once.
 */
#include "EcgSamples.h"

BaseEcgSamples::~BaseEcgSamples() = default;

DicomEcgSamples::DicomEcgSamples() = default;

bool DicomEcgSamples::next()
{
    // Emptying the vector brings count() to 0, which is what ends a reader's loop; the values are
    // gone afterwards.
    m_values.clear();
    return false;
}

void DicomEcgSamples::setValues(const QVector<double> &values)
{
    if (!values.isEmpty())
        m_values = values;
}

void DicomEcgSamples::setValues(const qint16 *values, int count)
{
    m_values.clear();
    if (!values || count < 1)
        return;
    m_values.reserve(count);
    for (int i = 0; i < count; ++i)
        m_values.append(double(values[i]));
}

void DicomEcgSamples::setValues(const double *values, int count)
{
    m_values.clear();
    if (!values || count < 1)
        return;
    m_values.reserve(count);
    for (int i = 0; i < count; ++i)
        m_values.append(values[i]);
}
