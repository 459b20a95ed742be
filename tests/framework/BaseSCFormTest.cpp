/*
 * Builds a capture form that overrides just the view operations and checks what the base class
 * does by itself: the mode, scale and size settings read back what was set, and the slice,
 * parameter and rendering calls answer empty, null or zero.
 */
#include "BaseSCForm.h"
#include "RasterImage.h"
#include "Study.h"

#include <gtest/gtest.h>

namespace {

// Only the operations every capturing form must answer.
class MinimalCaptureForm : public BaseSCForm
{
public:
    QImage grabViewImage() override { return QImage(); }
    QPointF capturePixelSpacing(int) override { return QPointF(); }
    QVector3D mapToPatient(int) override { return QVector3D(); }
    QPair<QVector3D, QVector3D> viewPlaneAxes(int) override { return {}; }
    QSharedPointer<Study> study() override { return {}; }
    RasterImage grabViewRasterImage(int) override { return RasterImage(); }
};

} // namespace

TEST(BaseSCFormTest, SettingsStartAsShownAndOptionalOperationsAnswerEmpty)
{
    MinimalCaptureForm form;
    EXPECT_EQ(form.captureMode(), 1);
    EXPECT_DOUBLE_EQ(form.captureScale(), 1.0);
    // QSize counts as invalid when either side is negative, so an unset size differs from 0 x 0.
    EXPECT_FALSE(form.captureSize().isValid());
    form.setCaptureMode(2);
    form.setCaptureScale(0.5);
    form.setCaptureSize(QSize(300, 200));
    EXPECT_EQ(form.captureMode(), 2);
    EXPECT_DOUBLE_EQ(form.captureScale(), 0.5);
    EXPECT_EQ(form.captureSize(), QSize(300, 200));

    EXPECT_TRUE(form.sliceOffsets(0, 1.0, 0).isEmpty());
    EXPECT_TRUE(form.slicePosition(0, 2.0, 0).isNull());
    EXPECT_FALSE(form.grabSliceRasterImage(0, 2.0, 0).isValid());
    EXPECT_EQ(form.createCaptureParams(QSize(64, 64)), 0);
    // Hands back the 0 that createCaptureParams answered: releasing parameters that were not made
    // must do no harm.
    form.destroyCaptureParams(0);
    const RasterImage rendered = form.renderRasterImage(0, 2, 30.0, false, 0);
    EXPECT_FALSE(rendered.isValid());
}
