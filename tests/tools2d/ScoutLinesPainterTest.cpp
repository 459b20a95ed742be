// Which scout lines the painter draws for which settings, on a view inside a
// stand-in form: an axial image (z = 0, x and y -50..50 mm, 1 mm pixels) in
// one cell, and a coronal series of five images at y = -40, -20, 0, 20, 40
// (x -50..50, z 30..-70) in another, whose page shows its third image.
#include "DecorationRecorder.h"

#include "../dicom/SeriesFixtures.h"

#include "BaseToolView.h"
#include "SeriesLinkageHost.h"
#include "SeriesLinkagePaintTool.h"
#include "ViewportInfo.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QWidget>

#include <memory>

namespace {

class StandInForm : public QWidget, public SeriesLinkageHost
{
public:
    SeriesLinkageSettings settings;
    SeriesLinkageCells cells;
    bool answers = true;

    SeriesLinkageSettings seriesLinkageSettings() const override { return settings; }
    bool seriesLinkageCells(const BaseToolView *, SeriesLinkageCells &out) const override
    {
        out = cells;
        return answers;
    }
};

class CellView : public QWidget, public BaseToolView
{
public:
    explicit CellView(QWidget *parent) : QWidget(parent) { resize(200, 200); }
    ViewportInfo viewportInfo() const override
    {
        return ViewportInfo(const_cast<CellView *>(this), size(), 96, 96, QTransform());
    }
};

const Vector3d kScoutX(1, 0, 0), kScoutY(0, 1, 0), kScoutDown(0, 0, -1);

QSharedPointer<Series> seriesOf(const QString &uid, const QVector<SeriesFixtures::Plane> &planes)
{
    QSharedPointer<Series> series(new Series(uid, QWeakPointer<Study>()));
    for (int i = 0; i < planes.size(); ++i)
        series->addObject(SeriesFixtures::imageObject(QStringLiteral("%1.%2").arg(uid).arg(i + 1), planes[i], i + 1));
    return series;
}

SeriesFixtures::Plane plane(const Vector3d &position, const Vector3d &row, const Vector3d &column)
{
    SeriesFixtures::Plane p;
    p.position = position;
    p.row = row;
    p.column = column;
    p.pixelSpacing = 1.0f;
    return p;
}

struct Drawn
{
    int bound = 0, current = 0, dashed = 0;
    QVector<double> currentRows;
};

class ScoutLinesPainterTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_axial = seriesOf(QStringLiteral("1.1"), { plane(Vector3d(-50, -50, 0), kScoutX, kScoutY) });
        QVector<SeriesFixtures::Plane> coronal;
        for (double y : { -40.0, -20.0, 0.0, 20.0, 40.0 })
            coronal.append(plane(Vector3d(-50, y, 30), kScoutX, kScoutDown));
        m_coronal = seriesOf(QStringLiteral("1.2"), coronal);

        // The stored defaults, set here so that no stored choice leaks in.
        SeriesLinkageSettings &settings = m_form.settings;
        settings.linesVisible = true;
        settings.allLinesVisible = false;
        settings.onSelectedView = false;
        settings.fromSelectedView = true;
        settings.currentLineColor = Qt::darkGreen;
        settings.currentLineWidth = 1.0;
        settings.boundLineColor = Qt::yellow;
        settings.boundLineWidth = 0.5;
        settings.baseLineColor = Qt::darkGreen;
        settings.baseLineWidth = 0.5;
        SeriesLinkageCell axialCell;
        axialCell.series = m_axial;
        axialCell.pageImages = { 0 };
        axialCell.viewImages = { 0 };
        SeriesLinkageCell coronalCell;
        coronalCell.series = m_coronal;
        coronalCell.pageImages = { 2 };
        coronalCell.viewImages = { 2 };
        // An empty cell at the end, as a grid leaves them.
        m_form.cells.cells = { axialCell, coronalCell, SeriesLinkageCell() };
        m_form.cells.selectedCell = 1;
        showCell(0);
    }

    void showCell(int cell)
    {
        m_form.cells.viewCell = cell;
        const Series &series = cell == 0 ? *m_axial : *m_coronal;
        m_form.cells.viewFrame = series.frameInfo(0, m_form.cells.cells[cell].viewImages.value(0), 0, 0);
    }

    Drawn paint(bool *result = nullptr)
    {
        DecorationRecorder device;
        QPainter painter(&device);
        const bool painted = m_tool.paint(m_view->viewportInfo(), &painter);
        if (result)
            *result = painted;
        painter.end();
        Drawn drawn;
        for (const DecorationRecorder::Line &line : device.lines()) {
            if (line.pen.style() == Qt::DashLine)
                ++drawn.dashed;
            else if (line.pen.color() == QColor(Qt::yellow))
                ++drawn.bound;
            else if (line.pen.color() == QColor(Qt::darkGreen)) {
                ++drawn.current;
                drawn.currentRows.append(line.line.y1());
            }
        }
        return drawn;
    }

    QSharedPointer<Series> m_axial, m_coronal;
    StandInForm m_form;
    CellView *m_view = new CellView(&m_form);
    SeriesLinkagePaintTool m_tool;
};

} // namespace

TEST_F(ScoutLinesPainterTest, DefaultsDrawTheSelectedSeriesOnTheOthersOnly)
{
    bool painted = false;
    Drawn drawn = paint(&painted);
    EXPECT_TRUE(painted);
    EXPECT_EQ(drawn.bound, 2);     // the first and the last coronal image
    EXPECT_EQ(drawn.current, 1);   // the one its page shows, at y = 0: axial row 50
    EXPECT_EQ(drawn.currentRows, QVector<double>({ 50.0 }));
    EXPECT_EQ(drawn.dashed, 0);

    // Every other image, dashed, except the shown one; the bounds stay solid.
    m_form.settings.allLinesVisible = true;
    drawn = paint();
    EXPECT_EQ(drawn.dashed, 2);
    EXPECT_EQ(drawn.bound, 2);
    EXPECT_EQ(drawn.current, 1);

    // On the selected series itself nothing, unless lines go onto it.
    showCell(1);
    drawn = paint(&painted);
    EXPECT_TRUE(painted);
    EXPECT_EQ(drawn.bound + drawn.current + drawn.dashed, 0);
    m_form.settings.onSelectedView = true;
    drawn = paint();
    EXPECT_EQ(drawn.bound, 2);     // the axial series' first and last image are one
    EXPECT_EQ(drawn.current, 1);
    m_form.settings.fromSelectedView = false;
    showCell(0);
    drawn = paint();
    EXPECT_EQ(drawn.bound + drawn.current + drawn.dashed, 0);
}

TEST_F(ScoutLinesPainterTest, NothingWhileSwitchedOffOrOutsideTheForm)
{
    bool painted = true;
    m_form.settings.linesVisible = false;
    EXPECT_EQ(paint(&painted).bound, 0);
    EXPECT_FALSE(painted);

    m_form.settings.linesVisible = true;
    m_form.answers = false;
    EXPECT_EQ(paint(&painted).bound, 0);
    EXPECT_FALSE(painted);

    // A view outside any form.
    m_form.answers = true;
    CellView alone(nullptr);
    DecorationRecorder device;
    QPainter painter(&device);
    EXPECT_FALSE(m_tool.paint(alone.viewportInfo(), &painter));
    EXPECT_FALSE(m_tool.paint(m_view->viewportInfo(), nullptr));
}
