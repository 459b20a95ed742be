#include "MPRFusionTool.h"

#include <QIcon>

MPRFusionTool::MPRFusionTool(QObject *parent)
    : BaseControllerTool(parent)
{
}

MPRFusionTool::~MPRFusionTool() = default;

QString MPRFusionTool::id() const
{
    return QStringLiteral("551A1FD5-7B36-4942-9CBB-17F44C077CE2");
}

QString MPRFusionTool::name() const
{
    return tr("Manual layer fusion");
}

QIcon MPRFusionTool::icon() const
{
    return QIcon(QStringLiteral(":/VolumeViewerModule/images/mpr-fusion-32"));
}
