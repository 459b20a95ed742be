// The polygon tools' input and drawing on a plain tool view, and the
// identity of the four cut tools.
#include "BaseToolView.h"
#include "HotkeySettings.h"
#include "InvertObjectCutTool.h"
#include "InvertedPolygonCutPaintTool.h"
#include "InvertedPolygonCutTool.h"
#include "ObjectCutTool.h"
#include "PolygonCutPaintTool.h"
#include "PolygonCutTool.h"
#include "PolygonToolIds.h"
#include "TestLog.h"
#include "ViewportInfo.h"

#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void initCutToolResources()
{
    // Registers the compiled-in images by hand, as Qt requires when resources sit in a static
    // library; the ":/Common" and ":/VolumeViewerModule" paths below depend on it.
    Q_INIT_RESOURCE(Common);
    Q_INIT_RESOURCE(VolumeViewerModule);
}

namespace {

// A real widget, so it has a size, joined to the tool view interface with nothing overridden: the
// tests see the interface's default behaviour.
class StubToolView : public QWidget, public BaseToolView
{
};

// The plain pair, which keeps a finished polygon until the next press.
class PlainPaintTool : public PolygonPaintTool
{
public:
    // Both passes report that nothing was drawn; tests with the plain pair look only at states and
    // vertices.
    bool paintGL(const ViewportInfo &, QPainter *) override { return false; }
    bool paint(const ViewportInfo &, QPainter *) override { return false; }
};

class PlainPolygonTool : public PolygonControllerTool
{
public:
    BasePaintTool *createPaintTool() override
    {
        auto *painter = new PlainPaintTool;
        // The controller has to be told of its painter here, because the base createPaintTool()
        // makes none and returns null.
        setCurrentPaintTool(painter);
        return painter;
    }
    QString name() const override { return QStringLiteral("Plain"); }
    QIcon icon() const override { return QIcon(); }
};

QMouseEvent mouse(QEvent::Type type, const QPointF &at, Qt::MouseButton button)
{
    // Follows Qt's rule for buttons(): a press includes the button that caused it, a release no
    // longer does. Moves are hovering moves with nothing held.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease || type == QEvent::MouseMove
        ? Qt::MouseButtons(Qt::NoButton)
        : Qt::MouseButtons(button);
    return QMouseEvent(type, at, button, held, Qt::NoModifier);
}

// Calls the handler directly rather than through Qt's event delivery, so the result is visible:
// true means the tool took the press, false leaves it to the view. The view is a separate argument
// so that a press can also come from a view the tool is not working on.
bool pressOn(PolygonControllerTool &tool, BaseToolView *view, const QPointF &at, Qt::MouseButton button)
{
    QMouseEvent event = mouse(QEvent::MouseButtonPress, at, button);
    return tool.mousePressEvent(view, &event);
}

// A tool on a view, active, with what its finished() slots saw.
struct Rig
{
    // Declared before the tool, so it is built first and destroyed after it.
    StubToolView view;
    // Owns the tool handed to the constructor as a raw pointer.
    std::unique_ptr<PolygonControllerTool> tool;
    PolygonPaintTool *painter = nullptr;
    // One entry for each finished() signal, so its size also counts the signals.
    std::vector<QVector<QPointF>> finished;

    explicit Rig(PolygonControllerTool *t)
        : tool(t)
    {
        view.resize(200, 200);
        // The cast is unchecked: a tool given to Rig must create a PolygonPaintTool.
        painter = static_cast<PolygonPaintTool *>(tool->createPaintTool());
        // The painter has to be on the view before any press; a view without it cannot add to the
        // polygon, as EventsInTheWrongState shows.
        view.addPaintTool(painter);
        // A tool that is not active refuses presses and logs a warning.
        tool->setState(BaseControllerTool::Active);
        QObject::connect(tool.get(), &BaseControllerTool::finished, [this](BaseControllerTool *sender) {
            // The polygon is copied while the signal is being handled, because the cut tools have
            // emptied it by the time the press returns.
            finished.push_back(static_cast<PolygonControllerTool *>(sender)->polygon());
        });
    }
};

// Factories, since each pass needs a fresh tool. The first two clear their polygon on finishing,
// the third keeps it.
std::function<PolygonControllerTool *()> makers[] = {
    [] { return new PolygonCutTool; },
    [] { return new InvertedPolygonCutTool; },
    [] { return new PlainPolygonTool; },
};

} // namespace

