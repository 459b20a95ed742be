#pragma once

#include <QColor>
#include <QPen>
#include <QString>
#include <QVector>
#include <QtGlobal>

// One signal trace: its values in time order and how to draw it. The
// waveform loader stores the raw stored values here, unscaled.
class DicomWaveformSamples
{
public:
    DicomWaveformSamples();

    void resize(int size);
    // Indexes outside 0 .. size - 1 are ignored (setValue) or read as 0.
    void setValue(int index, double value);
    double value(int index) const;
    // Linear between the neighbouring values; 0 outside 0 .. size - 1.
    double valueAt(double position) const;
    int size() const { return m_values.size(); }

    void updateRange();
    double minimum() const { return m_minimum; }
    double maximum() const { return m_maximum; }

    // An empty vector changes nothing.
    void setValues(const QVector<double> &values);
    // A null pointer or a count of 0 leaves the block empty.
    void setValues(const qint16 *values, int count);
    void setValues(const double *values, int count);

    // 0 while the values are phase angles.
    double offset() const { return m_phase ? 0.0 : m_offset; }
    void setOffset(double offset) { m_offset = offset; }
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    void setName(const QString &name) { m_name = name; }
    QPen pen() const { return m_pen; }
    void setPen(const QPen &pen) { m_pen = pen; }
    QColor color() const { return m_pen.color(); }
    void setColor(const QColor &color) { m_pen.setColor(color); }
    int penWidth() const { return m_pen.width(); }
    void setPenWidth(int width) { m_pen.setWidth(width); }

    // Replaces the values by their phase angles against a discrete Hilbert
    // transform of the trace.
    void toPhase();
    bool isPhase() const { return m_phase; }

private:
    template <typename T>
    void assign(const T *values, int count);

    QVector<double> m_values;
    QString m_name;
    QPen m_pen;
    double m_minimum = 0.0;
    double m_maximum = 0.0;
    double m_scale = 1.0;
    qint32 m_tag = 0;
    double m_offset = 0.0;
    bool m_phase = false;
};

// One channel of a multiplex group: calibration, filters, lead name and
// units, and its samples (owned).
class DicomWaveformChannel
{
public:
    DicomWaveformChannel() = default;
    ~DicomWaveformChannel();
    DicomWaveformChannel(const DicomWaveformChannel &) = delete;
    DicomWaveformChannel &operator=(const DicomWaveformChannel &) = delete;

    DicomWaveformSamples *samples() const { return m_samples; }
    // Takes ownership; a previous block is deleted.
    void setSamples(DicomWaveformSamples *samples);
    double sensitivity() const { return m_sensitivity; }
    void setSensitivity(double value) { m_sensitivity = value; }
    double sensitivityCorrection() const { return m_sensitivityCorrection; }
    void setSensitivityCorrection(double value) { m_sensitivityCorrection = value; }
    double baseline() const { return m_baseline; }
    void setBaseline(double value) { m_baseline = value; }
    // Channel Time Skew, in seconds.
    double timeSkew() const { return m_timeSkew; }
    void setTimeSkew(double value) { m_timeSkew = value; }
    double filterLowFrequency() const { return m_filterLowFrequency; }
    void setFilterLowFrequency(double value) { m_filterLowFrequency = value; }
    double filterHighFrequency() const { return m_filterHighFrequency; }
    void setFilterHighFrequency(double value) { m_filterHighFrequency = value; }
    quint16 bitsStored() const { return m_bitsStored; }
    void setBitsStored(quint16 value) { m_bitsStored = value; }
    QString label() const { return m_label; }
    // Lead names come as "Lead II" or "LEAD aVR": the word is dropped.
    void setLabel(const QString &label);
    QString units() const { return m_units; }
    void setUnits(const QString &units) { m_units = units; }

private:
    DicomWaveformSamples *m_samples = nullptr;
    double m_sensitivity = 0.0;
    double m_sensitivityCorrection = 0.0;
    double m_baseline = 0.0;
    double m_timeSkew = 0.0;
    double m_filterLowFrequency = 0.0;
    double m_filterHighFrequency = 0.0;
    quint16 m_bitsStored = 0;
    QString m_label;
    QString m_units;
};

// The decoded first multiplex group of one ECG object, as the pixel-data
// cache holds it. Owns its channels.
class DicomWaveform
{
public:
    DicomWaveform() = default;
    ~DicomWaveform();
    DicomWaveform(const DicomWaveform &) = delete;
    DicomWaveform &operator=(const DicomWaveform &) = delete;

    // As the dataset declares it, not the length of the channel list.
    quint16 channelCount() const { return m_channelCount; }
    void setChannelCount(quint16 count) { m_channelCount = count; }
    quint32 sampleCount() const { return m_sampleCount; }
    void setSampleCount(quint32 count) { m_sampleCount = count; }
    double samplingFrequency() const { return m_samplingFrequency; }
    void setSamplingFrequency(double hertz) { m_samplingFrequency = hertz; }
    quint16 bitsAllocated() const { return m_bitsAllocated; }
    void setBitsAllocated(quint16 bits) { m_bitsAllocated = bits; }
    QString sampleInterpretation() const { return m_sampleInterpretation; }
    void setSampleInterpretation(const QString &text) { m_sampleInterpretation = text; }

    // Takes ownership; null is ignored.
    void addChannel(DicomWaveformChannel *channel);
    // Null outside the channel list.
    DicomWaveformChannel *channel(int index) const;

private:
    QVector<DicomWaveformChannel *> m_channels;
    quint16 m_channelCount = 0;
    quint32 m_sampleCount = 0;
    double m_samplingFrequency = 0.0;
    quint16 m_bitsAllocated = 0;
    QString m_sampleInterpretation;
};
