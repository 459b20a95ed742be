/*
 * A vertical tool bar of preset viewing directions for a 3-D view. A button's slot sends its
 * angles through turnTo, which starts from the base matrix. In the other direction, onModelRotated
 * takes the base matrix out of the view's model matrix, reads three angles from the rest, emits
 * them and checks the button whose preset they match. Angles are in radians, except in
 * setOrientationAngles and the two selectors, which use degrees.
 */
#include "OrientationPanel.h"

#include "Base3DView.h"
#include "IntegerValueSelector.h"

#include <QAction>
#include <QActionGroup>
#include <QIcon>
#include <QToolButton>

#include <cmath>

namespace {

const double Pi = M_PI;
const double Epsilon = 1e-06;

// Compares angles in radians; the tolerance absorbs rounding from the matrix products and inverse
// trigonometry.
bool near(double a, double b)
{
    return std::fabs(a - b) < Epsilon;
}

QWidget *createSpacer(QWidget *parent)
{
    auto *spacer = new QWidget(parent);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return spacer;
}

} // namespace

OrientationPanel::OrientationPanel(QWidget *parent)
    : QToolBar(parent)
{
    setObjectName(QStringLiteral("orientationToolBar"));
    setOrientation(Qt::Vertical);
    setIconSize(QSize(32, 32));

    struct Preset {
        const char *icon;
        const char *text;
        void (OrientationPanel::*slot)(bool);
    };
    // The rows must stand in the order of the orientation constants: a row's index becomes its
    // index in m_actions, which is later addressed with LAO, RAO and the value of match.
    const Preset presets[OrientationCount] = {
        { ":Common/images/orientation/ap", QT_TR_NOOP("Anterior-posterior"), &OrientationPanel::onAPOrientation },
        { ":Common/images/orientation/pa", QT_TR_NOOP("Posterior-anterior"), &OrientationPanel::onPAOrientation },
        { ":Common/images/orientation/lao", QT_TR_NOOP("Left anterior oblique"), &OrientationPanel::onLAOOrientation },
        { ":Common/images/orientation/rao", QT_TR_NOOP("Right anterior oblique"), &OrientationPanel::onRAOOrientation },
        { ":Common/images/orientation/sup", QT_TR_NOOP("Superior-Inferior"), &OrientationPanel::onSUPOrientation },
        { ":Common/images/orientation/inf", QT_TR_NOOP("Inferior-Superior"), &OrientationPanel::onINFOrientation },
        { ":Common/images/orientation/ll", QT_TR_NOOP("Left lateral"), &OrientationPanel::onLLOrientation },
        { ":Common/images/orientation/rl", QT_TR_NOOP("Right lateral"), &OrientationPanel::onRLOrientation },
    };

    // This expanding spacer and the one after the buttons share the free height, which keeps the
    // buttons in the middle of the bar.
    addWidget(createSpacer(this));
    auto *group = new QActionGroup(this);
    group->setExclusive(true);
    for (int i = 0; i < OrientationCount; ++i) {
        auto *action = new QAction(QIcon(QString::fromLatin1(presets[i].icon)), tr(presets[i].text), this);
        action->setCheckable(true);
        group->addAction(action);
        addAction(action);
        m_actions[i] = action;
    }
    addWidget(createSpacer(this));

    m_laoSelector = createAngleSelector(m_actions[LAO], tr("LAO %1"));
    m_raoSelector = createAngleSelector(m_actions[RAO], tr("RAO %1"));

    for (int i = 0; i < OrientationCount; ++i)
        connect(m_actions[i], &QAction::triggered, this, presets[i].slot);
}

OrientationPanel::~OrientationPanel() = default;

IntegerValueSelector *OrientationPanel::createAngleSelector(QAction *action, const QString &textFormat)
{
    // Angles from 1 to 179 degrees are accepted. The 0 in the list lies outside that range and is
    // the entry that setCustomEntry turns into "Other angle".
    auto *selector = new IntegerValueSelector({ 30, 45, 120, 0 }, textFormat, 1, 179, this);
    // The bar creates the button when the action is added, so this must run after addAction;
    // before that widgetForAction returns null.
    selector->setToolButton(qobject_cast<QToolButton *>(widgetForAction(action)));
    selector->setCustomEntry(0, tr("Other angle"), tr("Choose angle"), tr("Angle value: "));
    selector->createMenu();
    selector->setValue(45);
    return selector;
}

