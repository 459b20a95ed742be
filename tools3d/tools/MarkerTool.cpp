/*
 * Lets the user place, drag, edit and remove markers by mouse. A press looks for a marker under
 * the cursor and, for the left button, creates one if there is none; pressLeft then steps the
 * marker through New, Placing, Placed and MovingPoint. m_picked names the marker that mouse moves
 * drag and that the menu actions work on, so it must be cleared when either ends. Markers live in
 * each layer's MarkerData, and picking compares their projected points with the cursor in screen
 * pixels. The maximum number of points separates the single marker from the line marker.
 */
#include "MarkerTool.h"

#include "DialogRunner.h"
#include "GeometryHelpers.h"
#include "HotkeySettings.h"
#include "MarkerData.h"
#include "MarkerPaintTool.h"
#include "MarkerToolId.h"
#include "PointPropertiesDialog.h"
#include "SettingsStore.h"
#include "VolumeModel.h"
#include "VolumeRenderView.h"

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QVector>

#include <cmath>

namespace {

// Within this many pixels of a line marker's segment the menu opens for it.
constexpr double kSegmentTolerance = 4.0;

double screenDistance(const QPointF &a, const QPointF &b)
{
    // A point that projects to a non-finite position gives a NaN or infinite distance, which fails
    // every "less than radius" test, so callers need no check of their own.
    const QPointF d = a - b;
    return std::sqrt(d.x() * d.x() + d.y() * d.y());
}

} // namespace

MarkerTool::MarkerTool(QObject *parent, int maxPoints, bool editModeWhenActive)
    : BaseControllerTool(parent), m_editModeWhenActive(editModeWhenActive), m_maxPoints(maxPoints)
{
    // The actions are children of the tool and are reused by each context menu, which does not own
    // them.
    m_propertiesAction = new QAction(QIcon(QStringLiteral(":/VolumeViewerModule/images/add-10")),
                                     tr("Set marker properties..."), this);
    m_removeAction = new QAction(QIcon(QStringLiteral(":/VolumeViewerModule/images/remove-10")),
                                 tr("Remove marker"), this);
    m_removeAllAction = new QAction(QIcon(QStringLiteral(":/VolumeViewerModule/images/remove-10")),
                                    tr("Remove all markers"), this);
    connect(m_propertiesAction, &QAction::triggered, this, &MarkerTool::setMarkerProperties);
    connect(m_removeAction, &QAction::triggered, this, &MarkerTool::removePickedMarker);
    connect(m_removeAllAction, &QAction::triggered, this, &MarkerTool::removeAllMarkers);
}

MarkerTool::~MarkerTool() = default;

QString MarkerTool::id() const
{
    return markerToolId();
}

BasePaintTool *MarkerTool::createPaintTool()
{
    auto *painter = new MarkerPaintTool(nullptr, false);
    setCurrentPaintTool(painter);
    return painter;
}

QString MarkerTool::name() const
{
    return m_maxPoints == 1 ? tr("Marker") : tr("Line marker");
}

QIcon MarkerTool::icon() const
{
    return QIcon(m_maxPoints == 1 ? QStringLiteral(":/VolumeViewerModule/images/marker-32")
                                  : QStringLiteral(":/VolumeViewerModule/images/line-marker-32"));
}

QKeySequence MarkerTool::shortcut() const
{
    return HotkeySettings::instance()->keySequence(m_maxPoints == 1 ? QStringLiteral("marker_tool")
                                                                     : QStringLiteral("line_marker_tool"));
}

VolumeRenderView *MarkerTool::renderView() const
{
    return dynamic_cast<VolumeRenderView *>(view());
}

MarkerPaintTool *MarkerTool::markerPainter() const
{
    return qobject_cast<MarkerPaintTool *>(currentPaintTool());
}

void MarkerTool::setActiveRenderView(BaseToolView *toolView)
{
    // The view is set first, so edit mode goes to the painter that is current afterwards.
    setView(toolView);
    if (MarkerPaintTool *painter = markerPainter())
        painter->setEditMode(m_editModeWhenActive);
}

