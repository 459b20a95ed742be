/*
 * Checks region statistics, box texts and point values on real DICOM files. show() puts frame 0 of
 * a file into an ImageView with four painters, and place() hands a painter a finished object
 * without any mouse input, so attachment 0 can be read at once. The expected pixel values come
 * from a Python script that reads the same file independently; tests skip themselves when Python's
 * packages or DCMTK's tools are not installed. The last test takes the whole route instead: real
 * controllers, a form, Qt mouse events and a look at the grabbed picture.
 */
#include "DicomCodecs.h"
#include "DicomObject.h"
#include "DicomRasterImage.h"
#include "EllipseROIShape.h"
#include "Form.h"
#include "ImageView.h"
#include "PixelDataCache.h"
#include "Points2DModel.h"
#include "PointValuePaintTool.h"
#include "PointValueTool.h"
#include "RecordingPaintDevice.h"
#include "RenderConfigPresets.h"
#include "ROIEllipsePaintTool.h"
#include "ROIEllipseTool.h"
#include "ROIPolygonPaintTool.h"
#include "ROIPolygonTool.h"
#include "ROIRectanglePaintTool.h"
#include "ROIRectangleTool.h"
#include "RoiStatistics.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The independent numpy reading of the same file, one output line per request.
QStringList oracle(const QString &file, const QStringList &requests)
{
    // The script is looked for beside the test program. It receives the file first and then the
    // requests, flattened into single words.
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"),
                  QStringList{ QCoreApplication::applicationDirPath() + QStringLiteral("/roi_oracle.py"), file }
                      + requests);
    // A script that takes longer than two minutes or exits with an error gives an empty list. The
    // callers compare the list's size with the number of requests, so this shows up as a failed
    // test and not as a skipped one.
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return {};
    return QString::fromLatin1(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool numpyAvailable()
{
    // The exit code is 0 only if both imports succeed. An interpreter that cannot be started gives
    // a negative result, so that case also counts as not available.
    return QProcess::execute(QStringLiteral("/usr/bin/python3"),
                             { QStringLiteral("-c"), QStringLiteral("import numpy, pydicom") })
        == 0;
}

// Returns each text once, in the order of its first drawing, so callers can address the lines of a
// box by index. The painter's scope closes before the device is read.
QStringList drawnTexts(BasePaintTool *tool, const ViewportInfo &info)
{
    RecordingPaintDevice device;
    {
        QPainter painter(&device);
        tool->paint(info, &painter);
    }
    QStringList texts;
    for (const RecordedFigure &figure : device.figures())
        if (figure.kind == RecordedFigure::Text && !texts.contains(figure.text))
            texts.append(figure.text);
    return texts;
}

// CT_small with its Pixel Spacing replaced: a derived file written with DCMTK's own tool.
QString derivedSpacingFile(const QTemporaryDir &dir, const QString &spacing)
{
    // The name is the same on each call, and QFile::copy() does not overwrite, so a caller that
    // wants another spacing has to remove the previous file first.
    const QString path = dir.filePath(QStringLiteral("derived_ct_spacing.dcm"));
    if (!QFile::copy(pydicomTestFile(QStringLiteral("CT_small.dcm")), path))
        return QString();
    // The value holds two numbers separated by a backslash, row spacing first; -nb keeps dcmodify
    // from leaving a backup copy in the directory. A failure here or in the copy is reported as an
    // empty path.
    if (QProcess::execute(QStringLiteral("dcmodify"),
                          { QStringLiteral("-nb"), QStringLiteral("-m"), QStringLiteral("(0028,0030)=") + spacing, path })
        != 0)
        return QString();
    return path;
}

// The least that makes a Form concrete. The mouse test needs one because the view takes its active
// tool from the form.
class PlainForm : public Form
{
public:
    PlainForm() : Form(0) {}
    void setFormObjects(const SharedFormObjectsList &) override {}
    QString formType() const override { return QStringLiteral("TEST_FORM"); }
};

class RoiRealFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The cache has to exist before types are registered with it. TearDown() goes the other
        // way round and destroys it last.
        ASSERT_NE(PixelDataCache::create(), nullptr);
        ASSERT_TRUE(DicomObject::registerCacheTypes());
        DicomUtils::registerCodecs();
    }
    void TearDown() override
    {
        // The view and whatever is waiting for deferred deletion go while the codecs and the cache
        // still exist. No event loop runs between tests, so the posted deletions have to be sent
        // by hand.
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        DicomUtils::cleanupCodecs();
        PixelDataCache::destroy();
    }

    // An image view showing frame 0 of the file, with the region painters.
    void show(const QString &path, const QString &unit)
    {
        // A UID of its own per file: the pixel cache files frames under it.
        static int shown = 0;
        DicomObject object(QStringLiteral("1.2.826.0.1.3680043.10.999.49.%1").arg(++shown), 1);
        object.setFilePath(path);
        const RasterImage frame = DicomRasterImage::fromObject(&object, 0);
        // ASSERT_TRUE returns from the enclosing function without a value, so show() has to stay
        // void.
        ASSERT_TRUE(frame.isValid());
        ImageFrameInfo info;
        info.attributes = object.frameAttributes(0);
        view = std::make_unique<ImageView>();
        view->resize(frame.width(), frame.height());
        view->setFrame(0, DicomFrameRef(object.sopInstanceUid(), 0), info);
        view->setLayer(0, frame, unit, WindowLevel(40, 400), createGreyLevelConfig(false), QTransform());
        // Each call builds a new view and new painters, and these members are pointed at the new
        // set. Objects placed before an earlier view was replaced must not be used afterwards.
        rectangles = new ROIRectanglePaintTool(nullptr, true);
        ellipses = new ROIEllipsePaintTool(nullptr, true);
        polygons = new ROIPolygonPaintTool(nullptr, true);
        points = new PointValuePaintTool(nullptr);
        for (BasePaintTool *tool : { static_cast<BasePaintTool *>(rectangles), static_cast<BasePaintTool *>(ellipses),
                                     static_cast<BasePaintTool *>(polygons), static_cast<BasePaintTool *>(points) })
            view->addPaintTool(tool);
    }

    // Puts a finished object into a painter as if it had been drawn. The points and the state come
    // first and objectChanged() last, since the callers read the attachment straight after this
    // call.
    Points2DModel *place(BaseROITool *tool, const QVector<QPointF> &at)
    {
        auto *object = new Points2DModel(OverlayRenderParams());
        for (const QPointF &point : at)
            object->appendPoint(point);
        object->setState(3);
        tool->addObject(object);
        tool->objectChanged(object);
        return object;
    }

    std::unique_ptr<ImageView> view;
    // Plain pointers for the tests' convenience: the painters are handed to the view, and these
    // members do not delete them.
    ROIRectanglePaintTool *rectangles = nullptr;
    ROIEllipsePaintTool *ellipses = nullptr;
    ROIPolygonPaintTool *polygons = nullptr;
    PointValuePaintTool *points = nullptr;
};

} // namespace

