#pragma once

#include <QList>
#include <QObject>
#include <QString>

class DicomWaveform;
class EcgModel;
class EcgSource;

// The charts of one ECG view, top to bottom, with their common time position
// (ticks from the first sample), tape speed and selection.
class MultiEcgModel : public QObject
{
    Q_OBJECT

public:
    explicit MultiEcgModel(QObject *parent = nullptr);
    ~MultiEcgModel() override;

    // The sources stay the caller's: each chart clones its own.
    virtual void setSources(QList<EcgSource *> sources) = 0;
    virtual void addCharts(const QList<EcgSource *> &sources) = 0;
    virtual EcgModel *addChart(const EcgSource &source) = 0;

    QList<EcgModel *> charts() const { return m_charts; }
    EcgModel *chart(int index) const;
    int chartCount() const { return m_charts.size(); }
    EcgModel *currentChart() const;
    quint64 currentTimestamp() const { return m_timestamp; }
    float tapeSpeed() const { return m_tapeSpeed; }
    void setTapeSpeed(float mmPerSecond);
    quint64 ticksPerSecond() const { return m_ticksPerSecond; }
    void setTicksPerSecond(quint64 ticks) { m_ticksPerSecond = ticks; }
    int timePositionMode() const { return m_timePositionMode; }
    void setTimePositionMode(int mode) { m_timePositionMode = mode; }
    static double positionFactor(int mode);
    // The visible window of a length in ticks; the start may be negative.
    qint64 windowStart(quint64 length) const;
    qint64 windowEnd(quint64 length) const;

    // The charts' own sources, in chart order.
    QList<EcgSource *> sources() const;
    EcgModel *findChart(const EcgSource &source) const;
    void appendChart(EcgModel *chart);
    // The index must be valid. The selection is cleared.
    void removeChartAt(int index);
    void clear();
    void distributeLevels(int height);
    void sortCharts();
    void stepCurrentChartScale(double delta);
    // Mode 0 "m:ss.mmm", mode 1 "s.mmm"; other modes give an empty text.
    QString formatTime(qint64 time, int mode, bool withUnit) const;

signals:
    void timestampChanged(quint64 timestamp);
    void ecgTapeSpeedChanged(float mmPerSecond);
    void dataChanged();
    void dataReset();

public slots:
    void setCurrentTimestamp(qint64 timestamp);
    void onCurrentChartChanged(EcgModel *chart);
    void removeChart(const EcgSource &source);

private slots:
    void onAddSamples(quint64 timestamp);
    void onDataChanged();

private:
    QList<EcgModel *> m_charts;
    int m_currentChart = -1;
    int m_timePositionMode = 2;
    int m_followSamples = 1;
    float m_tapeSpeed = 100.0f;
    quint64 m_timestamp = 0;
    quint64 m_ticksPerSecond = 1;
};

// The charts of one DICOM waveform, one per channel label, in nanoseconds.
class DicomMultiEcgModel : public MultiEcgModel
{
    Q_OBJECT

public:
    explicit DicomMultiEcgModel(QObject *parent = nullptr);

    void setSources(QList<EcgSource *> sources) override;
    void addCharts(const QList<EcgSource *> &sources) override;
    EcgModel *addChart(const EcgSource &source) override;

    // Set before any chart is added; the record outlives the model.
    void setWaveform(const DicomWaveform *waveform) { m_waveform = waveform; }
    const DicomWaveform *waveform() const { return m_waveform; }

private:
    const DicomWaveform *m_waveform = nullptr;
};
