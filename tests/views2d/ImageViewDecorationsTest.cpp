// The orientation letters and the scale bar on an image view showing
// pydicom's CT_small: rows along +x, columns along +y, 0.661468 mm pixels.
#include "../tools2d/DecorationRecorder.h"

#include "DicomObject.h"
#include "ImageFrameInfo.h"
#include "ImageView.h"
#include "OrientationsPaintTool.h"
#include "RasterImage.h"
#include "RenderConfig.h"
#include "ScalePaintTool.h"
#include "TestData.h"
#include "WindowLevel.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace {

// Paints the orientation letters and the scale bar over a 128 x 128 view and checks what was
// drawn. The pixels are blank: the decorations depend only on the frame's attributes, the view's
// state and its zoom. Each test changes flips, rotation, labels or frame, then paints the tool
// into a recording device, whose texts and white lines are compared with the expected ones.
class CtSmallView : public testing::Test
{
protected:
    void SetUp() override
    {
        DicomObject object(QStringLiteral("1.2.826.0.1.3680043.10.999.51"), 1);
        object.setFilePath(pydicomTestFile(QStringLiteral("CT_small.dcm")));
        ImageFrameInfo info;
        info.size = QSize(128, 128);
        info.attributes = object.frameAttributes(0);
        m_view.resize(300, 200);
        m_view.setLayer(0, RasterImage(QSize(128, 128), RasterImage::Unsigned8), QString(), WindowLevel(128, 256),
                        RenderConfig(), QTransform());
        m_view.setFrame(0, DicomFrameRef(object.sopInstanceUid(), 0), info);
        m_view.setLabelsVisible(true);
        m_view.grab();   // the fitted zoom takes effect with a render
    }

    struct Painted
    {
        QVector<DecorationRecorder::Text> texts;
        QVector<DecorationRecorder::Line> whiteLines;
    };

    Painted paint(BasePaintTool &tool)
    {
        DecorationRecorder device;
        QPainter painter(&device);
        tool.paint(m_view.viewportInfo(), &painter);
        painter.end();
        return { device.texts(), device.linesIn(Qt::white) };
    }

    QString letters(OrientationsPaintTool &tool)
    {
        QString result;
        // The letters are joined in the order they were painted, so a change of drawing order
        // fails the tests as well.
        for (const DecorationRecorder::Text &text : paint(tool).texts)
            result += text.text;
        return result;
    }

    ImageView m_view;
};

} // namespace

// Left, right, top and bottom edge, then around the square and inside it.
TEST_F(CtSmallView, LettersFollowTheImagePlaneAndItsFlips)
{
    OrientationsPaintTool tool;
    EXPECT_EQ(letters(tool), QStringLiteral("RLAPRLAPF"));

    // A flip about the Y axis swaps only R and L, one about the X axis only A and P; the inner F
    // stays.
    m_view.setFlip(Qt::YAxis, true);
    EXPECT_EQ(letters(tool), QStringLiteral("LRAPLRAPF"));
    m_view.setFlip(Qt::YAxis, false);
    m_view.setFlip(Qt::XAxis, true);
    EXPECT_EQ(letters(tool), QStringLiteral("RLPARLPAF"));
    m_view.setFlip(Qt::XAxis, false);
    m_view.setRotation(90);
    // The turn is clockwise: R goes from the left edge to the top, and P from the bottom to the
    // left.
    EXPECT_EQ(letters(tool), QStringLiteral("PARLPARLF"));

    m_view.setLabelsVisible(false);
    EXPECT_TRUE(letters(tool).isEmpty());
}

TEST_F(CtSmallView, ScaleBarIsTenCentimetresAtTheFittedZoom)
{
    ScalePaintTool tool;
    const double zoom = m_view.effectiveZoom();
    // The height limits the fit: 200 / 128 = 1.5625 is less than 300 / 128.
    ASSERT_NEAR(zoom, 200.0 / 128.0, 1e-9);
    const QVector<DecorationRecorder::Line> lines = paint(tool).whiteLines;
    ASSERT_EQ(lines.size(), 12);
    // 100 mm are 151.18 image pixels, or about 236.2 view pixels at zoom 1.5625.
    EXPECT_NEAR(lines.last().line.length(), 100.0 / 0.661468 * zoom, 1e-3);

    m_view.setLabelsVisible(false);
    EXPECT_TRUE(paint(tool).whiteLines.isEmpty());
    // The labels come back on first, so that the missing bar below is due to the spacing alone.
    m_view.setLabelsVisible(true);
    m_view.setFrame(0, DicomFrameRef(), ImageFrameInfo());   // no spacing
    EXPECT_TRUE(paint(tool).whiteLines.isEmpty());
}