TEST_F(RoiRealFilesTest, StatisticsAgreeWithNumpy)
{
    if (!numpyAvailable())
        GTEST_SKIP() << "/usr/bin/python3 with numpy and pydicom is needed for the oracle";
    struct Region
    {
        // Chooses the painter and is also the word sent to the script. A rect or an ellipse is
        // given by two opposite corners, a polygon by its vertices.
        const char *kind;
        QVector<QPointF> points;
    };
    // Vertices off the pixel grid, so that no edge passes through a sampled point.
    const QVector<QPointF> hexagon = { { 30.3, 20.6 }, { 100.2, 25.1 }, { 110.7, 80.4 },
                                       { 70.4, 110.2 }, { 25.6, 95.3 }, { 50.5, 60.7 } };
    const QVector<QPointF> mrHexagon = { { 5.3, 3.6 }, { 50.2, 8.1 }, { 58.7, 40.4 },
                                         { 35.4, 60.2 }, { 8.6, 50.3 }, { 20.5, 30.7 } };
    struct File
    {
        const char *name;
        QVector<Region> regions;
    };
    // Besides plain regions, the list has corners given in reverse order (both MR boxes), a
    // rectangle without any size at (40.5, 40.5), and one that reaches far beyond the image on all
    // sides and so has to be cut to it.
    const File files[] = {
        { "CT_small.dcm",
          { { "rect", { { 10.4, 5.2 }, { 20.7, 8.9 } } },
            { "ellipse", { { 20.3, 30.6 }, { 90.7, 71.2 } } },
            { "polygon", hexagon },
            { "rect", { { 40.5, 40.5 }, { 40.5, 40.5 } } },
            { "rect", { { -100000, -100000 }, { 110000, 120000 } } } } },
        { "MR_small.dcm",
          { { "rect", { { 3.4, 50.2 }, { 60.7, 12.9 } } },
            { "ellipse", { { 50.7, 55.2 }, { 10.3, 4.6 } } },
            { "polygon", mrHexagon } } },
    };
    for (const File &file : files) {
        const QString path = pydicomTestFile(QLatin1String(file.name));
        show(path, QStringLiteral("HU"));
        QStringList requests;
        for (const Region &region : file.regions) {
            requests << QLatin1String(region.kind);
            // Only a polygon varies in its number of points, so the count goes ahead of the
            // coordinates to tell the script where the request ends.
            if (QLatin1String(region.kind) == QLatin1String("polygon"))
                requests << QString::number(region.points.size());
            // Seventeen significant digits carry a double through text unchanged, so both sides
            // work with exactly the same outline. With fewer, a pixel close to an edge might fall
            // on different sides.
            for (const QPointF &p : region.points)
                requests << QString::number(p.x(), 'g', 17) << QString::number(p.y(), 'g', 17);
        }
        const QStringList expected = oracle(path, requests);
        ASSERT_EQ(expected.size(), file.regions.size()) << file.name;
        for (int i = 0; i < file.regions.size(); ++i) {
            const Region &region = file.regions.at(i);
            const QString kind = QLatin1String(region.kind);
            BaseROITool *tool = kind == QLatin1String("rect") ? static_cast<BaseROITool *>(rectangles)
                : kind == QLatin1String("ellipse")            ? static_cast<BaseROITool *>(ellipses)
                                                              : static_cast<BaseROITool *>(polygons);
            const auto *s = dynamic_cast<const RoiStatistics *>(place(tool, region.points)->attachment(0));
            ASSERT_NE(s, nullptr);
            // An answer holds the number of covered pixels followed by minimum, maximum, mean and
            // deviation, in the same order as the entries array below.
            const QStringList numbers = expected.at(i).split(QLatin1Char(' '));
            ASSERT_EQ(numbers.size(), 5);
            const QString what = QStringLiteral("%1 %2 #%3").arg(QLatin1String(file.name), kind).arg(i);
            EXPECT_EQ(tool->collectValues(0).size(), numbers.at(0).toInt()) << qPrintable(what);
            const int entries[] = { RoiStatistics::Minimum, RoiStatistics::Maximum, RoiStatistics::Mean,
                                    RoiStatistics::Deviation };
            for (int k = 0; k < 4; ++k) {
                const double want = numbers.at(k + 1).toDouble();
                // The tolerance is relative for large values and absolute for small ones: 0.1 for
                // a value of 1000, but 0.0001 for anything between -1 and 1, where a purely
                // relative one would shrink towards zero.
                EXPECT_NEAR(s->values[entries[k]], want, 1e-4 * std::max(1.0, std::fabs(want)))
                    << qPrintable(what) << " entry " << entries[k];
            }
        }
    }
}