QAction *OrientationPanel::orientationAction(int orientation) const
{
    if (orientation < 0 || orientation >= OrientationCount)
        return nullptr;
    return m_actions[orientation];
}

// Sign of the y angle that onModelRotated expects for the side views: in a volume view LAO at 45
// degrees is recognised at -45, elsewhere, or without a view, at +45.
double OrientationPanel::ySign() const
{
    return m_view && m_view->isVolumeView() ? -1.0 : 1.0;
}

void OrientationPanel::turnTo(double ax, double ay)
{
    if (!m_view)
        return;
    // The base matrix goes in before the angles, matching onModelRotated, which removes the same
    // matrix before it reads them.
    m_view->rotateModel(m_baseMatrix);
    m_view->rotateByAngles(ax, ay);
    m_view->updateView();
}

void OrientationPanel::setOrientationAngles(double a, double b)
{
    // Takes degrees and reverses the second angle: (0, 30) gives the same turn as RAO at 30.
    turnTo(a * Pi / 180.0, -b * Pi / 180.0);
}

void OrientationPanel::onAPOrientation(bool)
{
    turnTo(0.0, 0.0);
}

void OrientationPanel::onPAOrientation(bool)
{
    turnTo(0.0, -Pi);
}

void OrientationPanel::onLAOOrientation(bool)
{
    turnTo(0.0, m_laoSelector->value() * Pi / 180.0);
}

void OrientationPanel::onRAOOrientation(bool)
{
    turnTo(0.0, -m_raoSelector->value() * Pi / 180.0);
}

void OrientationPanel::onSUPOrientation(bool)
{
    turnTo(-Pi / 2.0, -Pi);
}

void OrientationPanel::onINFOrientation(bool)
{
    turnTo(Pi / 2.0, 0.0);
}

void OrientationPanel::onLLOrientation(bool)
{
    turnTo(0.0, Pi / 2.0);
}

void OrientationPanel::onRLOrientation(bool)
{
    turnTo(0.0, -Pi / 2.0);
}

void OrientationPanel::onModelRotated()
{
    if (!m_view)
        return;
    Matrix4d model;
    if (!m_view->modelMatrix(model))
        return;
    const Matrix4d r = model * m_baseMatrix.inverted();
    const double *m = r.data();
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    // Away from ±1 the three angles can be read separately; m[4] = 0.5 gives z = -30 degrees. At
    // ±1 the elements used for x and y vanish, so y stays 0 and x takes the whole remaining turn.
    // The bounds also keep asin within its domain when rounding pushes m[4] past 1.
    if (m[4] > -1.0 && m[4] < 1.0) {
        z = std::asin(-m[4]);
        x = std::atan2(m[6], m[5]);
        y = std::atan2(m[8], m[0]);
    } else if (m[4] <= -1.0) {
        z = Pi / 2.0;
        x = -std::atan2(-m[2], m[10]);
    } else {
        z = -Pi / 2.0;
        x = std::atan2(-m[2], m[10]);
    }
    // Sent before the presets are compared, so listeners also get angles that match no button.
    emit orientationChanged(x, y, z);

    const double s = ySign();
    int match = -1;
    if (near(x, 0.0) && near(z, 0.0)) {
        if (near(y, 0.0))
            match = AP;
        else if (near(y, Pi) || near(y, -Pi))
            match = PA;
        else if (near(y, s * Pi / 2.0))
            match = LL;
        else if (near(y, -s * Pi / 2.0))
            match = RL;
        else if (near(y, m_laoSelector->value() * s * Pi / 180.0))
            match = LAO;
        else if (near(y, -m_raoSelector->value() * s * Pi / 180.0))
            match = RAO;
    } else if (near(y, 0.0) && near(z, 0.0)) {
        if (near(x, -Pi / 2.0))
            match = SUP;
        else if (near(x, Pi / 2.0))
            match = INF;
    }
    // With match at -1 every button is cleared. setChecked does not emit triggered, so this does
    // not run the preset slots and turn the view again.
    for (int i = 0; i < OrientationCount; ++i)
        m_actions[i]->setChecked(i == match);
}
