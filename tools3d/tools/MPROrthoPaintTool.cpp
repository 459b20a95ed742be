#include "MPROrthoPaintTool.h"

#include "MPROrthoToolId.h"
#include "MPRRenderView.h"

MPROrthoPaintTool::MPROrthoPaintTool(QObject *parent)
    : BasePaintTool(parent)
{
}

MPROrthoPaintTool::~MPROrthoPaintTool() = default;

QString MPROrthoPaintTool::id() const
{
    return mprOrthoToolId();
}

void MPROrthoPaintTool::reset()
{
    m_state = Idle;
}

bool MPROrthoPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool MPROrthoPaintTool::paint(const ViewportInfo &, QPainter *)
{
    return false;
}

void MPROrthoPaintTool::setState(ToolState state)
{
    m_state = state;
    emit stateChanged(state);
}

void MPROrthoPaintTool::addPlane(const MPRPlane &plane)
{
    m_planes.append(plane);
    if (plane.kind == MPRPlane::CurvedKind)
        m_curvePlaneIndex = m_planes.size() - 1;
}

int MPROrthoPaintTool::planeState(int index) const
{
    return index >= 0 && index < m_planes.size() ? m_planes[index].state : MPRPlane::NoHover;
}

bool MPROrthoPaintTool::setPlaneState(int index, int state)
{
    if (index < 0 || index >= m_planes.size() || m_planes[index].state == state)
        return false;
    m_planes[index].state = state;
    return true;
}

void MPROrthoPaintTool::onControllerActivated(BaseControllerTool *)
{
    m_controllerActive = true;
    updateView();
    for (int i = m_planes.size() - 1; i >= 0; --i) {
        auto *view = dynamic_cast<MPRRenderView *>(m_planes[i].view);
        if (!view)
            continue;
        if (m_planes[i].kind == MPRPlane::CurvedKind) {
            view->setCurvedMPRMode(false);
            view->setGLLayerEnabled(true);
        }
        view->refresh();
    }
}

void MPROrthoPaintTool::onControllerDeactivated(BaseControllerTool *)
{
    m_controllerActive = false;
    updateView();
}

void MPROrthoPaintTool::onControllerToolStateChanged(MPROrthoPaintTool::ToolState state)
{
    ToolState next = m_state;
    if (state == MovingCrosshair)
        next = OtherMovesCrosshair;
    else if (state == DrawingCurveLine)
        next = OtherDrawsCurveLine;
    else if (m_state == OtherMovesCrosshair || m_state == OtherDrawsCurveLine)
        next = Idle;
    if (next != m_state) {
        m_state = next;
        updateView();
    }
}
