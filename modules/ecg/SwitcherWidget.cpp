/*
 * Offers a list of integers as radio buttons or as a slider and reports the user's choice as
 * stepChanged with the value itself. buildUi runs once, from the constructor, and creates the
 * controls of the chosen mode only, so the pointers of the other mode stay null. Each radio button
 * carries its own value, while the slider works on positions in m_values and the value is looked
 * up on each move.
 */
#include "SwitcherWidget.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

RadioButtonCustom::RadioButtonCustom(const QString &text, QWidget *parent) : QRadioButton(text, parent) {}

SwitcherWidget::SwitcherWidget(QWidget *parent, int mode, const QString &title, const QVector<int> &values)
    : QWidget(parent), m_mode(mode), m_title(title), m_values(values)
{
    buildUi();
}

void SwitcherWidget::buildUi()
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setContentsMargins(0, 0, 0, 0);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!m_title.isEmpty())
        layout->addWidget(new QLabel(m_title, this));
    if (m_mode == 0) {
        auto *container = new QWidget(this);
        auto *row = new QHBoxLayout(container);
        row->setContentsMargins(0, 0, 0, 0);
        m_buttonGroup = new QButtonGroup(this);
        for (int value : qAsConst(m_values)) {
            auto *button = new RadioButtonCustom(QString::number(value, 10), container);
            button->setValue(value);
            m_buttonGroup->addButton(button);
            row->addWidget(button);
        }
        connect(m_buttonGroup, QOverload<QAbstractButton *>::of(&QButtonGroup::buttonClicked), this,
                &SwitcherWidget::onRBtnClicked);
        layout->addWidget(container);
    } else if (m_mode == 1) {
        auto *container = new QWidget(this);
        auto *row = new QHBoxLayout(container);
        row->setContentsMargins(0, 0, 0, 0);
        m_slider = new QSlider(Qt::Horizontal, container);
        // The slider runs over positions, not values: four values give 0 to 3. The signal is
        // connected after this, so setting the range announces nothing.
        m_slider->setRange(0, m_values.size() - 1);
        m_slider->setMaximumWidth(50);
        m_slider->setPageStep(1);
        connect(m_slider, &QSlider::valueChanged, this, &SwitcherWidget::onStepChanged);
        m_valueField = new QLineEdit(container);
        m_valueField->setReadOnly(true);
        m_valueField->setMaximumWidth(50);
        row->addWidget(m_slider);
        row->addWidget(m_valueField);
        layout->addWidget(container);
    }
}

void SwitcherWidget::setValue(int value)
{
    if (m_mode == 1) {
        // With the values 5, 10, 20 a call with 10 moves the slider to position 1. A value not in
        // the list gives -1, which the slider clamps to its first position.
        m_slider->setValue(m_values.indexOf(value));
    } else if (m_mode == 0) {
        for (QAbstractButton *button : m_buttonGroup->buttons()) {
            auto *custom = qobject_cast<RadioButtonCustom *>(button);
            bool ok = false;
            // The ok test rejects a failed conversion, whose result of 0 would otherwise match a
            // requested 0.
            if (custom && custom->value().toInt(&ok) == value && ok) {
                custom->setChecked(true);
                return;
            }
        }
    }
}

int SwitcherWidget::currentValue(bool *ok) const
{
    // Cleared first, because a returned 0 may be a real step or mean no selection; only ok tells
    // them apart.
    if (ok)
        *ok = false;
    if (m_mode == 0) {
        auto *checked = qobject_cast<RadioButtonCustom *>(m_buttonGroup->checkedButton());
        return checked ? checked->value().toInt(ok) : 0;
    }
    if (m_mode == 1) {
        const int index = m_slider->value();
        if (index >= 0 && index < m_values.size()) {
            if (ok)
                *ok = true;
            return m_values[index];
        }
    }
    return 0;
}

void SwitcherWidget::setValues(const QVector<int> &values)
{
    // Replaced before the range: a shorter range can move the slider at once, and onStepChanged
    // then looks the new position up in m_values.
    m_values = values;
    if (m_mode == 1 && m_slider)
        m_slider->setRange(0, m_values.size() - 1);
}

void SwitcherWidget::setValueFieldVisible(bool visible)
{
    if (m_valueField)
        m_valueField->setVisible(visible);
}

void SwitcherWidget::onRBtnClicked(QAbstractButton *btn)
{
    auto *custom = qobject_cast<RadioButtonCustom *>(btn);
    bool ok = false;
    const int value = custom ? custom->value().toInt(&ok) : 0;
    if (ok)
        emit stepChanged(value);
}

void SwitcherWidget::onStepChanged(int index)
{
    if (index < 0 || index >= m_values.size())
        return;
    emit stepChanged(m_values[index]);
    if (m_valueField)
        m_valueField->setText(QString::number(m_values[index], 10));
}