TEST(PolygonCutToolTest, IdentityOfTheCutTools)
{
    initCutToolResources();
    struct Row
    {
        std::unique_ptr<BaseControllerTool> tool;
        QString id, name, icon, command;
    };
    Row rows[4];
    rows[0] = {std::make_unique<ObjectCutTool>(), QStringLiteral("DDE92194-864C-45BC-BFCE-36B94B112232"),
               QStringLiteral("Cut object"), QStringLiteral(":/VolumeViewerModule/images/object-cut-32"),
               QStringLiteral("cut_object_tool")};
    rows[1] = {std::make_unique<InvertObjectCutTool>(), QStringLiteral("AA66CC27-2D4D-40E6-93B7-B581F3ECFA82"),
               QStringLiteral("Cut all except object"), QStringLiteral(":/VolumeViewerModule/images/invert-cut-32"),
               QStringLiteral("cut_all_exept_object_tool")};
    rows[2] = {std::make_unique<PolygonCutTool>(), QStringLiteral("D1524F5C-68A1-46C8-95B7-6156DC5A4832"),
               QStringLiteral("Polygon cut"), QStringLiteral(":/Common/images/cut-32"),
               QStringLiteral("polygon_cut_tool")};
    rows[3] = {std::make_unique<InvertedPolygonCutTool>(), QStringLiteral("03572494-D789-4218-83ED-2F3F0F072FBE"),
               QStringLiteral("Inverse polygon cut"), QStringLiteral(":/Common/images/inverted-cut-32"),
               QStringLiteral("inverse_polygon_cut_tool")};
    for (Row &row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        EXPECT_EQ(row.tool->id(), row.id);
        EXPECT_EQ(row.tool->name(), row.name);
        // QIcon::pixmap() does not enlarge, so a smaller image would show up in the size. The
        // resource path is then loaded separately to check that the file itself is there and is 32
        // x 32.
        const QPixmap icon = row.tool->icon().pixmap(32, 32);
        EXPECT_FALSE(icon.isNull());
        EXPECT_EQ(icon.size(), QSize(32, 32));
        EXPECT_EQ(QImage(row.icon).size(), QSize(32, 32));
        // Compared with the settings rather than with a fixed key, so the check is about the
        // command name and holds for whichever key is assigned.
        EXPECT_EQ(row.tool->shortcut(), HotkeySettings::instance()->keySequence(row.command));
    }
    // The object cut tools work without a painter, so only rows 2 and 3 go through the painter
    // checks below.
    EXPECT_EQ(rows[0].tool->createPaintTool(), nullptr);
    EXPECT_EQ(rows[1].tool->createPaintTool(), nullptr);
    for (int i = 2; i < 4; ++i) {
        // No view takes this painter, so the test owns it.
        std::unique_ptr<BasePaintTool> painter(rows[i].tool->createPaintTool());
        ASSERT_NE(painter, nullptr);
        EXPECT_EQ(painter->id(), rows[i].id);
        EXPECT_EQ(rows[i].tool->currentPaintTool(), painter.get());
        EXPECT_TRUE(static_cast<PolygonPaintTool *>(painter.get())->clearsOnFinish());
    }
    PlainPolygonTool plain;
    // The plain pair overrides no id(), so tool and painter both fall back to the shared polygon
    // id.
    EXPECT_EQ(plain.id(), polygonToolId());
    PlainPaintTool plainPainter;
    EXPECT_EQ(plainPainter.id(), polygonToolId());
    EXPECT_FALSE(plainPainter.clearsOnFinish());
    // The qualified name bypasses virtual dispatch and reaches the base version that
    // PlainPolygonTool overrides.
    EXPECT_EQ(static_cast<PolygonControllerTool &>(plain).PolygonControllerTool::createPaintTool(), nullptr);
}

