// The section tools' test window: the navigation panel's three linked
// planar sections of the head CT beside a curved section view, and the mouse
// events the tools are handed.
#pragma once

#include "MprTestSupport.h"

#include "DialogRunner.h"
#include "MPRNavigationPanel.h"
#include "MPRRenderView.h"
#include "RenderConfig.h"
#include "RenderConfigPresets.h"
#include "Series.h"
#include "TestData.h"
#include "WindowLevel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace SectionToolTestSupport {

struct SectionWindow
{
    std::unique_ptr<QWidget> window;
    MPRNavigationPanel *panel = nullptr;
    MPRRenderView *curved = nullptr;
    MPRRenderView *axial() const { return panel->renderViews().at(0); }
    MPRRenderView *coronal() const { return panel->renderViews().at(1); }
    MPRRenderView *sagittal() const { return panel->renderViews().at(2); }
};

// The panel on the left, the curved view on the right, shown and rendered.
inline std::unique_ptr<SectionWindow> makeSectionWindow(MprTestSupport::LoadedVolume *loaded)
{
    auto result = std::make_unique<SectionWindow>();
    result->window = std::make_unique<QWidget>();
    auto *layout = new QHBoxLayout(result->window.get());
    const QSharedPointer<Series> series = loaded->folder.series;
    result->panel = new MPRNavigationPanel(series->study(), series->seriesInstanceUid(), 0);
    result->panel->setFixedSize(320, 900);
    result->curved = new MPRRenderView;
    result->curved->setFixedSize(512, 300);
    layout->addWidget(result->panel);
    layout->addWidget(result->curved);
    result->window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(result->window.get()));
    result->panel->setVolumeModel(loaded->model);
    WindowLevel window(40.0f, 400.0f);
    result->panel->setWindowLevel(window);
    result->curved->setVolumeCount(1);
    result->curved->setVolume(loaded->model, 0);
    result->curved->requestRender();
    RenderConfig config = createGreyLevelConfig(false);
    result->curved->applyRenderConfigs(&config, &window, 0);
    result->panel->renderNow();
    QApplication::processEvents();
    return result;
}

// Sends nothing through the widget: the tool gets the event as the view's
// event filter would hand it over.
template <typename Tool>
bool sendMouse(Tool &tool, MPRRenderView *view, QEvent::Type type, const QPointF &position,
               Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : Qt::MouseButtons(button);
    QMouseEvent event(type, position, position, view->mapToGlobal(position.toPoint()),
                      type == QEvent::MouseMove ? Qt::NoButton : button, buttons, modifiers);
    switch (type) {
    case QEvent::MouseButtonPress:
        return tool.mousePressEvent(view, &event);
    case QEvent::MouseButtonRelease:
        return tool.mouseReleaseEvent(view, &event);
    default:
        return tool.mouseMoveEvent(view, &event);
    }
}

inline bool sendWheelNotches(QWidget *widget, int delta)
{
    const QPointF position(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent event(position, widget->mapToGlobal(position.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    event.setAccepted(true);
    QApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

// What a painter draws over a plain background, at the view's size.
template <typename Painter>
QImage paintOver(Painter *paintTool, MPRRenderView *view, const QColor &background = Qt::black)
{
    QImage image(view->size(), QImage::Format_ARGB32);
    image.fill(background);
    QPainter painter(&image);
    paintTool->paint(view->viewportInfo(), &painter);
    painter.end();
    return image;
}

// Leaves no runner behind for the next test.
struct DialogRunnerReset
{
    ~DialogRunnerReset()
    {
        DialogRunner::setRunner(nullptr);
        DialogRunner::setMenuRunner(nullptr);
    }
};

} // namespace SectionToolTestSupport
