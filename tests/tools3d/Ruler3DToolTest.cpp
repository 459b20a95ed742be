// The 3-D rulers on a view whose projection and picking are an exact plane
// (pixel-precise hit tests, labels, menus, editing), their OpenGL drawing on
// a rendered box volume, and a ruler on the head CT against numpy.
#include "VolumeToolFixture.h"

#include "../common/TestData.h"

#include "CurveData.h"
#include "DialogRunner.h"
#include "HotkeySettings.h"
#include "LoadVolumeForSeriesThread.h"
#include "OverlayPainter.h"
#include "Ruler3DPaintTool.h"
#include "Ruler3DTool.h"
#include "ViewportInfo.h"

#include <QAction>
#include <QCursor>
#include <QFile>
#include <QMenu>
#include <QPainter>

#include <cmath>

using namespace VolumeToolFixture;

// PoCL, which the library's device list may load, hands threads stacks taken
// from malloc; AddressSanitizer would unmap them as its own.
extern "C" const char *__asan_default_options()
{
    return "use_sigaltstack=0";
}

namespace {

// Voxel (x, y) of the plane view's z = 0 plane as a widget pixel.
QPointF at(double x, double y)
{
    return QPointF(10.0 * x + 20.0, 10.0 * y + 30.0);
}

bool press(Ruler3DTool &tool, VolumeRenderView *view, const QPointF &position,
           Qt::MouseButton button = Qt::LeftButton)
{
    QMouseEvent event = mouseEvent(QEvent::MouseButtonPress, view, position, button, button);
    return tool.mousePressEvent(view, &event);
}

bool move(Ruler3DTool &tool, VolumeRenderView *view, const QPointF &position, Qt::MouseButtons buttons = Qt::NoButton)
{
    QMouseEvent event = mouseEvent(QEvent::MouseMove, view, position, Qt::NoButton, buttons);
    return tool.mouseMoveEvent(view, &event);
}

bool release(Ruler3DTool &tool, VolumeRenderView *view, const QPointF &position)
{
    QMouseEvent event = mouseEvent(QEvent::MouseButtonRelease, view, position, Qt::LeftButton, Qt::NoButton);
    return tool.mouseReleaseEvent(view, &event);
}

// What the painter pass draws, on a transparent image of the view's size.
QImage painted(Ruler3DPaintTool *painter, const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    painter->paint(ViewportInfo(nullptr, size, 96, 96, QTransform()), &p);
    p.end();
    return image;
}

// A label as the painter must draw it.
QImage expectedLabel(const QRect &rect, const QString &text, const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawOutlinedTextInRect(&p, rect, Qt::AlignHCenter, text, Qt::white, Qt::black);
    p.end();
    return image;
}

} // namespace

// Both tools on the plane view of the box model (0.5 x 0.5 x 2 mm voxels).
class Ruler3DToolTest : public testing::Test
{
protected:
    void SetUp() override
    {
        DialogRunner::setMenuRunner(nullptr);
        m_series = boxSeries();
        m_model = boxModel(m_series.get());
        ASSERT_NE(m_model, nullptr);
        m_view = std::make_unique<PlaneView>();
        m_view->setVolumeCount(1);
        m_view->setVolume(m_model.get(), 0);
        ASSERT_EQ(m_view->volumeModel(0), m_model.get());
        // The loader makes voxels cubes; the rulers take any spacing.
        ASSERT_EQ(hxSetVolumeSpacing(m_model->volume(), HXZAxis, 2.0), HXNoError);
        ASSERT_EQ(m_model->voxelSpacing(), QVector3D(0.5f, 0.5f, 2.0f));
        m_view->setForm(&m_form);
        m_view->resize(500, 500);
        m_ruler = std::make_unique<Ruler3DTool>(&m_form, true, 2);
        m_polygonal = std::make_unique<Ruler3DTool>(&m_form, true, -1);
        m_view->addPaintTool(m_ruler->createPaintTool());
        m_view->addPaintTool(m_polygonal->createPaintTool());
        activate(m_ruler.get());
    }