// Left, left, right: three vertices, handed to finished(); the cut tools
// forget them at once, the plain pair keeps them until the next press.
TEST(PolygonCutToolTest, LeftLeftRightMakesATriangle)
{
    const QVector<QPointF> expected = {QPointF(10, 20), QPointF(90, 30), QPointF(50, 80)};
    // The bound has to match the number of entries in makers.
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        Rig rig(makers[k]());
        const bool clears = rig.painter->clearsOnFinish();
        EXPECT_TRUE(pressOn(*rig.tool, &rig.view, expected[0], Qt::LeftButton));
        EXPECT_EQ(rig.tool->state(), BaseControllerTool::Working);
        EXPECT_EQ(rig.painter->drawState(), PolygonPaintTool::Drawing);
        EXPECT_TRUE(pressOn(*rig.tool, &rig.view, expected[1], Qt::LeftButton));
        EXPECT_EQ(rig.painter->currentPoint(), expected[1]);
        EXPECT_TRUE(rig.finished.empty());
        // The right press adds its own position before finishing: two left presses and this one
        // give the three expected vertices.
        EXPECT_TRUE(pressOn(*rig.tool, &rig.view, expected[2], Qt::RightButton));
        ASSERT_EQ(rig.finished.size(), 1u);
        EXPECT_EQ(rig.finished[0], expected);
        EXPECT_EQ(rig.tool->state(), BaseControllerTool::Active);
        // finished() has already delivered the vertices, so an empty polygon here loses nothing
        // for the cut tools.
        EXPECT_EQ(rig.tool->polygon(), clears ? QVector<QPointF>() : expected);
        EXPECT_EQ(rig.painter->drawState(), clears ? PolygonPaintTool::Idle : PolygonPaintTool::Finished);

        // A left press after a finished polygon starts a new one.
        EXPECT_TRUE(pressOn(*rig.tool, &rig.view, QPointF(5, 5), Qt::LeftButton));
        // One vertex, not four: the kept triangle of the plain pair is dropped before the new
        // point is added.
        EXPECT_EQ(rig.tool->polygon(), QVector<QPointF>{QPointF(5, 5)});
        EXPECT_TRUE(pressOn(*rig.tool, &rig.view, QPointF(6, 6), Qt::RightButton));
        EXPECT_EQ(rig.finished.size(), 2u);
        // Two vertices, (5, 5) and (6, 6), are enough to finish; the tool asks for no third.
        EXPECT_EQ(rig.finished[1].size(), 2);
        // A right press on a kept polygon only forgets it.
        EXPECT_TRUE(pressOn(*rig.tool, &rig.view, QPointF(7, 7), Qt::RightButton));
        // Still two signals for every tool: the plain one drops its kept polygon, the cut tools
        // have nothing left to finish.
        EXPECT_EQ(rig.finished.size(), 2u);
        EXPECT_TRUE(rig.tool->polygon().isEmpty());
        EXPECT_EQ(rig.painter->drawState(), PolygonPaintTool::Idle);
    }
}

// Without a polygon in progress a right press resets and finishes nothing;
// a press of neither button is left to the view.
TEST(PolygonCutToolTest, PressesWithoutAPolygon)
{
    Rig rig(new PolygonCutTool);
    // The right press is taken even though there is nothing to end, so the view does not act on
    // it.
    EXPECT_TRUE(pressOn(*rig.tool, &rig.view, QPointF(3, 3), Qt::RightButton));
    EXPECT_TRUE(rig.finished.empty());
    EXPECT_TRUE(rig.tool->polygon().isEmpty());
    EXPECT_EQ(rig.painter->drawState(), PolygonPaintTool::Idle);
    EXPECT_EQ(rig.tool->state(), BaseControllerTool::Active);
    EXPECT_FALSE(pressOn(*rig.tool, &rig.view, QPointF(3, 3), Qt::MiddleButton));
    EXPECT_TRUE(rig.tool->polygon().isEmpty());
}

