#pragma once

#include "TextItemDelegate.h"

class RenderConfigForm;

// Paints each configuration row in the font of its origin: built-in ones and
// group rows bold, the user's own italic, the others plain.
class ConfigListDelegate : public TextItemDelegate
{
    Q_OBJECT

public:
    ConfigListDelegate(QObject *parent, RenderConfigForm *form);
    ~ConfigListDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The font a row is painted in, from the configuration its id names.
    static QFont rowFont(const QFont &base, int configId);

private:
    RenderConfigForm *m_form = nullptr;
};
