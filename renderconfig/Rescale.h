#pragma once

class QDataStream;
struct SeriesImageInfo;

// The modality rescale of a series: real-world value = slope * stored + intercept.
// All arithmetic widens the float members to double first.
class Rescale
{
public:
    // A slope of 0 would make every inverse infinite, so it is stored as 1.
    Rescale(double slope = 1.0, double intercept = 0.0);
    // The rescale of a series' image description, by the same rule (made in
    // the DICOM layer, which knows the description).
    explicit Rescale(const SeriesImageInfo &info);

    float slope() const { return m_slope; }
    float intercept() const { return m_intercept; }

    // Stored value to real-world value.
    double apply(double value) const;
    // Real-world value to stored value.
    double applyInverse(double value) const;
    // The slope alone, for differences such as widths.
    double scale(double value) const;
    bool isIdentity() const;

private:
    float m_slope;
    float m_intercept;
};

QDataStream &operator<<(QDataStream &stream, const Rescale &rescale);