// While a polygon is drawn the tool takes every event from the view; before
// and after, none but presses.
TEST(PolygonCutToolTest, EventsAreSwallowedWhileDrawing)
{
    Rig rig(new InvertedPolygonCutTool);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QKeyEvent keyUp(QEvent::KeyRelease, Qt::Key_Left, Qt::NoModifier);
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QMouseEvent release = mouse(QEvent::MouseButtonRelease, QPointF(5, 5), Qt::LeftButton);
    QMouseEvent move = mouse(QEvent::MouseMove, QPointF(40, 60), Qt::NoButton);
    // Sends the same five events each time and collects what each handler returned; the braces fix
    // the order, so the mouse move comes last.
    auto all = [&] {
        return std::vector<bool>{rig.tool->keyPressEvent(&rig.view, &key),
                                 rig.tool->keyReleaseEvent(&rig.view, &keyUp),
                                 rig.tool->wheelEvent(&rig.view, &wheel),
                                 rig.tool->mouseReleaseEvent(&rig.view, &release),
                                 rig.tool->mouseMoveEvent(&rig.view, &move)};
    };
    EXPECT_EQ(all(), std::vector<bool>(5, false));
    pressOn(*rig.tool, &rig.view, QPointF(5, 5), Qt::LeftButton);
    EXPECT_EQ(all(), std::vector<bool>(5, true));
    // The move shifts only the point that follows the mouse; the polygon keeps its single placed
    // vertex.
    EXPECT_EQ(rig.painter->currentPoint(), QPointF(40, 60));
    EXPECT_EQ(rig.tool->polygon().size(), 1);
    pressOn(*rig.tool, &rig.view, QPointF(9, 9), Qt::RightButton);
    EXPECT_EQ(all(), std::vector<bool>(5, false));
}

// Events in the wrong state are logged with the texts as written; a busy
// tool keeps the events of another view from its polygon.
TEST(PolygonCutToolTest, EventsInTheWrongState)
{
    TestLog log;
    // Matched literally, spelling included, so a change of the logged text has to be made here
    // too.
    const QString off = QStringLiteral("WARN : PolygonControllerTool::mousePressEvent : Tool is off but recieving events");
    const QString busy =
        QStringLiteral("WARN : PolygonControllerTool::mousePressEvent : Tool is busy but don't have a paint tool");
    {
        // Never activated and given no painter, so it counts as off.
        PolygonCutTool tool;
        StubToolView view;
        EXPECT_FALSE(pressOn(tool, &view, QPointF(1, 1), Qt::LeftButton));
        QMouseEvent move = mouse(QEvent::MouseMove, QPointF(2, 2), Qt::NoButton);
        EXPECT_FALSE(tool.mouseMoveEvent(&view, &move));
        // The press and the move together log two lines, both under the mousePressEvent text.
        EXPECT_EQ(log.lines().filter(off).size(), 2);
        EXPECT_TRUE(tool.polygon().isEmpty());

        // Forced by hand, as a tool without a painter is otherwise hard to bring into this state.
        // Its events are still swallowed, but each one is logged.
        tool.setState(BaseControllerTool::Working);
        EXPECT_TRUE(pressOn(tool, &view, QPointF(1, 1), Qt::LeftButton));
        EXPECT_TRUE(tool.mouseMoveEvent(&view, &move));
        EXPECT_EQ(log.lines().filter(busy).size(), 2);
    }

    Rig rig(new PolygonCutTool);
    // No painter is added to this view, which is what sets it apart from the rig's own.
    StubToolView other;
    pressOn(*rig.tool, &rig.view, QPointF(5, 5), Qt::LeftButton);
    EXPECT_TRUE(pressOn(*rig.tool, &other, QPointF(6, 6), Qt::LeftButton));
    EXPECT_TRUE(pressOn(*rig.tool, &other, QPointF(6, 6), Qt::RightButton));
    // Both foreign presses were taken, yet neither added a vertex and the right one did not finish
    // the polygon.
    EXPECT_EQ(rig.tool->polygon(), QVector<QPointF>{QPointF(5, 5)});
    EXPECT_TRUE(rig.finished.empty());
    // The log runs through the whole test, so these are the two lines from the first block and no
    // new ones.
    EXPECT_EQ(log.lines().filter(off).size(), 2);
}

