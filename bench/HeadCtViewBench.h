#pragma once

// What the benches that show the head CT in a 3-D render view on the X
// display share: the view shown at its size, and their main() (which the
// benches of the other views of the head CT share too).
#include "HeadCtVolumeBench.h"
#include "VolumeRenderView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSize>
#include <QTest>

// Shows the view size x size and renders its first frame; the reason when
// it could not, null when it did.
inline const char *showRenderView(VolumeRenderView &view, int size)
{
    view.resize(size, size);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return "window not exposed";
    view.requestRender();
    view.repaint();
    if (view.embeddedParams()->image.size() != QSize(size, size))
        return "the window manager did not give the view its size";
    return nullptr;
}

// Runs the benchmarks on the platform named, unless QT_QPA_PLATFORM names another.
inline int runHeadCtViewBench(int argc, char **argv, const char *platform = "xcb")
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", platform);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    headCt().loader.reset();
    PixelDataCache::destroy();
    return 0;
}
