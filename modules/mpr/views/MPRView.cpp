/*
 * Assembles one section cell and keeps its scroll bar in step with the section shown. Scrolling a
 * planar cell shifts its view matrix along the eye z axis, and a change of matrix or volume is
 * turned back into a range and value for the bar. On a curved cell the bar carries the rotation
 * angle instead. Dragging hands the cell itself to another cell, which checks it and asks the form
 * to swap the two.
 */
#include "MPRView.h"

#include "Form.h"
#include "MPRRenderView.h"
#include "MPRSlicePaging.h"
#include "MPRViewMimeData.h"
#include "MPRViewSwapper.h"
#include "TitleWidget.h"
#include "VolumeModel.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

// Outside any namespace, as the resource initialiser requires.
static void initMprViewResources()
{
    Q_INIT_RESOURCE(VolumeViewerModule);
}

namespace {

const QSize kButtonSize(18, 18);
const QSize kColorMarkSize(16, 8);

QToolButton *makeTitleButton(QWidget *parent, const QString &icon)
{
    auto *button = new QToolButton(parent);
    button->setIcon(QIcon(icon));
    button->setIconSize(kButtonSize);
    button->setFixedSize(kButtonSize);
    button->setAutoRaise(true);
    return button;
}

// The slice layout of a planar cell's section in its volume box; invalid without a volume on layer 0.
MPRSlicePaging::Layout pagingOf(const MPRRenderView *view)
{
    VolumeModel *model = view->volumeModel(0);
    double box[6];
    if (!model || !view->volumeViewBox(box, 0, false))
        return {};
    const double extent = model->extent();
    if (!(extent > 0.0))
        return {};
    // The spacing is divided by the volume's extent to bring it to the scale of the box. With an
    // extent of 200 and a spacing of 2 the step is 0.01, so a box from -0.5 to 0.5 in depth holds
    // 100 steps and the bar runs from 0 to 100.
    return MPRSlicePaging::layout(box[2], box[5], model->sliceSpacing() / extent);
}

} // namespace

MPRView::MPRView(QWidget *parent, Form *form, bool curved)
    : QFrame(parent)
    , m_form(form)
    , m_curved(curved)
{
    // Runs once per process, with the first cell, and before the buttons below load their icons
    // from these resources.
    static const bool resources = (initMprViewResources(), true);
    Q_UNUSED(resources);
    setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
    setObjectName(QStringLiteral("MPRView"));
    setAcceptDrops(true);

    m_titleBar = new TitleWidget(this);
    auto *titleLayout = new QHBoxLayout(m_titleBar);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(2);
    titleLayout->addSpacing(2);
    m_colorMark = new QLabel(m_titleBar);
    m_colorMark->setFixedSize(kColorMarkSize);
    m_colorMark->hide();
    titleLayout->addWidget(m_colorMark);
    m_title = new QLabel(m_titleBar);
    titleLayout->addWidget(m_title);
    titleLayout->addStretch();
    m_restoreButton = makeTitleButton(m_titleBar, QStringLiteral(":/VolumeViewerModule/images/cut_restore"));
    m_restoreButton->hide();
    titleLayout->addWidget(m_restoreButton);
    m_maximizeButton = makeTitleButton(m_titleBar, QStringLiteral(":/VolumeViewerModule/images/cut_up"));
    titleLayout->addWidget(m_maximizeButton);

    m_renderView = new MPRRenderView(this);
    m_renderView->setForm(form);
    m_renderView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    if (m_curved) {
        // Positions on a curved cell's bar are whole degrees. Range and value are set before
        // valueChanged is connected, so building the cell turns nothing.
        m_scrollBar->setRange(-180, 180);
        m_scrollBar->setValue(0);
    } else {
        m_scrollBar->setMinimum(0);
    }
    m_scrollBar->setSingleStep(1);
    m_scrollBar->setPageStep(1);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->addWidget(m_renderView);
    body->addWidget(m_scrollBar);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_titleBar);
    layout->addLayout(body);

    connect(m_maximizeButton, &QToolButton::clicked, this, &MPRView::onViewMaximized);
    connect(m_restoreButton, &QToolButton::clicked, this, &MPRView::onViewUnmaximized);
    connect(m_titleBar, &TitleWidget::clicked, this, &MPRView::onTitleClicked);
    connect(m_renderView, &MPRRenderView::viewSelected, this, &MPRView::onRenderViewSelected);
    connect(m_renderView, &MPRRenderView::curveRotationAngleChanged, this, &MPRView::onCurveAngleChanged);
    connect(m_renderView, &VolumeRenderView::modelMatrixChanged, this, &MPRView::onRenderViewMatrixChanged);
    // The paging depends on the volume box as well as on the matrix, so a new volume has to
    // refresh the bar too.
    connect(m_renderView, &VolumeRenderView::volumeModelChanged, this, &MPRView::onRenderViewMatrixChanged);
    connect(m_scrollBar, &QScrollBar::valueChanged, this, &MPRView::onScrollbarValueChanged);
}

MPRView::~MPRView() = default;

QString MPRView::title() const
{
    return m_title->text();
}

void MPRView::setTitle(const QString &title)
{
    m_title->setText(title);
}

void MPRView::setColor(const QColor &color)
{
    m_color = color;
    QPixmap mark(m_colorMark->size());
    mark.fill(color);
    m_colorMark->setPixmap(mark);
    m_colorMark->show();
}

bool MPRView::isSelected() const
{
    return objectName() == QLatin1String("MPRView_selected");
}

