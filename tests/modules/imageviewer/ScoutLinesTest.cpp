// Scout lines in the image viewer on a study derived from pydicom's CT_small
// with DCMTK's dcmodify: three axial slices (z = -75.7, -70.7, -65.7) and
// three coronal images (y = -150, -140, -130) of the same study, read through
// the folder scan and loaded by the series views.
#include "DicomFolderScan.h"
#include "ImageViewerFixtures.h"

#include "../../tools2d/DecorationRecorder.h"

#include "ImageView.h"
#include "SeriesLinkagePaintTool.h"
#include "ShowHideSeriesLinkageLineAction.h"
#include "StudyCollection.h"
#include "TestData.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>

namespace {

const char ScoutLinesId[] = "EB93F8DB-DED0-4DAF-BE3E-31AFD2952BCA";
// Pixel spacing in mm and, below it, the y of the first axial row. expectedOnAxial() uses them to
// turn a y in mm into a row.
const double Spacing = 0.661468;
const double AxialOriginY = -179.035797;
const double CoronalY[3] = { -150.0, -140.0, -130.0 };

// Copies CT_small to path and replaces or inserts the given tags, each written as
// "(group,element)=value" and passed with its own -i. False if the copy fails, for instance
// because path exists, or if dcmodify does not end with 0.
bool derive(const QString &path, const QStringList &changes)
{
    if (!QFile::copy(pydicomTestFile(QStringLiteral("CT_small.dcm")), path))
        return false;
    QStringList arguments = { QStringLiteral("-nb"), QStringLiteral("-gin") };
    for (const QString &change : changes)
        arguments << QStringLiteral("-i") << change;
    arguments << path;
    return QProcess::execute(QStringLiteral("dcmodify"), arguments) == 0;
}

// The derived study in a folder: series 1.2.826.0.1.3680043.10.999.511 axial,
// .512 coronal.
bool writeDerivedStudy(const QString &folder)
{
    // Each round writes one image of either series. The study UID is left alone, so both series
    // stay in the study of the source file.
    for (int i = 0; i < 3; ++i) {
        const QString number = QString::number(i + 1);
        const bool axial = derive(QDir(folder).filePath(QStringLiteral("derived_axial_%1.dcm").arg(number)),
                                  { QStringLiteral("(0020,000E)=1.2.826.0.1.3680043.10.999.511"),
                                    QStringLiteral("(0020,0013)=") + number,
                                    QStringLiteral("(0020,0032)=-158.135803\\-179.035797\\%1").arg(-75.7 + 5 * i),
                                    QStringLiteral("(0020,1041)=%1").arg(-75.7 + 5 * i) });
        // The columns run along -z starting at z = -40, so the axial slices at -75.7 to -65.7
        // cross these images, at about rows 39 to 54. Without that overlap there would be no axial
        // lines to draw on the coronal view.
        const bool coronal = derive(QDir(folder).filePath(QStringLiteral("derived_coronal_%1.dcm").arg(number)),
                                    { QStringLiteral("(0020,000E)=1.2.826.0.1.3680043.10.999.512"),
                                      QStringLiteral("(0020,0013)=") + number,
                                      QStringLiteral("(0020,0037)=1\\0\\0\\0\\0\\-1"),
                                      QStringLiteral("(0020,0032)=-158.135803\\%1\\-40").arg(CoronalY[i]),
                                      QStringLiteral("(0020,1041)=%1").arg(CoronalY[i]),
                                      QStringLiteral("(0008,103E)=coronal") });
        if (!axial || !coronal)
            return false;
    }
    return true;
}

// A recorded line with its pen, as colour, width and dash style are what tell the kinds of scout
// line apart.
struct PaintedLine
{
    QLineF line;
    QPen pen;
};

class ScoutLinesTest : public ImageViewerTest
{
protected:
    // Derives the study anew for each test, as the folder is a member of the fixture. The axial
    // series opens with the form and the coronal one is added to the same study view, so that each
    // can draw lines on the other.
    void SetUp() override
    {
        ImageViewerTest::SetUp();
        if (QStandardPaths::findExecutable(QStringLiteral("dcmodify")).isEmpty())
            GTEST_SKIP() << "DCMTK's tools are not installed";
        ASSERT_TRUE(m_folder.isValid());
        ASSERT_TRUE(writeDerivedStudy(m_folder.path()));
        ASSERT_TRUE(DicomUtils::createStudyListByFolder(m_folder.path(), &m_collection, nullptr));
        ASSERT_EQ(m_collection.count(), 1);
        m_study = m_collection.studyAt(0);
        ASSERT_EQ(m_study->seriesCount(), 2);
        const int axialIndex = m_study->seriesIndex(QStringLiteral("1.2.826.0.1.3680043.10.999.511"));
        ASSERT_GE(axialIndex, 0);
        ImageViewerForm *form = openForm({ imageObject(m_study, axialIndex) });
        ASSERT_NE(form, nullptr);
        ASSERT_EQ(form->studyViews().size(), 1);
        m_studyView = form->studyViews().first();
        m_studyView->openSeries(0, QStringLiteral("1.2.826.0.1.3680043.10.999.512"), -1);
        // The lines depend on the geometry of the loaded images, so both cells must be there and
        // finished before a test starts.
        ASSERT_TRUE(waitFor([&] {
            ImageSeriesView *a = axialCell();
            ImageSeriesView *c = coronalCell();
            return a && c && !a->isLoading() && !c->isLoading();
        }));
        QCoreApplication::processEvents();
    }

