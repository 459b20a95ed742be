// The bare program of the open-series benchmark as a process of its own, as
// someone would write it without the viewer: read one DICOM file with DCMTK,
// window it, draw it scaled to fit a new window, and say "painted" on stdout
// when that paint returns. Started by bench_open_series, which times it from
// process start.
#include "OpenSeriesBareFrame.h"

#include <QApplication>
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
    const QImage image = bareWindowedFrame(QString::fromLocal8Bit(argv[1]));
    if (image.isNull())
        return 1;
    ImageWindow window(image);
    window.resize(1600, 1000);
    window.show();
    return application.exec();
}