void MarkerTool::onDeactivated()
{
    BaseToolView *toolView = view();
    if (!toolView)
        return;
    // The painter is looked up in the view by the tool's id, not taken from currentPaintTool().
    if (auto *painter = qobject_cast<MarkerPaintTool *>(toolView->paintTool(id())))
        painter->setEditMode(false);
}

Marker3D *MarkerTool::markerRecord(int marker, int layer) const
{
    // mousePressEvent and mouseReleaseEvent pass the indexes of m_picked without testing
    // isValid(), so the lookups have to end in null for a hit on nothing.
    VolumeRenderView *volumeView = renderView();
    VolumeModel *model = volumeView ? volumeView->volumeModel(layer) : nullptr;
    return model ? model->markerData()->marker(marker) : nullptr;
}

MarkerHit MarkerTool::markerAt(const QPointF &position)
{
    VolumeRenderView *volumeView = renderView();
    MarkerPaintTool *painter = markerPainter();
    if (!volumeView || !painter)
        return MarkerHit();
    // The first hit wins, by layer and then by index, even if a later marker is nearer. The
    // comparison is strict, so a radius of 0, as without a widget, hits nothing.
    const double radius = painter->pickRadiusPixels();
    for (int layer = 0; layer < volumeView->volumeCount(); ++layer) {
        VolumeModel *model = volumeView->volumeModel(layer);
        if (!model)
            continue;
        const QList<Marker3D *> markers = model->markerData()->markers();
        for (int i = 0; i < markers.size(); ++i) {
            if (!markers[i])
                continue;
            for (const QVector3D &point : markers[i]->points())
                if (radius > screenDistance(volumeView->projectPoint(point), position))
                    return MarkerHit{i, layer};
        }
    }
    return MarkerHit();
}

// Used for the menu and the hover highlight, where a line marker can also be hit between its
// points; dragging goes by markerAt, which needs a point.
MarkerHit MarkerTool::markerOrSegmentAt(const QPointF &position)
{
    VolumeRenderView *volumeView = renderView();
    if (!volumeView || !markerPainter())
        return MarkerHit();
    for (int layer = 0; layer < volumeView->volumeCount(); ++layer) {
        VolumeModel *model = volumeView->volumeModel(layer);
        if (!model)
            continue;
        const QList<Marker3D *> markers = model->markerData()->markers();
        for (int i = 0; i < markers.size(); ++i) {
            Marker3D *marker = markers[i];
            if (!marker)
                continue;
            const QList<QVector3D> points = marker->points();
            QPointF previous;
            for (int j = 0; j < points.size(); ++j) {
                const QPointF screen = volumeView->projectPoint(points[j]);
                if (pickTolerance(layer, marker, j) > screenDistance(screen, position))
                    return MarkerHit{i, layer};
                // The polyline helper answers squared distances.
                if (j > 0 && isFinite(previous) && isFinite(screen)
                    && distanceToPolyline(position, QVector<QPointF>{previous, screen}, false)
                        < kSegmentTolerance * kSegmentTolerance)
                    return MarkerHit{i, layer};
                // Stored even when not finite, so that the next segment is skipped instead of
                // being drawn from an older point.
                previous = screen;
            }
        }
    }
    return MarkerHit();
}

int MarkerTool::markerPointAt(const QPointF &position, int, Marker3D *marker)
{
    VolumeRenderView *volumeView = renderView();
    MarkerPaintTool *painter = markerPainter();
    if (!volumeView || !painter || !marker)
        return -1;
    const double radius = painter->pickRadiusPixels();
    const QList<QVector3D> points = marker->points();
    // Same radius and strict comparison as in markerAt, so a marker found there also yields an
    // index here. With overlapping points the lowest index wins.
    for (int j = 0; j < points.size(); ++j)
        if (screenDistance(volumeView->projectPoint(points[j]), position) < radius)
            return j;
    return -1;
}