    void TearDown() override
    {
        DialogRunner::setMenuRunner(nullptr);
        m_form.setActiveTool(nullptr);
        m_ruler.reset();
        m_polygonal.reset();
        m_view.reset();
        m_model.reset();
        m_series.reset();
    }

    void activate(Ruler3DTool *tool)
    {
        m_form.setActiveTool(tool);
        tool->setView(m_view.get());
    }

    Ruler3DPaintTool *painterOf(Ruler3DTool *tool) const
    {
        return qobject_cast<Ruler3DPaintTool *>(m_view->paintTool(tool->id()));
    }

    // A complete ruler through the voxel points, built with the tool.
    CurveData *build(Ruler3DTool *tool, const QVector<QPointF> &voxels)
    {
        activate(tool);
        for (const QPointF &v : voxels) {
            move(*tool, m_view.get(), at(v.x(), v.y()));
            EXPECT_TRUE(press(*tool, m_view.get(), at(v.x(), v.y())));
        }
        if (tool->maxPoints() < 0) {
            // The right press ends the polyline with the point following the cursor.
            CurveData *ruler = tool->currentRuler();
            EXPECT_TRUE(press(*tool, m_view.get(), at(voxels.last().x(), voxels.last().y()), Qt::RightButton));
            return ruler;
        }
        return painterOf(tool)->rulers().isEmpty() ? nullptr : painterOf(tool)->rulers().last();
    }

    // Records the texts of each menu and picks the action with the given text.
    void pickFromMenus(const QString &choice)
    {
        DialogRunner::setMenuRunner([this, choice](QMenu *menu, const QPoint &) -> QAction * {
            QStringList texts;
            QAction *chosen = nullptr;
            for (QAction *action : menu->actions()) {
                texts << action->text();
                if (action->text() == choice && !chosen)
                    chosen = action;
            }
            m_menus << texts;
            return chosen;
        });
    }

    DeviceSetup m_setup;
    PlainForm m_form;
    std::unique_ptr<TableSeries> m_series;
    std::unique_ptr<VolumeModel> m_model;
    std::unique_ptr<PlaneView> m_view;
    std::unique_ptr<Ruler3DTool> m_ruler;
    std::unique_ptr<Ruler3DTool> m_polygonal;
    QList<QStringList> m_menus;
};

TEST_F(Ruler3DToolTest, IdentityNamesIconsAndKeys)
{
    HotkeySettings::instance()->loadHotkeys();
    EXPECT_EQ(m_ruler->id(), QStringLiteral("62E11207-873D-4183-985D-2266804C86E9"));
    EXPECT_EQ(m_polygonal->id(), QStringLiteral("0488E6A2-F2A1-4437-A141-7014C7354F39"));
    EXPECT_EQ(m_ruler->name(), QStringLiteral("Ruler"));
    EXPECT_EQ(m_polygonal->name(), QStringLiteral("Poligonal ruler"));
    EXPECT_EQ(m_ruler->shortcut(), QKeySequence(QStringLiteral("R")));
    EXPECT_TRUE(m_polygonal->shortcut().isEmpty());
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/Common/images/ruler-tool")));
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/Common/images/polygonal-ruler-tool")));
    EXPECT_EQ(painterOf(m_ruler.get())->id(), m_ruler->id());
    EXPECT_EQ(painterOf(m_polygonal.get())->id(), m_polygonal->id());
    EXPECT_TRUE(painterOf(m_ruler.get())->draw3D());
    EXPECT_EQ(m_ruler->currentPaintTool(), painterOf(m_ruler.get()));
}

