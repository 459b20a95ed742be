#pragma once

#include <QObject>
#include <QStringList>

class Series;
struct ImageFrameInfo;

// Composes the corner texts of an image for one group of modalities. A view
// owner makes one per refresh, gives it the window in use, reads the four
// corner lists and deletes it.
class DicomInfoTemplate : public QObject
{
    Q_OBJECT

public:
    explicit DicomInfoTemplate(QObject *parent = nullptr);

    // The window of the view, truncated towards zero by the caller.
    void setWindowLevel(int width, int center);
    int windowWidth() const { return m_windowWidth; }
    int windowCenter() const { return m_windowCenter; }

    virtual QStringList topLeftLines(Series *series, const ImageFrameInfo &info);
    virtual QStringList topRightLines(Series *series, const ImageFrameInfo &info);
    virtual QStringList bottomLeftLines(Series *series, const ImageFrameInfo &info);
    virtual QStringList bottomRightLines(Series *series, const ImageFrameInfo &info);

protected:
    // A then B, with one blank between them when both hold text.
    static QString joined(const QString &first, const QString &second);

private:
    int m_windowWidth = 0;
    int m_windowCenter = 0;
};

// A new template for the modality (compared exactly, case and all); the caller
// owns it.
DicomInfoTemplate *createDicomInfoTemplate(const QString &modality);
