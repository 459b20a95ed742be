// The bare program of the open-series benchmark as a process of its own, as
// someone would write it without the viewer: read one DICOM file with DCMTK,
// window it, draw it scaled to fit a new window, and say "painted" on stdout
// when that paint returns. Started by bench_open_series, which times it from
// process start.
#include <dcmtk/dcmimgle/dcmimage.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <cstdio>

namespace {

class ImageWindow : public QWidget
{
public:
    explicit ImageWindow(QImage image) : m_image(std::move(image)) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QRect target(QPoint(0, 0), m_image.size().scaled(size(), Qt::KeepAspectRatio));
        target.moveCenter(rect().center());
        painter.drawImage(target, m_image);
        painter.end();
        if (!m_said) {
            m_said = true;
            std::puts("painted");
            std::fflush(stdout);
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        }
    }

private:
    QImage m_image;
    bool m_said = false;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    if (argc < 2)
        return 2;
    DicomImage dicom(QFile::encodeName(QString::fromLocal8Bit(argv[1])).constData());
    if (dicom.getStatus() != EIS_Normal)
        return 1;
    // A stored window of width 0 is none.
    if (dicom.getWindowCount() == 0 || !dicom.setWindow(0))
        dicom.setMinMaxWindow();
    const int width = int(dicom.getWidth());
    const int height = int(dicom.getHeight());
    const auto *pixels = static_cast<const uchar *>(dicom.getOutputData(8));
    if (!pixels)
        return 1;
    ImageWindow window(QImage(pixels, width, height, width, QImage::Format_Grayscale8).copy());
    window.resize(1600, 1000);
    window.show();
    return application.exec();
}
