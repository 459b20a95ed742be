#pragma once

#include <QString>

// The identity of a chart's signal: charts are found, compared, selected and
// removed by it.
class EcgSource
{
public:
    explicit EcgSource(const QString &name);
    EcgSource(const EcgSource &other);
    virtual ~EcgSource();

    QString name() const { return m_name; }

    virtual EcgSource *clone() const = 0;
    // Dispatches to the argument's own comparison.
    virtual bool equals(const EcgSource &other) const = 0;
    virtual bool matches(const EcgSource &other) const = 0;
    virtual QString displayName() const = 0;
    virtual bool isValid() const = 0;

private:
    QString m_name;
};

// One channel of a DICOM waveform, named by its label.
class DicomEcgSource : public EcgSource
{
public:
    explicit DicomEcgSource(const QString &name);

    EcgSource *clone() const override;
    bool equals(const EcgSource &other) const override;
    bool matches(const EcgSource &other) const override;
    QString displayName() const override;
    bool isValid() const override;
};
