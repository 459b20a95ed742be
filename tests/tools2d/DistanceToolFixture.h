/*
 * Gives tests of point-based measuring tools a view, a controller and its painter, and reads the
 * outcome back as models or label texts. SetUp clears stored settings and installs the menu and
 * dialog answers before the controller creates the painter, which is then looked up in the view by
 * the controller's id. Events go straight to the controller's handlers, and the helpers compose
 * clicks and drags from them. TearDown releases the controller, then the view, runs pending
 * deletes and removes the runners last.
 */
#pragma once

// A distance tool on the overlay test view, driven by mouse events as a view
// hands them to its tool; menus answer with the action named menuChoice.
#include "DialogRunner.h"
#include "OverlayTestView.h"
#include "Points2DModel.h"
#include "RecordingPaintDevice.h"
#include "SettingsStore.h"
#include "PostedDeletes.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>

#include <cmath>
#include <limits>
#include <memory>

template <class Controller, class Painter>
class DistanceToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *key : { "Tools/Roi_tool/Color", "Tools/Roi_tool/Line_width", "Tools/Roi_tool/Text_size",
                                 "Tools/Measuring_tool/Is_footnote_line_visible" })
            SettingsStore::instance()->remove(QString::fromLatin1(key));
        // No menu or dialog may block a test: unexpected ones are dismissed.
        DialogRunner::setMenuRunner([this](QMenu *menu, const QPoint &) {
            QStringList texts;
            for (QAction *action : menu->actions())
                texts << action->text();
            // Records the menu's texts before choosing, so a test can check menus that were
            // dismissed as well.
            menus << texts;
            for (QAction *action : menu->actions()) {
                if (action->text() == menuChoice)
                    return action;
            }
            return static_cast<QAction *>(nullptr);
        });
        DialogRunner::setRunner([](QDialog *) { return int(QDialog::Rejected); });
        view = std::make_unique<OverlayTestView>();
        tool = std::make_unique<Controller>();
        view->addPaintTool(tool->createPaintTool());
        // The cast is unchecked: Painter has to be the class that the controller's
        // createPaintTool() makes.
        painter = static_cast<Painter *>(view->paintTool(tool->id()));
        tool->activate();
    }

    void TearDown() override
    {
        tool.reset();
        view.reset();
        flushDeletes();
        DialogRunner::setRunner(nullptr);
        // The menu runner captures this fixture, so it must not stay installed after the test.
        DialogRunner::setMenuRunner(nullptr);
    }

    bool send(char kind, const QPointF &position, Qt::MouseButton button = Qt::LeftButton)
    {
        const QEvent::Type type = kind == 'p' ? QEvent::MouseButtonPress
            : kind == 'r'                    ? QEvent::MouseButtonRelease
                                             : QEvent::MouseMove;
        // As in Qt's own events, a press counts its button as held, a release no longer does, and
        // a move names no button.
        QMouseEvent event(type, position, kind == 'm' ? Qt::NoButton : button,
                          kind == 'p' ? Qt::MouseButtons(button) : Qt::MouseButtons(), Qt::NoModifier);
        if (kind == 'p')
            return tool->mousePressEvent(view.get(), &event);
        if (kind == 'r')
            return tool->mouseReleaseEvent(view.get(), &event);
        return tool->mouseMoveEvent(view.get(), &event);
    }

    // Press, move, release, press: the user's two clicks.
    Points2DModel *drawRuler(const QPointF &from, const QPointF &to)
    {
        send('p', from);
        send('m', to);
        send('r', to);
        send('p', to);
        send('r', to);
        // Null means that the clicks created no object; otherwise the newest one is returned.
        return painter->objects().isEmpty() ? nullptr : painter->objects().last().object;
    }

    // Drags from one place to another with the left button.
    void drag(const QPointF &from, const QPointF &to)
    {
        send('p', from);
        send('m', to);
        send('r', to);
    }

    // What the view's paint tools write, in order; each label once.
    QStringList paintedTexts(bool offscreen = false)
    {
        RecordingPaintDevice device;
        QPainter p(&device);
        ViewportInfo info = view->viewportInfo();
        // The flag is set on a local copy, so the view itself keeps its state.
        info.setOffscreen(offscreen);
        for (int i = 0; i < view->paintToolCount(); ++i)
            view->paintTool(i)->paint(info, &p);
        p.end();
        QStringList texts;
        for (const RecordedFigure &figure : device.figures()) {
            // Skips a text only if it equals the one just before: A, A, B, A gives A, B, A.
            if (figure.kind == RecordedFigure::Text && (texts.isEmpty() || texts.last() != figure.text))
                texts << figure.text;
        }
        return texts;
    }

    std::unique_ptr<OverlayTestView> view;
    std::unique_ptr<Controller> tool;
    Painter *painter = nullptr;
    QList<QStringList> menus;
    QString menuChoice;
};

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();