// The cut painters draw the rubber band only while the polygon is drawn:
// its edge in the tool's colour, its inside tinted.
TEST(PolygonCutToolTest, RubberBandInTheToolsColour)
{
    for (bool inverted : {false, true}) {
        SCOPED_TRACE(inverted);
        // The cast gives both branches of the conditional one pointer type.
        Rig rig(inverted ? static_cast<PolygonControllerTool *>(new InvertedPolygonCutTool) : new PolygonCutTool);
        // Paints on a fresh white image and passes back what paint() returned. paintGL() must
        // report false throughout, since the band belongs to the QPainter pass.
        auto draw = [&](bool *drew) {
            QImage image(200, 200, QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            *drew = rig.painter->paint(rig.view.viewportInfo(), &painter);
            EXPECT_FALSE(rig.painter->paintGL(rig.view.viewportInfo(), &painter));
            return image;
        };
        // Starts as true, so the false expected below has to come from paint().
        bool drew = true;
        EXPECT_EQ(draw(&drew), draw(&drew));
        EXPECT_FALSE(drew);
        pressOn(*rig.tool, &rig.view, QPointF(20, 20), Qt::LeftButton);
        pressOn(*rig.tool, &rig.view, QPointF(180, 20), Qt::LeftButton);
        QMouseEvent move = mouse(QEvent::MouseMove, QPointF(100, 180), Qt::NoButton);
        // The mouse supplies the third corner without a press: the band is the triangle (20, 20),
        // (180, 20), (100, 180).
        rig.tool->mouseMoveEvent(&rig.view, &move);
        const QImage image = draw(&drew);
        EXPECT_TRUE(drew);
        // (100, 20) is the middle of the top edge. At y = 60, a quarter of the way down, the
        // triangle spans x from 40 to 160, so (100, 60) is well inside.
        const QRgb edge = image.pixel(100, 20), inside = image.pixel(100, 60), outside = image.pixel(5, 190);
        // The plain cut draws in red and the inverted one in green, so the two channels swap
        // roles.
        const int main = inverted ? qGreen(edge) : qRed(edge), other = inverted ? qRed(edge) : qGreen(edge);
        EXPECT_GE(main, 180);
        EXPECT_LT(other, 80);
        // White under an alpha of 32: the other channels lose an eighth.
        const int tintOther = inverted ? qRed(inside) : qGreen(inside);
        // White loses 32 of 255 in a channel the colour lacks, giving 223; the tolerance covers
        // rounding.
        EXPECT_NEAR(tintOther, 255 - 32, 3);
        EXPECT_EQ(outside, qRgb(255, 255, 255));
        // The rubber band ends at the mouse.
        int darkest = 255;
        // Searches the pixels just above the mouse, where the two sides meet. The tint alone has a
        // grey value of about 235, so only an edge line can fall below 160.
        for (int dy = -3; dy <= 0; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                darkest = std::min(darkest, qGray(image.pixel(100 + dx, 180 + dy)));
        EXPECT_LT(darkest, 160);
        // Six pixels below the mouse the image is still white, which leaves room for the line's
        // width but not for a longer band.
        EXPECT_EQ(image.pixel(100, 186), qRgb(255, 255, 255));
    }
}