    // The test's own reference to the study is given up only after the base class has done its
    // part.
    void TearDown() override
    {
        ImageViewerTest::TearDown();
        m_study.reset();
    }

    // Searches the one study view for the cell showing a series; null as long as there is none,
    // which the wait in SetUp() relies on.
    ImageSeriesView *cellOf(const char *uid) const
    {
        for (int i = 0; i < m_studyView->seriesViewCount(); ++i) {
            ImageSeriesView *images = cell(m_studyView, i);
            if (images && images->series() && images->series()->seriesInstanceUid() == QLatin1String(uid))
                return images;
        }
        return nullptr;
    }
    ImageSeriesView *axialCell() const { return cellOf("1.2.826.0.1.3680043.10.999.511"); }
    ImageSeriesView *coronalCell() const { return cellOf("1.2.826.0.1.3680043.10.999.512"); }

    // The scout lines the view's painter draws, in screen coordinates.
    static QVector<PaintedLine> scoutLines(ImageView *view)
    {
        BasePaintTool *tool = view->paintTool(QString::fromLatin1(ScoutLinesId));
        // EXPECT and an early return are used because the fatal ASSERT macros only work in
        // functions returning void.
        EXPECT_NE(tool, nullptr);
        if (!tool)
            return {};
        // The tool paints onto a recording device instead of the screen, so the test gets exact
        // coordinates and pens and need not compare pixels.
        DecorationRecorder device;
        QPainter painter(&device);
        tool->paint(view->viewportInfo(), &painter);
        painter.end();
        QVector<PaintedLine> lines;
        for (const DecorationRecorder::Line &line : device.lines())
            lines.append({ line.line, line.pen });
        return lines;
    }

    // The line of the coronal image at y on the axial view, by hand: it runs
    // along the whole axial row at that y.
    static QLineF expectedOnAxial(ImageView *axial, double y)
    {
        // For y = -150 this is (-150 + 179.035797) / 0.661468, about row 43.9; for y = -130 it is
        // about row 74.1.
        const double row = (y - AxialOriginY) / Spacing;
        const QTransform t = axial->viewportInfo().transform();
        // The image is 128 columns wide, so the line runs from its left to its right edge. The
        // view's transform then takes both ends to screen coordinates, where the recorder has the
        // painted lines.
        return QLineF(t.map(QPointF(0, row)), t.map(QPointF(128, row)));
    }

    // Compares two segments regardless of direction, since a line painted from right to left looks
    // the same. The ends may differ by less than a thousandth of a screen pixel to allow for
    // rounding.
    static bool sameSegment(const QLineF &a, const QLineF &b)
    {
        auto near = [](const QPointF &p, const QPointF &q) { return QLineF(p, q).length() < 1e-3; };
        return (near(a.p1(), b.p1()) && near(a.p2(), b.p2())) || (near(a.p1(), b.p2()) && near(a.p2(), b.p1()));
    }

    QTemporaryDir m_folder;
    StudyCollection m_collection;
    QSharedPointer<Study> m_study;
    StudyView *m_studyView = nullptr;
};

} // namespace