TEST_F(RoiRealFilesTest, BoxOnPixelsThatAreNotSquareAndWithoutSpacing)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dcmodify")).isEmpty())
        GTEST_SKIP() << "DCMTK's tools are not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case
    {
        const char *spacing;
        const char *p;
        const char *s;
    };
    // The rectangle placed below is 100 columns wide and 40 rows high. With 0.5 between rows and
    // 0.8 between columns the sides are 80 and 20 mm, so P is 200 and S is 1600; swapping the two
    // spacings would give 50 and 32 mm. A zero spacing or one that is no number falls back to
    // pixels: 280 and 4000.
    const Case cases[] = {
        // 0.5 mm between rows, 0.8 mm between columns.
        { "0.5\\0.8", "P: 200.00 mm", "S: 1600.00 mm\u00b2" },
        { "0.5\\0.5", "P: 140.00 mm", "S: 1000.00 mm\u00b2" },
        { "0\\0", "P: 280.00 px", "S: 4000.00 px\u00b2" },
        { "NaN\\1", "P: 280.00 px", "S: 4000.00 px\u00b2" },
    };
    for (const Case &c : cases) {
        // The copy in derivedSpacingFile() fails if the previous case's file is still there. In
        // the first round there is nothing to remove, and the result is not needed.
        QFile::remove(dir.filePath(QStringLiteral("derived_ct_spacing.dcm")));
        const QString path = derivedSpacingFile(dir, QLatin1String(c.spacing));
        ASSERT_FALSE(path.isEmpty()) << c.spacing;
        show(path, QStringLiteral("HU"));
        place(rectangles, { { 10, 60 }, { 110, 20 } });
        const QStringList texts = drawnTexts(rectangles, view->viewportInfo());
        // Six lines in a fixed order. The first four depend on the image's pixels and are checked
        // only by their prefix, with the unit for minimum and maximum; the last two follow from
        // the spacing and are compared in full.
        ASSERT_EQ(texts.size(), 6) << c.spacing << ": " << qPrintable(texts.join(QLatin1Char('|')));
        EXPECT_TRUE(texts.at(0).startsWith(QLatin1String("Min: "))) << c.spacing;
        EXPECT_TRUE(texts.at(0).endsWith(QLatin1String(" HU"))) << c.spacing;
        EXPECT_TRUE(texts.at(1).startsWith(QLatin1String("Max: "))) << c.spacing;
        EXPECT_TRUE(texts.at(2).startsWith(QLatin1String("M: "))) << c.spacing;
        EXPECT_TRUE(texts.at(3).startsWith(QLatin1String("D: "))) << c.spacing;
        EXPECT_EQ(texts.at(4), QString::fromUtf8(c.p)) << c.spacing;
        EXPECT_EQ(texts.at(5), QString::fromUtf8(c.s)) << c.spacing;
    }
}

