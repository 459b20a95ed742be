#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QVector>

class BaseEcgSamples;
class DicomWaveformSamples;
class EcgSource;

// The model of one chart: its signal, zero-line position, vertical scale,
// sensitivity and the mean level its trace is drawn around.
class EcgModel : public QObject
{
    Q_OBJECT

public:
    EcgModel(const EcgSource &source, QObject *parent = nullptr);
    ~EcgModel() override;

    // Null when the chart has no data; otherwise owned by the caller.
    virtual BaseEcgSamples *samples(quint64 from, quint64 to) const = 0;
    virtual void computeLevel(quint64 from, quint64 to) = 0;
    virtual void setSensitivity(double sensitivity, const QString &units);

    EcgSource *source() const { return m_source; }
    double level() const { return m_level; }
    void setLevel(double level) { m_level = level; }
    // Millimetres per sample unit.
    double scale() const { return m_scale; }
    double mmPerMv() const { return m_scale / m_sensitivity; }
    void setMmPerMv(double mmPerMv);
    // The caller announces the change.
    void increaseScale();
    void decreaseScale();
    float meanLevel() const { return m_meanLevel; }
    QColor color() const { return m_color; }
    void setColor(const QColor &color) { m_color = color; }
    double sensitivity() const { return m_sensitivity; }
    QString units() const { return m_units; }

    // Millimetres per millivolt, ascending.
    static QVector<float> scaleList();
    static int nearestScaleIndex(float mmPerMv);

signals:
    void dataChanged();

public slots:
    void onHeightChanged(int level);

protected:
    void setScale(double scale) { m_scale = scale; }
    void setMeanLevel(float level) { m_meanLevel = level; }
    void storeSensitivity(double sensitivity, const QString &units);

private:
    EcgSource *m_source = nullptr;
    double m_level = 0.0;
    double m_scale = 1.0;
    float m_meanLevel = 0.0f;
    QColor m_color = Qt::black;
    double m_sensitivity = 1.0;
    QString m_units;
};

// The chart of one channel of a DICOM waveform. The samples belong to the
// waveform record, which outlives the chart.
class DicomEcgModel : public EcgModel
{
    Q_OBJECT

public:
    DicomEcgModel(const EcgSource &source, QObject *parent = nullptr);

    BaseEcgSamples *samples(quint64 from, quint64 to) const override;
    void computeLevel(quint64 from, quint64 to) override;
    // Converts microvolts and volts to millivolts; a sensitivity of 0 or not
    // finite (none stored) makes the chart uncalibrated: 1, no unit.
    void setSensitivity(double sensitivity, const QString &units) override;

    void setSamples(const DicomWaveformSamples *samples) { m_samples = samples; }
    const DicomWaveformSamples *sampleBlock() const { return m_samples; }
    void setSamplingFrequency(double hertz) { m_samplingFrequency = hertz; }
    double samplingFrequency() const { return m_samplingFrequency; }
    void setTicksPerSecond(quint64 ticks) { m_ticksPerSecond = ticks; }

    // Ticks per sample; 0 when the frequency gives no usable time axis (0,
    // negative, not finite, or a period shorter than one tick).
    double ticksPerSample() const;

private:
    const DicomWaveformSamples *m_samples = nullptr;
    double m_samplingFrequency = 1.0;
    quint64 m_ticksPerSecond = 1;
};
