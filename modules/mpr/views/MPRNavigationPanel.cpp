/*
 * Builds a column of three section views of one volume, axial, coronal and sagittal, and passes
 * volume, window and position on to them together. The index in m_views ties a view to its title,
 * colour and plane kind, so the order must not change. connectViews gives each view a painter
 * showing the planes of the other two. When a view's matrix changes, the three are repainted and
 * the panel emits its own signal.
 */
#include "MPRNavigationPanel.h"

#include "Halvex.h"
#include "MPROrthoPaintTool.h"
#include "MPROrthoTool.h"
#include "MPRRenderView.h"
#include "MPRView.h"
#include "RenderConfigPresets.h"
#include "Series.h"
#include "Study.h"
#include "WindowLevel.h"

#include <QSplitter>
#include <QVBoxLayout>

namespace {

// Indexed like m_views: a colour marks the view itself and also its plane where the other views
// show it.
const Qt::GlobalColor kViewColors[3] = {Qt::green, Qt::red, Qt::blue};

} // namespace

MPRNavigationPanel::MPRNavigationPanel(const QSharedPointer<Study> &study, const QString &seriesUID, int frameIndex,
                                       QWidget *parent, Qt::WindowFlags flags)
    : Form(frameIndex, parent, flags)
    , m_study(study)
    , m_seriesUID(seriesUID)
{
    setMinimumWidth(300);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(splitter);

    const QString titles[3] = {tr("Axial plane"), tr("Coronal plane"), tr("Sagittal plane")};
    for (int i = 0; i < 3; ++i) {
        auto *view = new MPRView(this, this);
        view->setMaximizeButtonVisible(false);
        view->setScrollBarVisible(false);
        view->setTitle(titles[i]);
        view->setColor(kViewColors[i]);
        m_views.append(view);
        splitter->addWidget(view);
    }

    // Coronal and sagittal sections turn from the series' own orientation.
    double m[16];
    hxMatrixIdentity(m);
    const QSharedPointer<Series> series = m_study ? m_study->series(m_seriesUID) : QSharedPointer<Series>();
    // When the orientation cannot be read, m is set back to identity, so nothing the failed call
    // may have left in it is used.
    if (series && !series->orientationMatrix(m))
        hxMatrixIdentity(m);
    double rotX[16], rotY[16], coronal[16], rotYX[16], sagittal[16];
    hxMatrixRotation(rotX, HXXAxis, -1.5707963267948966);
    hxMatrixRotation(rotY, HXYAxis, -1.5707963267948966);
    hxMatrixMultiply(coronal, rotX, m);
    // The sagittal matrix contains both quarter turns, which makes it the coronal one with a
    // further -90 degrees about Y.
    hxMatrixMultiply(rotYX, rotY, rotX);
    hxMatrixMultiply(sagittal, rotYX, m);
    m_views[0]->renderView()->setViewMatrix(m);
    m_views[1]->renderView()->setViewMatrix(coronal);
    m_views[2]->renderView()->setViewMatrix(sagittal);
    for (MPRView *view : m_views)
        view->renderView()->setLabelsVisible(false);
}

MPRNavigationPanel::~MPRNavigationPanel() = default;

QString MPRNavigationPanel::formType() const
{
    return QStringLiteral("MPR_NAVIGATION_PANEL");
}

void MPRNavigationPanel::setFormObjects(const SharedFormObjectsList &)
{
}

// View 0, for example, gets the planes of view 1 in red and view 2 in blue, but not its own. Each
// call creates and adds new painters; only the signal connection is guarded against duplicates.
void MPRNavigationPanel::connectViews(MPROrthoTool *tool)
{
    if (!tool)
        return;
    m_planeTools.resize(m_views.size());
    for (int i = 0; i < m_views.size(); ++i) {
        auto *painter = qobject_cast<MPROrthoPaintTool *>(tool->createPaintTool());
        // Stored even when null, so that m_planeTools keeps the same indices as m_views.
        m_planeTools[i] = painter;
        if (!painter)
            continue;
        for (int j = 0; j < m_views.size(); ++j) {
            if (j == i)
                continue;
            MPRPlane plane;
            plane.view = m_views[j]->renderView();
            plane.color = kViewColors[j];
            plane.kind = j;
            painter->addPlane(plane);
        }
        MPRRenderView *view = m_views[i]->renderView();
        view->addPaintTool(painter);
        connect(view, &VolumeRenderView::modelMatrixChanged, this, &MPRNavigationPanel::onMprViewMatrixChanged,
                Qt::UniqueConnection);
    }
}

// The panel shows a single volume, so the layer count is set to 1 and the model always goes into
// layer 0.
void MPRNavigationPanel::setVolumeModel(VolumeModel *model)
{
    for (MPRView *view : m_views) {
        view->renderView()->setVolumeCount(1);
        view->renderView()->setVolume(model, 0);
        view->renderView()->requestRender();
    }
}

void MPRNavigationPanel::setWindowLevel(const WindowLevel &windowLevel)
{
    RenderConfig config = createGreyLevelConfig(false);
    // A local copy, because the call below takes a pointer and the caller's window is const.
    WindowLevel window = windowLevel;
    for (MPRView *view : m_views)
        view->renderView()->applyRenderConfigs(&config, &window, 0);
}

void MPRNavigationPanel::renderNow()
{
    for (MPRView *view : m_views)
        view->renderView()->renderNowIfIdle();
}

// The voxel is given in the coordinates of the named layer; moving all three sections there makes
// their planes meet at that point.
void MPRNavigationPanel::centerOnPoint(const QVector3D &voxel, int layer)
{
    for (MPRView *view : m_views)
        view->renderView()->moveSectionToLayerPoint(voxel, layer);
}

QList<MPRRenderView *> MPRNavigationPanel::renderViews() const
{
    QList<MPRRenderView *> views;
    for (MPRView *view : m_views)
        views << view->renderView();
    return views;
}

// Any of the three views can trigger this. All are repainted because each painter holds the planes
// of the other views, so a turn in one shows in its neighbours; listeners are told afterwards.
void MPRNavigationPanel::onMprViewMatrixChanged()
{
    for (MPRView *view : m_views)
        view->renderView()->update();
    emit mprViewMatrixChanged();
}