TEST_F(ScoutLinesTest, SelectedCoronalSeriesDrawsItsBoundAndCurrentLinesOnTheAxialView)
{
    ImageSeriesView *axial = axialCell();
    ImageSeriesView *coronal = coronalCell();
    ASSERT_TRUE(axial && coronal);
    ImageView *axialView = axial->imageView(0);
    ImageView *coronalView = coronal->imageView(0);
    ASSERT_TRUE(axialView && coronalView);
    // Fixes the coronal cell on its first image, y = -150, so that it is known which line is the
    // current one and which images are not shown.
    coronal->setStartImage(0, 0, -1);
    coronal->updateImageLayers();
    m_form->onSeriesViewSelected(coronal);
    ASSERT_EQ(m_form->selectedSeriesView(), coronal);

    // The scout-line command starts them on; unchecked, none are drawn.
    ASSERT_NE(m_form->seriesLinkageAction(), nullptr);
    EXPECT_TRUE(m_form->seriesLinkageSettings().linesVisible);
    // The command toggles: the first trigger hides the lines, the second brings them back for the
    // rest of the test.
    m_form->seriesLinkageAction()->trigger();
    EXPECT_TRUE(scoutLines(axialView).isEmpty());
    m_form->seriesLinkageAction()->trigger();
    ASSERT_TRUE(m_form->seriesLinkageSettings().linesVisible);

    const QVector<PaintedLine> lines = scoutLines(axialView);
    QVector<QLineF> bound, current;
    // Sorts the lines by pen: thin yellow for the bounds, thicker solid dark green for the current
    // image. The current line lies on one of the bounds here, so position alone could not separate
    // them; any other pen is a failure.
    for (const PaintedLine &line : lines) {
        if (line.pen.color() == QColor(Qt::yellow) && line.pen.widthF() == 0.5)
            bound.append(line.line);
        else if (line.pen.color() == QColor(Qt::darkGreen) && line.pen.widthF() == 1.0
                 && line.pen.style() == Qt::SolidLine)
            current.append(line.line);
        else
            ADD_FAILURE() << "a line of another kind";
    }
    // The first and last coronal images bound the stack: y = -150 and -130.
    ASSERT_EQ(bound.size(), 2);
    const QLineF lowest = expectedOnAxial(axialView, CoronalY[0]);
    const QLineF highest = expectedOnAxial(axialView, CoronalY[2]);
    // The order in which the two bounds are painted does not matter, so both pairings are
    // accepted.
    EXPECT_TRUE((sameSegment(bound[0], lowest) && sameSegment(bound[1], highest))
                || (sameSegment(bound[0], highest) && sameSegment(bound[1], lowest)));
    // The coronal cell's one image view shows the current line.
    ASSERT_EQ(current.size(), 1);
    // Takes y from the frame the coronal view really shows, so the check follows the view and not
    // an assumed index.
    EXPECT_TRUE(sameSegment(current[0], expectedOnAxial(axialView, coronalView->frameInfo().attributes.position.y)));

    // A colour the settings could not read draws no line of its kind.
    m_form->seriesLinkageSettings().currentLineColor = QColor();
    // Only the two bound lines remain. The colour is put back afterwards because the checks that
    // follow need the green lines.
    EXPECT_EQ(scoutLines(axialView).size(), 2);
    m_form->seriesLinkageSettings().currentLineColor = QColor(Qt::darkGreen);

    // With the defaults the selected series itself shows no lines.
    EXPECT_TRUE(scoutLines(coronalView).isEmpty());

    // All lines: the coronal image the cell does not show is drawn dashed.
    m_form->seriesLinkageSettings().allLinesVisible = true;
    QVector<QLineF> dashed;
    // Of the three coronal images the first is shown and the first and last are already drawn as
    // bounds, which leaves the middle one at y = -140 as the only dashed line.
    for (const PaintedLine &line : scoutLines(axialView)) {
        if (line.pen.style() == Qt::DashLine) {
            EXPECT_EQ(line.pen.color(), QColor(Qt::darkGreen));
            EXPECT_EQ(line.pen.widthF(), 0.5);
            dashed.append(line.line);
        }
    }
    ASSERT_EQ(dashed.size(), 1);
    EXPECT_TRUE(sameSegment(dashed[0], expectedOnAxial(axialView, CoronalY[1])));

    // Lines on the selected view: the axial images cut the coronal one.
    m_form->seriesLinkageSettings().onSelectedView = true;
    // The two settings together turn the direction round: the selected coronal view now receives
    // lines and no longer sends any, so the axial view has to come out empty.
    m_form->seriesLinkageSettings().fromSelectedView = false;
    EXPECT_FALSE(scoutLines(coronalView).isEmpty());
    EXPECT_TRUE(scoutLines(axialView).isEmpty());
}
