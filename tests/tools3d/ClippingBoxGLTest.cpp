// The clipping box painter in a real OpenGL overlay pass (Mesa on the X display).
#include "StubBoxView.h"

#include "ClippingBoxPaintTool.h"
#include "ClippingBoxTool.h"
#include "OpenGLProbe.h"
#include "OrientationPanel.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QHBoxLayout>
#include <QImage>
#include <QOpenGLWidget>
#include <QPainter>
#include <QTest>

#include <GL/gl.h>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void initCommonResources()
{
    // Registers the resource collection the icons are loaded from, so it has to run before the
    // icons are asked for.
    Q_INIT_RESOURCE(Common);
}

namespace {

// Paints as a volume view does: the OpenGL pass with the model-view-projection
// loaded, then the painter pass over it.
class GLStubBoxView : public StubBoxViewOn<QOpenGLWidget>
{
public:
    // Both counters add up over paints, so a test sets them to zero before the one frame it wants
    // to count.
    int glEdges = 0;
    int painterEdges = 0;
    QColor lastGLColour;
    int paints = 0;
    QImage overlay;

protected:
    void paintGL() override
    {
        ++paints;
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Widget y grows downwards, OpenGL's upwards.
        Matrix4d flip(nullptr);
        // Element 5 is the y scale, in row 1 and column 1.
        flip.data()[5] = -1.0;
        Matrix4d mvp;
        modelViewProjectionMatrix(mvp);
        const Matrix4d toGL = flip * mvp;
        // Matrix4d is stored by rows and OpenGL reads by columns, so element 4r + c moves to 4c +
        // r: the x translation goes from index 3 to index 12.
        double transposed[16];
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                transposed[4 * c + r] = toGL.data()[4 * r + c];
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixd(transposed);
        // The projection matrix already holds the whole transform, so the model-view stays the
        // identity and vertices can be given in model coordinates.
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // Set before the tools run, because drawClippingBox() decides by it where an edge goes.
        m_pass = OpenGLPass;
        for (int i = 0; i < paintToolCount(); ++i)
            paintTool(i)->drawGL(nullptr, nullptr);

        // The painter pass onto an image of its own, as the volume view paints over its finished frame.
        overlay = QImage(QOpenGLWidget::size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents, and leftovers would be counted as edge pixels.
        overlay.fill(Qt::transparent);
        QPainter painter(&overlay);
        m_pass = PainterPass;
        for (int i = 0; i < paintToolCount(); ++i)
            paintTool(i)->draw(nullptr, &painter);
        m_pass = NoPass;
        painter.end();
        QPainter(this).drawImage(0, 0, overlay);
    }

    // The paint tool calls this back for an edge in either pass. The edge is recorded in any case,
    // but it is counted and drawn only while a pass is running.
    void drawClippingBox(QPainter *painter, const QColor &colour, const double *from, const double *to) override
    {
        recordEdge(painter, colour, from, to);
        if (m_pass == OpenGLPass) {
            ++glEdges;
            lastGLColour = colour;
            glColor3ub(GLubyte(colour.red()), GLubyte(colour.green()), GLubyte(colour.blue()));
            // A client array: Mesa's immediate mode keeps a block the leak check cannot trace to it.
            const GLdouble line[6] = { from[0], from[1], from[2], to[0], to[1], to[2] };
            glEnableClientState(GL_VERTEX_ARRAY);
            glVertexPointer(3, GL_DOUBLE, 0, line);
            glDrawArrays(GL_LINES, 0, 2);
            // The array is a local variable, so the pointer to it must not stay enabled for a
            // later draw call.
            glDisableClientState(GL_VERTEX_ARRAY);
        } else if (m_pass == PainterPass && painter) {
            ++painterEdges;
            painter->setPen(QPen(colour, 2));
            // The painter works in widget pixels, so the ends are projected here and not by the
            // matrix loaded for OpenGL.
            painter->drawLine(project(from), project(to));
        }
    }

private:
    enum Pass { NoPass, OpenGLPass, PainterPass };
    Pass m_pass = NoPass;
};

// Counts exact matches and ignores alpha. A fully transparent pixel reads as black, so black could
// not be told from an empty overlay.
int pixelsOf(const QImage &image, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    return count;
}

TEST(ClippingBoxOpenGL, ProbeFindsOpenGLOnTheDisplay)
{
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    EXPECT_TRUE(isOpenGLAvailable());
}

TEST(ClippingBoxOpenGL, FirstOverlayPaintPutsTheBoxInForceAndHiddenEdgesGoToOpenGL)
{
    GLStubBoxView view;
    view.rotation = lookingAlong(1, 1, 1);
    ClippingBoxTool tool;
    view.addPaintTool(tool.createPaintTool());
    ASSERT_FALSE(view.isClippingEnabled());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    // grabFramebuffer() renders a frame itself. Showing the window may have painted too, hence at
    // least one paint below but planes created exactly once.
    const QImage first = view.grabFramebuffer();
    ASSERT_GE(view.paints, 1);
    EXPECT_EQ(view.createPlanesCalls, 1);
    EXPECT_EQ(view.setPlaneCalls, 6);
    ASSERT_TRUE(view.isClippingEnabled());
    Matrix4d box;
    view.boxMatrix(box);
    EXPECT_EQ(box.data()[0], 256.0);
    EXPECT_EQ(box.data()[10], 100.0);

    // Per paint: the far corner's three edges in the OpenGL pass at a fifth
    // of white, the other nine in the painter pass.
    view.glEdges = 0;
    view.painterEdges = 0;
    const int paints = view.paints;
    const QImage image = view.grabFramebuffer();
    // The grab must be exactly one paint, or the 3 and 9 edges below would not be the twelve of a
    // single frame.
    ASSERT_EQ(view.paints, paints + 1);
    EXPECT_EQ(view.glEdges, 3);
    EXPECT_EQ(view.painterEdges, 9);
    // darker(500) divides the brightness by five: 255 becomes 51.
    EXPECT_EQ(view.lastGLColour, QColor(Qt::white).darker(500));
    EXPECT_EQ(view.createPlanesCalls, 1);
    EXPECT_GT(pixelsOf(image, QColor(Qt::white).darker(500).rgb()), 100);
    EXPECT_GT(pixelsOf(view.overlay, qRgb(255, 255, 255)), 100);
    // Dim edges must not appear in the overlay, where they would cover the volume they are meant
    // to lie behind.
    EXPECT_EQ(pixelsOf(view.overlay, QColor(Qt::white).darker(500).rgb()), 0);
    EXPECT_GT(pixelsOf(image, qRgb(255, 255, 255)), 100);
    EXPECT_EQ(first.size(), image.size());
}

TEST(ClippingBoxOpenGL, PanelBesideTheViewShowsItsIcons)
{
    initCommonResources();
    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    auto *panel = new OrientationPanel(&window);
    auto *view = new GLStubBoxView;
    view->setMinimumSize(400, 300);
    view->rotation = lookingAlong(1, 0.6, 0.8);
    layout->addWidget(panel);
    // The layout makes the window the parent of the view, which is then deleted with it. The tool
    // is declared after the window and so is destroyed first.
    layout->addWidget(view);
    ClippingBoxTool tool;
    view->addPaintTool(tool.createPaintTool());
    panel->setView(view);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (int i = 0; i < OrientationPanel::OrientationCount; ++i)
        EXPECT_FALSE(panel->orientationAction(i)->icon().pixmap(32, 32).isNull()) << i;
    EXPECT_FALSE(tool.icon().pixmap(32, 32).isNull());
    const QImage grabbed = window.grab().toImage();
    EXPECT_FALSE(grabbed.isNull());
    // Saves the picture for inspection when the variable names a file; otherwise nothing is
    // written.
    const QByteArray path = qgetenv("ORBILUX_GRAB_TO");
    if (!path.isEmpty())
        grabbed.save(QString::fromLocal8Bit(path));
}

} // namespace
