#pragma once

#include <QVector>
#include <QtGlobal>

// A block of consecutive samples, read chunk by chunk: read count() values,
// then next(), for as long as count() is not 0.
class BaseEcgSamples
{
public:
    virtual ~BaseEcgSamples();

    virtual quint64 startTimestamp() const = 0;
    virtual quint64 samplePeriod() const = 0;
    virtual int count() const = 0;
    virtual bool next() = 0;
    // No range check: the reader stays below count().
    virtual float value(int index) const = 0;
};

// The whole block in one chunk.
class DicomEcgSamples : public BaseEcgSamples
{
public:
    DicomEcgSamples();

    quint64 startTimestamp() const override { return m_start; }
    quint64 samplePeriod() const override { return m_period; }
    int count() const override { return m_values.size(); }
    bool next() override;
    float value(int index) const override { return float(m_values[index]); }

    void setStartTimestamp(quint64 start) { m_start = start; }
    void setSamplePeriod(quint64 period) { m_period = period; }
    // An empty vector leaves the block unchanged.
    void setValues(const QVector<double> &values);
    // A null array or a count below 1 leaves the block empty.
    void setValues(const qint16 *values, int count);
    void setValues(const double *values, int count);

private:
    QVector<double> m_values;
    quint64 m_start = 0;
    quint64 m_period = 0;
};