TEST_F(RoiRealFilesTest, PointValuesAreThePixelsRescaledValues)
{
    if (!numpyAvailable())
        GTEST_SKIP() << "/usr/bin/python3 with numpy and pydicom is needed for the oracle";
    const QString path = pydicomTestFile(QStringLiteral("CT_small.dcm"));
    show(path, QStringLiteral("HU"));
    // The first four pixels have to remain the block around (10.5, 5.5), because their expected
    // values are averaged for the interpolation check at the end.
    const QVector<QPoint> pixels = { { 10, 5 }, { 11, 5 }, { 10, 6 }, { 11, 6 }, { 64, 64 }, { 127, 0 } };
    QStringList requests;
    for (const QPoint &p : pixels)
        requests << QStringLiteral("point") << QString::number(p.x()) << QString::number(p.y());
    const QStringList expected = oracle(path, requests);
    ASSERT_EQ(expected.size(), pixels.size());
    for (int i = 0; i < pixels.size(); ++i) {
        Points2DModel *object = place(points, { QPointF(pixels.at(i)) });
        const auto *record = dynamic_cast<const PointValueRecord *>(object->attachment(0));
        ASSERT_NE(record, nullptr);
        // Exact equality is intended: at whole coordinates the point falls on a single pixel, so
        // no interpolation may blur the value.
        EXPECT_EQ(double(record->value), expected.at(i).toDouble()) << pixels.at(i).x() << "," << pixels.at(i).y();
        const QStringList texts = drawnTexts(points, view->viewportInfo());
        EXPECT_TRUE(texts.contains(QString::number(expected.at(i).toDouble(), 'f', 2) + QStringLiteral(" HU")))
            << qPrintable(texts.join(QLatin1Char('|')));
        // Otherwise the next round's texts would still include this point's label and could match
        // it by accident.
        points->removeAllObjects();
    }
    // Halfway between four pixels: their mean, to the interpolation's rounding.
    double mean = 0;
    for (int i = 0; i < 4; ++i)
        mean += expected.at(i).toDouble() / 4;
    Points2DModel *between = place(points, { QPointF(10.5, 5.5) });
    EXPECT_NEAR(double(static_cast<const PointValueRecord *>(between->attachment(0))->value), mean, 0.5);
}

