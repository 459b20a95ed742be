/*
 * Keeps one current integer in step with the check mark of a menu built from a list of values. The
 * set-up calls only store data that createMenu() reads, so they have to come before it. A
 * triggered entry is recognised by the value stored in its action: an external one is just
 * announced, an ordinary one goes to setValue(), and the custom one first asks through
 * IntegerValueDialog. Menu choices and calls from outside share setValue(), which emits
 * valueChanged() only on a real change.
 */
#include "IntegerValueSelector.h"

#include "IntegerValueDialog.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QToolButton>

IntegerValueSelector::IntegerValueSelector(const QList<int> &values, const QString &textFormat, int minimum,
                                           int maximum, QObject *parent)
    : QObject(parent), m_values(values), m_textFormat(textFormat), m_minimum(minimum), m_maximum(maximum)
{
}

IntegerValueSelector::~IntegerValueSelector()
{
    // A menu without a widget to own it is the selector's.
    if (m_menu && !m_menu->parent())
        delete m_menu;
}

void IntegerValueSelector::setCustomEntry(int value, const QString &text, const QString &dialogTitle,
                                          const QString &dialogLabel)
{
    m_customValue = value;
    m_hasCustom = true;
    m_texts.insert(value, text);
    m_dialogTitle = dialogTitle;
    m_dialogLabel = dialogLabel;
}

void IntegerValueSelector::setExternalEntry(int value, const QString &text)
{
    m_externalTexts.insert(value, text);
}

void IntegerValueSelector::setSeparatorValue(int value)
{
    m_separatorValue = value;
    m_hasSeparator = true;
}

void IntegerValueSelector::setToolButton(QToolButton *button)
{
    m_toolButton = button;
}

QWidget *IntegerValueSelector::parentWidget() const
{
    return qobject_cast<QWidget *>(parent());
}

QString IntegerValueSelector::entryText(int value) const
{
    if (m_externalTexts.contains(value))
        return m_externalTexts.value(value);
    // External texts win over custom ones; a value with neither gets the general format, so a
    // format of "%1 px" shows 5 as "5 px".
    if (m_texts.contains(value)) {
        QString text = m_texts.value(value);
        if (m_hasCustom && value == m_customValue)
            text += QStringLiteral(" ...");
        return text;
    }
    return m_textFormat.arg(value);
}

QMenu *IntegerValueSelector::createMenu()
{
    auto *menu = new QMenu(parentWidget());
    m_actionGroup = new QActionGroup(this);
    m_actionGroup->setExclusive(true);
    for (int value : qAsConst(m_values)) {
        // The value only marks a position in the list: it gets no action, so action() returns null
        // for it.
        if (m_hasSeparator && value == m_separatorValue) {
            menu->addSeparator();
            continue;
        }
        QAction *entry = menu->addAction(entryText(value));
        entry->setData(value);
        if (m_hasCustom && value == m_customValue)
            m_customAction = entry;
        // External entries stay out of the exclusive group, so triggering one leaves the check
        // mark on the current value.
        if (!m_externalTexts.contains(value)) {
            entry->setCheckable(true);
            m_actionGroup->addAction(entry);
        }
        m_actions.insert(value, entry);
        connect(entry, &QAction::triggered, this, &IntegerValueSelector::onMenuActionTriggered);
    }
    if (m_toolButton)
        m_toolButton->setMenu(menu);
    m_menu = menu;
    return menu;
}

QMenu *IntegerValueSelector::menu() const
{
    return m_menu;
}

QAction *IntegerValueSelector::action(int value) const
{
    return m_actions.value(value, nullptr);
}

void IntegerValueSelector::addActionToGroup(int value)
{
    QAction *entry = action(value);
    if (entry && m_actionGroup)
        m_actionGroup->addAction(entry);
}

// Moves the check mark and then records the value. A value without an entry is shown on the custom
// one: with the text "Other", 7 turns it into "Other(7)...", and a later value that has an entry
// restores "Other...".
void IntegerValueSelector::setValue(int value)
{
    if (QAction *entry = action(value)) {
        entry->setChecked(true);
        if (m_customAction)
            m_customAction->setText(m_texts.value(m_customValue) + QStringLiteral("..."));
    } else if (m_customAction) {
        m_customAction->setText(m_texts.value(m_customValue) + QStringLiteral("(%1)...").arg(value));
        m_customAction->setChecked(true);
    }
    // This test comes after the menu update on purpose: a call with the current value still
    // repairs the check mark, which the cancelled dialog relies on, but emits nothing.
    if (value == m_value)
        return;
    m_value = value;
    // A value outside the range becomes current but is not remembered here, so the dialog does not
    // propose it.
    if (value >= m_minimum && value <= m_maximum)
        m_lastInRangeValue = value;
    emit valueChanged(value);
}

void IntegerValueSelector::onMenuActionTriggered(bool)
{
    // sender() is set only while a signal is being delivered; a direct call of this slot ends
    // here.
    auto *entry = qobject_cast<QAction *>(sender());
    if (!entry)
        return;
    const int value = entry->data().toInt();
    if (m_externalTexts.contains(value)) {
        emit externalActionTriggered(value);
        return;
    }
    if (entry != m_customAction) {
        // The value is set before the click, so whatever the button triggers already sees the new
        // one.
        setValue(value);
        if (m_toolButton)
            m_toolButton->click();
        return;
    }
    IntegerValueDialog dialog(m_dialogTitle, m_dialogLabel, m_minimum, m_maximum, m_lastInRangeValue,
                              parentWidget());
    if (dialog.exec() == QDialog::Accepted) {
        setValue(dialog.value());
        if (m_toolButton)
            m_toolButton->click();
    } else {
        // Puts the check mark back where the current value has it.
        setValue(m_value);
    }
}