void MPRView::setSelected(bool selected)
{
    setObjectName(selected ? QStringLiteral("MPRView_selected") : QStringLiteral("MPRView"));
    if (selected)
        m_renderView->setFocus();
    // The skins style the frame by its name; a new name takes effect only when polished again.
    style()->unpolish(this);
    style()->polish(this);
}

void MPRView::setMaximizeButtonVisible(bool visible)
{
    m_maximizeButton->setVisible(visible);
    m_restoreButton->setVisible(false);
}

void MPRView::setScrollBarVisible(bool visible)
{
    m_scrollBar->setVisible(visible);
}

void MPRView::onViewMaximized()
{
    m_maximizeButton->hide();
    m_restoreButton->show();
    emit viewMaximized(this);
}

void MPRView::onViewUnmaximized()
{
    m_restoreButton->hide();
    m_maximizeButton->show();
    emit viewUnmaximized(this);
}

void MPRView::onTitleClicked()
{
    m_renderView->setFocus();
    emit viewSelected(this);
}

void MPRView::onRenderViewSelected()
{
    m_renderView->setFocus();
    emit viewSelected(this);
}

void MPRView::onScrollbarValueChanged(int value)
{
    if (m_curved) {
        // Bar and angle run in opposite directions: position 30 sets -30 degrees, and
        // onCurveAngleChanged negates again on the way back.
        m_renderView->setCurveRotationAngle(-double(value));
        m_renderView->update();
        return;
    }
    const MPRSlicePaging::Layout paging = pagingOf(m_renderView);
    double view[16];
    if (!paging.valid || !m_renderView->viewMatrix(view))
        return;
    double shift[16], moved[16];
    // The paging comes from the matrix as it stands, so the shift is relative to the present
    // position. A box from -50 to 50 with step 1 has 100 steps and no margin: value 100 shifts by
    // 50 and puts the lower end of the box on the plane, value 0 shifts by -50 and puts the upper
    // end there.
    hxMatrixTranslation(shift, 0.0, 0.0, MPRSlicePaging::shiftToValue(paging, value));
    hxMatrixMultiply(moved, shift, view);
    m_renderView->setViewMatrix(moved);
    m_renderView->refresh();
    m_renderView->update();
}

void MPRView::onRenderViewMatrixChanged()
{
    if (m_curved)
        return;
    const MPRSlicePaging::Layout paging = pagingOf(m_renderView);
    if (!paging.valid)
        return;
    setScrollBarQuietly(paging.n, MPRSlicePaging::valueOfPlane(paging));
}

// An angle of 12.4 is negated and rounded to -12 on the bar, whose handler then sets 12 degrees.
// The bar emits only when its value changes, which ends the round trip.
void MPRView::onCurveAngleChanged(double angle)
{
    // A NaN angle has no position on the bar.
    if (std::isnan(angle))
        return;
    // Left connected: a fractional angle comes back as the whole degree.
    m_scrollBar->setValue(MPRSlicePaging::clampToInt(MPRSlicePaging::roundHalfUp(-angle), -180, 180));
}

void MPRView::setScrollBarQuietly(int maximum, int value)
{
    // Showing the position must never move the plane.
    disconnect(m_scrollBar, &QScrollBar::valueChanged, this, &MPRView::onScrollbarValueChanged);
    // The maximum goes first because setValue clamps to the range: growing from 100 to 200 steps
    // with value 150, the other order would stop at 100. Lowering the maximum can itself change
    // the value, so the handler must already be off.
    if (m_scrollBar->maximum() != maximum)
        m_scrollBar->setMaximum(maximum);
    if (m_scrollBar->value() != value)
        m_scrollBar->setValue(value);
    // This has to mirror the connection made in the constructor, so that exactly one is in force
    // again. Other listeners of the bar stay connected throughout and do hear the change.
    connect(m_scrollBar, &QScrollBar::valueChanged, this, &MPRView::onScrollbarValueChanged);
}

void MPRView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        event->ignore();
        return;
    }
    if (event->button() == Qt::LeftButton)
        m_dragStart = event->localPos();
    event->accept();
}

void MPRView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    if ((m_dragStart - event->localPos()).manhattanLength() <= 0.5)
        return;
    auto *drag = new QDrag(this);
    auto *data = new MPRViewMimeData;
    data->setView(this);
    drag->setMimeData(data);
    drag->exec(Qt::MoveAction);
}

MPRView *MPRView::acceptableSource(const QMimeData *data) const
{
    if (!data || !data->hasFormat(MPRViewMimeData::mimeType()))
        return nullptr;
    // The format name alone does not settle the object's type; a drag from another process has no
    // MPRViewMimeData behind it and gives null here.
    const auto *ours = qobject_cast<const MPRViewMimeData *>(data);
    MPRView *source = ours ? ours->view() : nullptr;
    // Only cells of one form trade places: a cell of another form would be
    // pulled out of that form's layout.
    if (!source || source == this || source->form() != m_form || !dynamic_cast<MPRViewSwapper *>(m_form))
        return nullptr;
    return source;
}

void MPRView::dragEnterEvent(QDragEnterEvent *event)
{
    if (acceptableSource(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void MPRView::dropEvent(QDropEvent *event)
{
    // Tested again at the drop, since the guarded pointer turns null if the cell was destroyed
    // during the drag.
    MPRView *source = acceptableSource(event->mimeData());
    if (!source) {
        event->ignore();
        return;
    }
    // The cast cannot give null, as acceptableSource has already made the same one on this form.
    dynamic_cast<MPRViewSwapper *>(m_form)->swapViews(source, this);
    event->acceptProposedAction();
}