TEST_F(Ruler3DToolTest, TwoPointRulerFollowsTheCursorAndIsLabelledAtItsMidpoint)
{
    ASSERT_TRUE(press(*m_ruler, m_view.get(), at(0, 0)));
    Ruler3DPaintTool *painter = painterOf(m_ruler.get());
    ASSERT_EQ(painter->rulers().size(), 1);
    CurveData *ruler = painter->rulers().first();
    EXPECT_EQ(ruler->editState(), 1);
    EXPECT_EQ(ruler->pointCount(), 2);
    EXPECT_EQ(m_ruler->currentPoint(), 1);
    // The moving point follows; a move off the volume leaves it.
    EXPECT_TRUE(move(*m_ruler, m_view.get(), at(10, 0)));
    EXPECT_TRUE(move(*m_ruler, m_view.get(), QPointF(2, 2)));
    EXPECT_EQ(ruler->points().at(1), QVector3D(10, 0, 0));
    EXPECT_TRUE(release(*m_ruler, m_view.get(), at(10, 0)));
    ASSERT_TRUE(press(*m_ruler, m_view.get(), at(10, 0)));
    EXPECT_EQ(ruler->editState(), 3);
    EXPECT_EQ(m_ruler->currentRuler(), nullptr);
    EXPECT_EQ(ruler->points(), (QVector<QVector3D>{QVector3D(0, 0, 0), QVector3D(10, 0, 0)}));

    // 10 voxels of 0.5 mm, the rectangle centred on the projected midpoint (70, 30).
    const QSize size = m_view->size();
    const QImage label = painted(painter, size);
    EXPECT_EQ(label, expectedLabel(QRect(35, 20, 70, 20), QStringLiteral("5.00 mm"), size));
    EXPECT_FLOAT_EQ(rulerLength(ruler->points(), m_model->voxelSpacing()), 5.0f);
    // Each axis with its own spacing.
    EXPECT_FLOAT_EQ(rulerLength({QVector3D(0, 0, 0), QVector3D(0, 0, 3), QVector3D(0, 4, 3)},
                                QVector3D(0.5f, 0.5f, 2.0f)),
                    8.0f);
}

TEST_F(Ruler3DToolTest, PolygonalRulerLabelSitsOnItsLastPoint)
{
    CurveData *ruler = build(m_polygonal.get(), {{0, 0}, {10, 0}, {10, 10}});
    ASSERT_NE(ruler, nullptr);
    EXPECT_EQ(ruler->editState(), 3);
    EXPECT_EQ(ruler->points(),
              (QVector<QVector3D>{QVector3D(0, 0, 0), QVector3D(10, 0, 0), QVector3D(10, 10, 0),
                                  QVector3D(10, 10, 0)}));
    const QSize size = m_view->size();
    EXPECT_EQ(painted(painterOf(m_polygonal.get()), size),
              expectedLabel(QRect(120, 130, 70, 20), QStringLiteral("10.00 mm"), size));
}