double MarkerTool::pickTolerance(int, Marker3D *, int)
{
    MarkerPaintTool *painter = markerPainter();
    // The same tolerance for each layer, marker and point; 0 without a view or painter, which lets
    // no point be hit.
    return renderView() && painter ? painter->pickRadiusPixels() : 0.0;
}

QVector3D MarkerTool::markerUnderCursor(const QPointF &position)
{
    // Two steps: markerAt finds the marker, then markerPointAt finds which of its points it was.
    // Each miss gives the invalid vector.
    const MarkerHit hit = markerAt(position);
    Marker3D *marker = hit.isValid() ? markerRecord(hit.marker, hit.layer) : nullptr;
    if (!marker)
        return invalidVector3D();
    const int j = markerPointAt(position, hit.layer, marker);
    return j >= 0 ? marker->points().at(j) : invalidVector3D();
}

Marker3D *MarkerTool::createMarker(const QPointF &)
{
    VolumeRenderView *volumeView = renderView();
    // New markers go to layer 0, whichever layers the view shows.
    VolumeModel *model = volumeView ? volumeView->volumeModel(0) : nullptr;
    if (!model)
        return nullptr;
    SettingsStore *settings = SettingsStore::instance();
    const MarkerProperties properties(settings->value(QStringLiteral("Volume/Marker_radius")).toFloat(),
                                      settings->value(QStringLiteral("Volume/Marker_color")).value<QColor>(),
                                      settings->value(QStringLiteral("Volume/Marker_text")).toString(),
                                      settings->value(QStringLiteral("Volume/Marker_line_width")).toFloat());
    auto *marker = new Marker3D(properties);
    // The record is in the data before it has any point; pressLeft either adds the first one or
    // removes the record again.
    model->markerData()->addMarker(marker);
    refreshMarkerView(volumeView);
    return marker;
}

void MarkerTool::moveMarkerPoint(int marker, int layer, const QPointF &position)
{
    VolumeRenderView *volumeView = renderView();
    VolumeModel *model = volumeView ? volumeView->volumeModel(layer) : nullptr;
    if (!model)
        return;
    const QVector3D point = volumeView->pickSurfacePoint(position);
    // Off the surface the point stays at its last position rather than jumping or becoming
    // invalid.
    if (!isFinite(point))
        return;
    Marker3D *record = model->markerData()->marker(marker);
    if (!record)
        return;
    // Moves the point that pressLeft selected: the grabbed one of a placed marker, or the loose
    // end of a line being drawn.
    model->markerData()->setMarkerPoint(marker, record->selectedPoint(), point);
    refreshMarkerView(volumeView);
}

void MarkerTool::highlightMarker(int marker, int layer)
{
    VolumeRenderView *volumeView = renderView();
    if (!volumeView)
        return;
    for (int l = 0; l < volumeView->volumeCount(); ++l) {
        VolumeModel *model = volumeView->volumeModel(l);
        if (!model)
            return;
        // Every other layer is set to -1, so at most one marker is selected over all layers; a
        // layer that matches none clears the selection.
        model->markerData()->setSelectedIndex(l == layer ? marker : -1);
    }
}

void MarkerTool::refreshMarkerView(VolumeRenderView *volumeView)
{
    MarkerPaintTool *painter = markerPainter();
    // Applies to painters that draw in 3-D; those made by createPaintTool have draw3D false, so
    // for them this does nothing.
    if (volumeView && painter && painter->draw3D())
        volumeView->refreshOverlay();
}

