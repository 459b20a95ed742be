/*
 * Chooses the font of a list row from the configuration whose id the row stores under
 * Qt::UserRole, then lets Qt's own delegate paint the row with it. The configuration is looked up
 * again at each paint, so no font is cached here.
 */
#include "ConfigListDelegate.h"

#include "RenderConfigManager.h"

ConfigListDelegate::ConfigListDelegate(QObject *parent, RenderConfigForm *form)
    : TextItemDelegate(parent)
    , m_form(form)
{
}

ConfigListDelegate::~ConfigListDelegate() = default;

QFont ConfigListDelegate::rowFont(const QFont &base, int configId)
{
    QFont font = base;
    font.setWeight(QFont::Normal);
    font.setStyle(QFont::StyleNormal);
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!manager)
        return font;
    // A group row's id names nothing: the manager's placeholder, which is marked.
    const RenderConfig &config = manager->renderConfig(configId);
    // The mark outranks the origin: a marked custom configuration is bold, not italic.
    if (!config.marked() && config.origin() == RenderConfig::CustomOrigin)
        font.setItalic(true);
    if (config.marked() || config.origin() == RenderConfig::BuiltInOrigin)
        font.setWeight(QFont::Bold);
    return font;
}

void ConfigListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (!index.isValid())
        return;
    QStyleOptionViewItem styled(option);
    styled.font = rowFont(option.font, index.data(Qt::UserRole).toInt());
    QStyledItemDelegate::paint(painter, styled, index);
}