TEST_F(Ruler3DToolTest, PointAndSegmentTolerances)
{
    CurveData *ruler = build(m_ruler.get(), {{0, 0}, {10, 0}});
    ASSERT_NE(ruler, nullptr);
    Ruler3DPaintTool *painter = painterOf(m_ruler.get());
    const QPointF p0 = at(0, 0), middle = at(5, 0);
    struct Case
    {
        const char *name;
        QPointF position;
        int point;
        bool onSegment;
    };
    const Case cases[] = {
        {"point, 3.9 across", p0 + QPointF(-3.9, 0), 0, false},
        {"point, 4.0 across", p0 + QPointF(-4.0, 0), -1, false},
        {"point, Manhattan 3.9", p0 + QPointF(-2.0, 1.9), 0, false},
        {"point, Manhattan 4.0", p0 + QPointF(-2.0, 2.0), -1, false},
        {"segment at 1.9", middle + QPointF(0, 1.9), -1, true},
        {"segment at 2.0", middle + QPointF(0, 2.0), -1, false},
        {"segment at -1.9", middle + QPointF(0, -1.9), -1, true},
        {"beyond the end", at(10, 0) + QPointF(2.5, 0), 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(m_ruler->rulerPointAt(c.position, ruler), c.point);
        EXPECT_EQ(m_ruler->isOnRulerSegment(c.position, ruler), c.onSegment);
        EXPECT_EQ(painter->rulerAt(c.position), c.onSegment ? ruler : nullptr);
    }
    QVector<QPointF> one{QPointF(1, 1)};
    int index = 7;
    EXPECT_FALSE(rulerSegmentIndexAt(QPointF(1, 1), one, &index));
    EXPECT_EQ(index, -1);
    // A segment collapsed to a point is measured to it.
    EXPECT_TRUE(rulerSegmentIndexAt(QPointF(1, 2.9), {QPointF(1, 1), QPointF(1, 1)}, &index));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(rulerSegmentIndexAt(QPointF(1, 3.0), {QPointF(1, 1), QPointF(1, 1)}, &index));
    // A point behind the eye makes no segment.
    EXPECT_FALSE(rulerSegmentIndexAt(QPointF(1, 1), {invalidPointF(), QPointF(1, 1)}, &index));
}

TEST_F(Ruler3DToolTest, ContextMenusOfferWhatTheRulerAllows)
{
    CurveData *straight = build(m_ruler.get(), {{0, 0}, {10, 0}});
    CurveData *polyline = build(m_polygonal.get(), {{0, 20}, {10, 20}});
    CurveData *three = build(m_polygonal.get(), {{0, 30}, {10, 30}, {20, 30}});
    ASSERT_TRUE(straight && polyline && three);
    // Drop the duplicate end point the right press left on the polylines.
    polyline->removePoint(2);
    three->removePoint(3);
    ASSERT_EQ(three->pointCount(), 3);
    pickFromMenus(QString());

    struct Case
    {
        const char *name;
        Ruler3DTool *tool;
        QPointF position;
        QStringList menu; // empty: no menu at all
    };
    const Case cases[] = {
        {"straight ruler, end point", m_ruler.get(), at(10, 0), {}},
        {"straight ruler, segment", m_ruler.get(), at(5, 0), {"Remove ruler"}},
        {"two-point polyline, last point", m_polygonal.get(), at(10, 20), {"Resume ruler"}},
        {"two-point polyline, first point", m_polygonal.get(), at(0, 20), {"Resume ruler"}},
        {"three points, middle point", m_polygonal.get(), at(10, 30), {"Remove point"}},
        {"three points, last point", m_polygonal.get(), at(20, 30), {"Remove point", "Resume ruler"}},
        {"polyline segment", m_polygonal.get(), at(5, 30), {"Insert point", "Remove ruler"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        activate(c.tool);
        m_menus.clear();
        EXPECT_TRUE(press(*c.tool, m_view.get(), c.position, Qt::RightButton));
        if (c.menu.isEmpty()) {
            EXPECT_TRUE(m_menus.isEmpty());
        } else {
            ASSERT_EQ(m_menus.size(), 1);
            EXPECT_EQ(m_menus.first(), c.menu);
        }
        // Dismissed: the tool holds no ruler.
        EXPECT_EQ(c.tool->currentRuler(), nullptr);
    }
    // A right press beside every ruler is left to the view.
    activate(m_polygonal.get());
    EXPECT_FALSE(press(*m_polygonal, m_view.get(), at(30, 10), Qt::RightButton));
}

TEST_F(Ruler3DToolTest, EditingThroughTheMenuAndByDragging)
{
    CurveData *ruler = build(m_polygonal.get(), {{0, 0}, {10, 0}, {20, 0}});
    ASSERT_NE(ruler, nullptr);
    ruler->removePoint(3);
    Ruler3DPaintTool *painter = painterOf(m_polygonal.get());

    // "Remove point" on the middle point leaves two.
    pickFromMenus(QStringLiteral("Remove point"));
    ASSERT_TRUE(press(*m_polygonal, m_view.get(), at(10, 0), Qt::RightButton));
    EXPECT_EQ(ruler->points(), (QVector<QVector3D>{QVector3D(0, 0, 0), QVector3D(20, 0, 0)}));
    EXPECT_EQ(m_polygonal->currentRuler(), nullptr);

    // "Insert point" on the segment puts the picked point between its ends.
    pickFromMenus(QStringLiteral("Insert point"));
    ASSERT_TRUE(press(*m_polygonal, m_view.get(), at(5, 0), Qt::RightButton));
    EXPECT_EQ(ruler->points(), (QVector<QVector3D>{QVector3D(0, 0, 0), QVector3D(5, 0, 0), QVector3D(20, 0, 0)}));
    EXPECT_EQ(ruler->editState(), 3);

    // Dragging a point of the complete ruler.
    ASSERT_TRUE(press(*m_polygonal, m_view.get(), at(5, 0)));
    EXPECT_EQ(ruler->editState(), 4);
    EXPECT_TRUE(move(*m_polygonal, m_view.get(), at(5, 7), Qt::LeftButton));
    EXPECT_TRUE(release(*m_polygonal, m_view.get(), at(5, 7)));
    EXPECT_EQ(ruler->editState(), 3);
    EXPECT_EQ(ruler->points().at(1), QVector3D(5, 7, 0));
    EXPECT_EQ(m_polygonal->currentRuler(), nullptr);

    // "Resume ruler" at the first point prepends a point at the cursor, which then follows it.
    pickFromMenus(QStringLiteral("Resume ruler"));
    QCursor::setPos(m_view->mapToGlobal(at(0, 0).toPoint()));
    ASSERT_TRUE(press(*m_polygonal, m_view.get(), at(0, 0), Qt::RightButton));
    if (m_view->mapFromGlobal(QCursor::pos()) == at(0, 0).toPoint()) {
        EXPECT_EQ(ruler->editState(), 2);
        EXPECT_EQ(ruler->pointCount(), 4);
        EXPECT_EQ(m_polygonal->currentPoint(), 0);
        EXPECT_TRUE(move(*m_polygonal, m_view.get(), at(0, 12)));
        EXPECT_EQ(ruler->points().first(), QVector3D(0, 12, 0));
        // A right press completes it without a menu.
        m_menus.clear();
        ASSERT_TRUE(press(*m_polygonal, m_view.get(), at(0, 12), Qt::RightButton));
        EXPECT_TRUE(m_menus.isEmpty());
        EXPECT_EQ(ruler->editState(), 3);
        EXPECT_EQ(ruler->pointCount(), 4);
    }

    // "Remove ruler".
    pickFromMenus(QStringLiteral("Remove ruler"));
    ASSERT_TRUE(press(*m_polygonal, m_view.get(), at(12.5, 3.5), Qt::RightButton));
    EXPECT_TRUE(painter->rulers().isEmpty());
}

TEST_F(Ruler3DToolTest, BuildingRulerCompletesOnARightPressWithoutAMenu)
{
    pickFromMenus(QString());
    for (Ruler3DTool *tool : {m_ruler.get(), m_polygonal.get()}) {
        SCOPED_TRACE(tool->name().toStdString());
        activate(tool);
        m_menus.clear();
        ASSERT_TRUE(press(*tool, m_view.get(), at(0, 5)));
        move(*tool, m_view.get(), at(8, 5));
        CurveData *ruler = tool->currentRuler();
        ASSERT_NE(ruler, nullptr);
        ASSERT_EQ(ruler->editState(), 1);
        EXPECT_TRUE(press(*tool, m_view.get(), at(4, 5), Qt::RightButton));
        EXPECT_TRUE(m_menus.isEmpty());
        EXPECT_EQ(ruler->editState(), 3);
        EXPECT_EQ(ruler->points().last(), QVector3D(8, 5, 0));
        EXPECT_EQ(tool->currentRuler(), nullptr);
    }
}

TEST_F(Ruler3DToolTest, ToolsKeepSeparateRulers)
{
    CurveData *straight = build(m_ruler.get(), {{0, 0}, {10, 0}});
    ASSERT_NE(straight, nullptr);
    Ruler3DPaintTool *other = painterOf(m_polygonal.get());
    EXPECT_EQ(other->rulerAt(at(5, 0)), nullptr);
    activate(m_polygonal.get());
    EXPECT_EQ(m_polygonal->rulerPointAt(at(0, 0), other->rulerAt(at(0, 0))), -1);
    // A press of the other tool on the ruler starts a ruler of its own.
    ASSERT_TRUE(press(*m_polygonal, m_view.get(), at(0, 0)));
    EXPECT_EQ(other->rulers().size(), 1);
    EXPECT_EQ(painterOf(m_ruler.get())->rulers().size(), 1);
    EXPECT_EQ(straight->pointCount(), 2);
    // Erasing one painter leaves the other's rulers.
    other->erase();
    EXPECT_TRUE(other->rulers().isEmpty());
    EXPECT_EQ(m_polygonal->currentRuler(), nullptr);
    EXPECT_EQ(painterOf(m_ruler.get())->rulerAt(at(5, 0)), straight);
}

TEST_F(Ruler3DToolTest, OffTheVolumeAndWithoutAModel)
{
    // A press off the volume places nothing and keeps no empty ruler.
    EXPECT_TRUE(press(*m_ruler, m_view.get(), QPointF(3, 3)));
    EXPECT_TRUE(painterOf(m_ruler.get())->rulers().isEmpty());
    EXPECT_EQ(m_ruler->currentRuler(), nullptr);
    // Middle-button moves and presses of other buttons are the view's.
    EXPECT_FALSE(move(*m_ruler, m_view.get(), at(1, 1), Qt::MiddleButton));
    EXPECT_FALSE(press(*m_ruler, m_view.get(), at(1, 1), Qt::MiddleButton));
    EXPECT_FALSE(press(*m_ruler, m_view.get(), at(1, 1), Qt::RightButton));
    // A tool bound to no view with its painter takes no event.
    Ruler3DTool unbound(&m_form, true, 2);
    EXPECT_FALSE(press(unbound, m_view.get(), at(1, 1)));
    EXPECT_FALSE(move(unbound, m_view.get(), at(1, 1)));
    EXPECT_FALSE(release(unbound, m_view.get(), at(1, 1)));

    // No model on layer 0: the rulers are drawn but never measured.
    PlaneView bare;
    bare.setVolumeCount(1);
    ASSERT_EQ(bare.volumeModel(0), nullptr);
    auto *barePainter = new Ruler3DPaintTool(nullptr, true, 2);
    bare.addPaintTool(barePainter);
    auto *measured = new CurveData;
    measured->appendPoint(QVector3D(0, 0, 0));
    measured->appendPoint(QVector3D(10, 0, 0));
    barePainter->addRuler(measured);
    EXPECT_EQ(barePainter->rulerAt(at(5, 0)), measured);
    const QImage image = painted(barePainter, QSize(200, 100));
    QImage blank(image.size(), image.format());
    blank.fill(Qt::transparent);
    EXPECT_EQ(image, blank);

    // A painter on no volume view draws and hits nothing.
    Ruler3DPaintTool loose(nullptr, true, 2);
    auto *kept = new CurveData;
    kept->appendPoint(QVector3D(0, 0, 0));
    kept->appendPoint(QVector3D(10, 0, 0));
    loose.addRuler(kept);
    QImage image2(50, 50, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image2);
    EXPECT_FALSE(loose.paint(ViewportInfo(nullptr, QSize(50, 50), 96, 96, QTransform()), &p));
    EXPECT_EQ(loose.rulerAt(at(5, 0)), nullptr);
}