bool MarkerTool::mousePressEvent(BaseToolView *eventView, QMouseEvent *event)
{
    if (!eventView || !eventView->paintTool(id()))
        return false;
    // An active tool follows the mouse to another view. This has to come before picking, which
    // projects points through the current view.
    if (state() == Active && eventView != view())
        setView(eventView);
    VolumeRenderView *volumeView = renderView();
    if (!volumeView)
        return false;
    const QPointF position = event->localPos();

    // Each press picks afresh and replaces the earlier hit, also while a line is being placed;
    // there the loose end lies under the cursor and finds its own marker again.
    m_picked = markerAt(position);
    Marker3D *marker = markerRecord(m_picked.marker, m_picked.layer);
    bool created = false;
    if (!marker) {
        // Only a left press can give a new record a point: other buttons
        // leave no empty record behind.
        if (event->button() != Qt::LeftButton) {
            if (!volumeView->volumeModel(0))
                return false;
        } else {
            marker = createMarker(position);
            if (!marker)
                return false;
            created = true;
        }
    }

    switch (event->button()) {
    case Qt::LeftButton:
        return pressLeft(volumeView, position, marker, created);
    case Qt::RightButton: {
        // Picked again with the wider test, so that the menu also opens on a segment, which
        // markerAt above does not see.
        m_picked = markerOrSegmentAt(position);
        Marker3D *menuMarker = markerRecord(m_picked.marker, m_picked.layer);
        if (!menuMarker) {
            m_picked = MarkerHit();
            return false;
        }
        // Ends a placement still under way, so the marker keeps the points it has.
        menuMarker->setState(MarkerState::Placed);
        QMenu menu;
        menu.addAction(m_propertiesAction);
        menu.addAction(m_removeAction);
        menu.addAction(m_removeAllAction);
        // The action slots read m_picked, so it must stay set until the menu has closed. It is
        // cleared right after, or the next mouse move would drag the marker.
        DialogRunner::execMenu(&menu, volumeView->mapToGlobal(event->pos()));
        m_picked = MarkerHit();
        return true;
    }
    default:
        return false;
    }
}

// Advances the marker by one left press. With a maximum of 2, the first press adds the point twice
// and enters Placing, moves drag the second copy, and the next press finds the count at 2 and
// makes the marker Placed. With a maximum of 1, the first press goes straight to Placed.
bool MarkerTool::pressLeft(VolumeRenderView *volumeView, const QPointF &position, Marker3D *marker, bool created)
{
    const QVector3D point = volumeView->pickSurfacePoint(position);
    switch (marker->state()) {
    case MarkerState::New: {
        if (!isFinite(point)) {
            // Off the volume: nothing placed, and no empty record kept.
            if (created) {
                MarkerData *data = volumeView->volumeModel(0)->markerData();
                data->removeMarker(data->markers().lastIndexOf(marker));
            }
            return true;
        }
        marker->addPoint(point);
        if (m_maxPoints == marker->pointCount()) {
            marker->setState(MarkerState::Placed);
        } else if (marker->pointCount() < m_maxPoints && m_maxPoints != -1) {
            // The second copy is the loose end: it is selected and the marker picked, so mouse
            // moves carry it along without a button held.
            marker->addPoint(point);
            marker->setState(MarkerState::Placing);
            marker->setSelectedPoint(marker->pointCount() - 1);
            m_picked = markerAt(position);
        }
        refreshMarkerView(volumeView);
        return true;
    }
    case MarkerState::Placing:
        if (m_maxPoints < 0 || marker->pointCount() < m_maxPoints) {
            if (isFinite(point)) {
                marker->addPoint(point);
                marker->setSelectedPoint(marker->pointCount() - 1);
            }
            m_picked = markerAt(position);
        } else {
            // The maximum is reached, so this press adds nothing and only fixes the loose end
            // where it is. Clearing m_picked stops it from following the mouse.
            marker->setState(MarkerState::Placed);
            marker->setSelectedPoint(-1);
            m_picked = MarkerHit();
        }
        refreshMarkerView(volumeView);
        return true;
    case MarkerState::Placed: {
        // A press on a placed marker grabs one point; m_picked still holds the marker from
        // mousePressEvent, so the following moves drag it until release.
        const int j = markerPointAt(position, m_picked.layer, marker);
        if (j >= 0) {
            marker->setSelectedPoint(j);
            marker->setState(MarkerState::MovingPoint);
        }
        return true;
    }
    default:
        return false;
    }
}

