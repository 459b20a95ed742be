/*
 * Keeps the items, the selected key and the fixed sizes itself and treats the combo boxes as
 * throwaway views of that state. A change is stored first; then the action is taken out of its
 * container and put back, which makes Qt call createWidget for a new box. A choice made in a box
 * is stored, announced and followed by the same rebuild.
 */
#include "ComboBoxWidgetAction.h"

#include <QComboBox>

ComboBoxWidgetAction::ComboBoxWidgetAction(QObject *parent)
    : QWidgetAction(parent)
{
}

void ComboBoxWidgetAction::addItem(const QIcon &icon, const QString &text, const QVariant &userData)
{
    // Items are only appended or cleared together, so keys run from 0 without gaps and equal the
    // rows in a box.
    const int key = m_items.isEmpty() ? 0 : m_items.lastKey() + 1;
    m_items.insert(key, Item{icon, text, userData});
    refreshWidgets();
}

void ComboBoxWidgetAction::clear()
{
    m_items.clear();
    m_currentKey = -1;
    refreshWidgets();
}

QString ComboBoxWidgetAction::currentText() const
{
    return m_items.value(m_currentKey).text;
}

void ComboBoxWidgetAction::setCurrentIndex(int key)
{
    m_currentKey = key;
    refreshWidgets();
}

void ComboBoxWidgetAction::setFixedHeight(int pixels)
{
    m_fixedHeight = pixels;
    refreshWidgets();
}

void ComboBoxWidgetAction::setFixedWidth(int pixels)
{
    m_fixedWidth = pixels;
    refreshWidgets();
}

void ComboBoxWidgetAction::setItemIcon(int key, const QIcon &icon)
{
    if (!m_items.contains(key))
        return;
    m_items[key].icon = icon;
    refreshWidgets();
}

void ComboBoxWidgetAction::setContainer(QWidget *container)
{
    m_container = container;
}

QWidget *ComboBoxWidgetAction::createWidget(QWidget *parent)
{
    m_lastParent = parent;
    auto *box = new QComboBox(parent);
    if (m_fixedHeight >= 0)
        box->setFixedHeight(m_fixedHeight);
    if (m_fixedWidth >= 0)
        box->setFixedWidth(m_fixedWidth);
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it)
        box->addItem(it->icon, it->text, it->userData);
    // Done before the connect, so building a box does not report a choice. It also undoes the
    // selection of row 0 that the first addItem makes when the key is -1.
    box->setCurrentIndex(m_currentKey);
    connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ComboBoxWidgetAction::onCBoxCurrentIndexChanged);
    return box;
}

void ComboBoxWidgetAction::onCBoxCurrentIndexChanged(int index)
{
    m_currentKey = index;
    emit currentIndexChanged(index);
    // The box that sent this is replaced; it must outlive its own signal.
    QMetaObject::invokeMethod(this, [this] { refreshWidgets(); }, Qt::QueuedConnection);
}

void ComboBoxWidgetAction::refreshWidgets()
{
    refreshWidgetIn(m_container);
    if (m_lastParent != m_container)
        refreshWidgetIn(m_lastParent);
}

void ComboBoxWidgetAction::refreshWidgetIn(QWidget *container)
{
    if (!container)
        return;
    const QList<QAction *> actions = container->actions();
    const int index = actions.indexOf(this);
    if (index < 0)
        return;
    // Null when this action is the last one; insertAction then appends, so the position is kept
    // either way.
    QAction *next = actions.value(index + 1);
    container->removeAction(this);
    container->insertAction(next, this);
}