// The user's road: the form's active tool takes the view's mouse, one tool
// after the other; the picture is kept for a look.
TEST_F(RoiRealFilesTest, RegionsAndAPointValueDrawnWithTheMouse)
{
    show(pydicomTestFile(QStringLiteral("CT_small.dcm")), QStringLiteral("HU"));
    PlainForm form;
    view->setForm(&form);
    // The size is set before the window is shown, and the transform is read only once the window
    // is exposed, so that clicks are mapped with the geometry the view really has.
    view->resize(512, 512);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    const QTransform toScreen = view->viewTransform();

    // Takes image coordinates and rounds them to a widget pixel. The move comes before the press
    // because an open point follows the mouse and must already be at the target when it is fixed.
    auto click = [this, &toScreen](const QPointF &world, Qt::MouseButton button = Qt::LeftButton) {
        const QPoint at = toScreen.map(world).toPoint();
        QTest::mouseMove(view.get(), at);
        QTest::mousePress(view.get(), button, Qt::NoModifier, at);
        QTest::mouseRelease(view.get(), button, Qt::NoModifier, at);
    };
    ROIRectangleTool rectangleTool(nullptr, true);
    ROIEllipseTool ellipseTool(nullptr, true);
    ROIPolygonTool polygonTool(nullptr, true);
    PointValueTool pointTool;
    for (OverlayControllerTool *tool : { static_cast<OverlayControllerTool *>(&rectangleTool),
                                         static_cast<OverlayControllerTool *>(&ellipseTool),
                                         static_cast<OverlayControllerTool *>(&polygonTool),
                                         static_cast<OverlayControllerTool *>(&pointTool) }) {
        // show() has already added painters under these ids, and the view keeps one per id. They
        // make way for the ones the controllers create, so from here on painters are looked up by
        // id and the fixture's pointers to them are not used.
        view->removePaintTool(tool->id());
        view->addPaintTool(tool->createPaintTool());
    }
    // The tool in use is set inactive before the form learns of the next one, so two tools are not
    // active at the same time.
    auto use = [&form](OverlayControllerTool *tool) {
        if (form.activeTool())
            form.activeTool()->setState(BaseControllerTool::Inactive);
        form.setActiveTool(tool);
        tool->activate();
    };

    use(&rectangleTool);
    click({ 12.3, 40.2 });
    click({ 50.6, 70.1 });
    use(&ellipseTool);
    click({ 60.4, 20.3 });
    click({ 115.2, 60.7 });
    use(&polygonTool);
    for (const QPointF &vertex : { QPointF(30.2, 90.4), QPointF(90.6, 85.3), QPointF(110.1, 120.2),
                                   QPointF(40.7, 118.8) })
        click(vertex);
    // The right press alone closes the polygon; it is sent at the last vertex so that the outline
    // keeps its four corners.
    QTest::mousePress(view.get(), Qt::RightButton, Qt::NoModifier, toScreen.map(QPointF(40.7, 118.8)).toPoint());
    use(&pointTool);
    click({ 90.0, 40.0 });

    for (OverlayControllerTool *tool : { static_cast<OverlayControllerTool *>(&rectangleTool),
                                         static_cast<OverlayControllerTool *>(&ellipseTool),
                                         static_cast<OverlayControllerTool *>(&polygonTool),
                                         static_cast<OverlayControllerTool *>(&pointTool) }) {
        auto *painter = static_cast<BaseROITool *>(view->paintTool(tool->id()));
        ASSERT_EQ(painter->objectCount(), 1) << qPrintable(tool->name());
        const Points2DModel *object = painter->objects().first().object;
        EXPECT_EQ(object->state(), 3) << qPrintable(tool->name());
        EXPECT_NE(object->attachment(0), nullptr) << qPrintable(tool->name());
    }

    const QImage picture = view->grab().toImage();
    // The result is not checked, so a working directory that cannot be written to does not fail
    // the test.
    picture.save(QDir::current().filePath(QStringLiteral("roi_tools_ct_small.png")));
    // The outline colour (red by default) on the rectangle's left edge.
    const QPoint edge = toScreen.map(QPointF(12.3, 55.0)).toPoint();
    bool red = false;
    // The edge runs from y = 40.2 to 70.1 at x = 12.3, so y = 55 is well away from both corners.
    // Rounding and smoothing can shift the line by a pixel or so, and therefore two pixels to
    // either side are searched for a clearly red one.
    for (int dx = -2; dx <= 2; ++dx) {
        const QColor c = picture.pixelColor(edge + QPoint(dx, 0));
        red = red || (c.red() > 200 && c.green() < 80 && c.blue() < 80);
    }
    EXPECT_TRUE(red);
    // Hidden before it goes: a shown top-level view is deactivated while it
    // is destroyed, when its mouse filter can no longer look at it.
    view->hide();
    // The form is a local and ends with this function, while the view lives on until TearDown(),
    // so the view has to let go of it here.
    view->setForm(nullptr);
}