bool MarkerTool::mouseMoveEvent(BaseToolView *eventView, QMouseEvent *event)
{
    if (event->buttons() & Qt::MiddleButton)
        return false;
    if (!eventView || !eventView->paintTool(id()))
        return false;
    if (state() == Active && eventView != view())
        setView(eventView);
    auto *widget = dynamic_cast<QWidget *>(view());
    if (!widget)
        return false;
    const QPointF position = event->localPos();
    // The hand shows only over a point, where a left press would grab; over a segment the marker
    // is highlighted but the arrow stays.
    widget->setCursor(markerAt(position).isValid() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // True during a drag and also between the clicks of a line, when no button is down. In both
    // cases the hover highlight is left as it was.
    if (m_picked.isValid()) {
        moveMarkerPoint(m_picked.marker, m_picked.layer, position);
    } else {
        const MarkerHit hover = markerOrSegmentAt(position);
        highlightMarker(hover.marker, hover.layer);
    }
    return true;
}

bool MarkerTool::mouseReleaseEvent(BaseToolView *eventView, QMouseEvent *)
{
    if (!eventView || !eventView->paintTool(id()))
        return false;
    Marker3D *marker = markerRecord(m_picked.marker, m_picked.layer);
    // Only a drag ends on release. A line in Placing keeps m_picked, so its loose end goes on
    // following the mouse until the next press.
    if (!marker || marker->state() != MarkerState::MovingPoint)
        return false;
    m_picked = MarkerHit();
    marker->setSelectedPoint(-1);
    marker->setState(MarkerState::Placed);
    return true;
}

void MarkerTool::setMarkerProperties()
{
    VolumeRenderView *volumeView = renderView();
    VolumeModel *model = volumeView ? volumeView->volumeModel(m_picked.layer) : nullptr;
    Marker3D *marker = model ? model->markerData()->marker(m_picked.marker) : nullptr;
    if (!marker)
        return;
    // The index and properties are copied before the dialog runs, so the writes below do not
    // depend on m_picked.
    const int index = m_picked.marker;
    MarkerData *data = model->markerData();
    const MarkerProperties properties = marker->properties();
    // A single point shows the diameter row, a marker with several points the line width row; text
    // and colour are offered for both.
    const int rows = PointPropertiesDialog::TextRow | PointPropertiesDialog::ColorRow
        | (marker->pointCount() == 1 ? PointPropertiesDialog::DiameterRow : PointPropertiesDialog::LineWidthRow);
    PointPropertiesDialog dialog(rows, qobject_cast<QWidget *>(parent()));
    dialog.setText(properties.text);
    dialog.setRadius(properties.radius);
    dialog.setColor(properties.color);
    dialog.setLineWidth(properties.lineWidth);
    if (DialogRunner::exec(&dialog) == QDialog::Accepted) {
        data->setMarkerText(index, dialog.text());
        bool ok = false;
        const float radius = dialog.radius(&ok);
        // A diameter that does not convert leaves the old radius, while text, colour and line
        // width are still written.
        if (ok)
            data->setMarkerRadius(index, radius);
        data->setMarkerColor(index, dialog.color());
        data->setMarkerLineWidth(index, dialog.lineWidth());
    }
    refreshMarkerView(volumeView);
}

void MarkerTool::removePickedMarker()
{
    VolumeRenderView *volumeView = renderView();
    VolumeModel *model = volumeView ? volumeView->volumeModel(m_picked.layer) : nullptr;
    if (!model)
        return;
    // Works on the marker the menu was opened for; mousePressEvent drops the index afterwards, as
    // it may then name another marker.
    model->markerData()->removeMarker(m_picked.marker);
    refreshMarkerView(volumeView);
}

void MarkerTool::removeAllMarkers()
{
    VolumeRenderView *volumeView = renderView();
    if (!volumeView)
        return;
    for (int layer = 0; layer < volumeView->volumeCount(); ++layer) {
        VolumeModel *model = volumeView->volumeModel(layer);
        if (!model)
            return;
        // Clears the markers of each layer in turn, not only those of the layer the menu was
        // opened on.
        model->markerData()->clear();
    }
    refreshMarkerView(volumeView);
}
