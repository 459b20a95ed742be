/*
 * Drives the check mark of the transfer-function button and passes its state to the panel. A
 * trigger asks the panel for a preview object, then flips the shown state only when the action
 * holds exactly one form object.
 */
#include "ShowTransferFunctionAction.h"

#include "RenderConfigIcons.h"
#include "RenderConfigSelectPanel.h"
#include "ResourceIcons.h"

#include <QIcon>

ShowTransferFunctionAction::ShowTransferFunctionAction(QObject *parent)
    : CreateFormAction(parent), m_panel(qobject_cast<RenderConfigSelectPanel *>(parent))
{
    registerRenderConfigIcons();
    setText(tr("Rendering transfer function"));
    setIcon(ResourceIcons::icon(QStringLiteral(":/VolumeViewerModule/images/transfer-function-32")));
    setCheckable(true);
    setChecked(false);
}

// A clone keeps the panel, but its m_shown starts at false from the member initialiser, so the
// check mark is cleared to match.
ShowTransferFunctionAction::ShowTransferFunctionAction(const ShowTransferFunctionAction &other)
    : CreateFormAction(other), m_panel(other.m_panel)
{
    setText(other.text());
    setIcon(other.icon());
    setCheckable(true);
    setChecked(false);
}

ShowTransferFunctionAction::~ShowTransferFunctionAction() = default;

Action *ShowTransferFunctionAction::clone() const
{
    return new ShowTransferFunctionAction(*this);
}

QString ShowTransferFunctionAction::formType() const
{
    return QStringLiteral("RENDER_CONFIG_FORM");
}

QString ShowTransferFunctionAction::formName() const
{
    return tr("CLUTs");
}

bool ShowTransferFunctionAction::canCreateForm(const SharedFormObjectsList &) const
{
    return true;
}

void ShowTransferFunctionAction::perform(bool)
{
    if (!m_panel)
        return;
    // Asked before the count below, so that an object delivered during this call is already
    // counted.
    m_panel->requestPreviewObject();
    if (formObjects().size() != 1) {
        // The trigger toggled the check mark; it keeps telling the truth.
        setChecked(m_shown);
        return;
    }
    m_shown = !m_shown;
    m_panel->showEmbeddedEditor(m_shown);
    setChecked(m_shown);
}
