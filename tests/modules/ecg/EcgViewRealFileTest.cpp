#include "EcgTestFiles.h"
#include "EcgViewFixtures.h"

#include <QImage>

using namespace EcgTestFiles;

namespace {

::testing::Environment *const s_ecgViewRealFileTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new DecoderEnvironment);

bool isTrace(QRgb pixel)
{
    return qGreen(pixel) > 120 && qGreen(pixel) > qRed(pixel) + 60 && qGreen(pixel) > qBlue(pixel) + 60;
}

} // namespace

// Lead II's first R peak (sample 527, stored 910, 1137.5 µV in pydicom) on the
// grabbed view at 50 mm/s and 10 mm/mV, at the screen's physical resolution.
TEST(EcgViewRealFile, LeadTwoPeakOnScreen)
{
    auto object = recordFor(original());
    object->setKind(5);
    PixelDataHandle handle = object->lockWaveformData();
    ASSERT_TRUE(handle.data());
    auto model = modelOver(waveformOf(handle));
    ASSERT_EQ(model->chartCount(), 12);

    MultiElectrocardiogramView view;
    view.resize(600, 1300);
    view.setModel(model.get());
    model->setTapeSpeed(50);
    for (EcgModel *chart : model->charts())
        chart->setMmPerMv(10);
    const double level = model->chart(1)->level();
    ASSERT_EQ(level, 200.0);

    const QImage image = view.grab().toImage();
    const double x = 0.527 * 50 * view.physicalDpiX() / 25.4;
    const double top = level - 910 * 0.00125 * 10 * view.physicalDpiY() / 25.4;
    int found = 10000;
    for (int column : {int(x), int(x) + 1}) {
        for (int y = int(level) - 80; y <= int(level) + 5; ++y) {
            if (isTrace(image.pixel(column, y))) {
                found = std::min(found, y);
                break;
            }
        }
    }
    // Pixel row y covers [y, y + 1): its centre is compared.
    EXPECT_NEAR(found + 0.5, top, 1.0) << "column " << x;
}
