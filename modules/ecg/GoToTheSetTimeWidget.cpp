/*
 * Turns typed minutes, seconds and milliseconds into one time in milliseconds and emits it. Return
 * in a field and a click on the button lead to the same slot, which checks the fields before it
 * reads them.
 */
#include "GoToTheSetTimeWidget.h"

#include "ValidatedFields.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <climits>

namespace {

QLineEdit *timeField(QWidget *parent, int bottom, int top)
{
    auto *field = new QLineEdit(parent);
    field->setFixedWidth(30);
    // The field is the validator's parent, so both are deleted together.
    field->setValidator(new QIntValidator(bottom, top, field));
    return field;
}

} // namespace

GoToTheSetTimeWidget::GoToTheSetTimeWidget(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_minutesField = timeField(this, 0, INT_MAX);
    m_secondsField = timeField(this, 0, 59);
    m_millisecondsField = timeField(this, 0, 999);
    auto *go = new QPushButton(tr("Go to"), this);
    for (QLineEdit *field : {m_minutesField, m_secondsField, m_millisecondsField})
        connect(field, &QLineEdit::returnPressed, this, &GoToTheSetTimeWidget::onGoToClicked);
    // QLineEdit holds back returnPressed while its validator is not satisfied; a button click
    // comes through regardless, so the slot has to check the fields itself.
    connect(go, &QPushButton::clicked, this, &GoToTheSetTimeWidget::onGoToClicked);
    layout->addWidget(new QLabel(tr("min:"), this), 0, Qt::AlignLeft);
    layout->addWidget(m_minutesField);
    layout->addWidget(new QLabel(tr("sec:"), this), 0, Qt::AlignLeft);
    layout->addWidget(m_secondsField);
    layout->addWidget(new QLabel(tr("ms:"), this), 0, Qt::AlignLeft);
    layout->addWidget(m_millisecondsField, 0, Qt::AlignLeft);
    layout->addWidget(go, 0, Qt::AlignLeft);
}

void GoToTheSetTimeWidget::onGoToClicked()
{
    // "75" seconds stands in the field while typed, but is no time to go to.
    if (!ValidatedFields::acceptFields({m_minutesField, m_secondsField, m_millisecondsField}))
        return;
    const quint64 minutes = quint64(ValidatedFields::wholeNumber(m_minutesField));
    const quint64 seconds = quint64(ValidatedFields::wholeNumber(m_secondsField));
    const quint64 milliseconds = quint64(ValidatedFields::wholeNumber(m_millisecondsField));
    // 1 min 30 s 250 ms gives (1 * 60 + 30) * 1000 + 250 = 90250. The operands are quint64 because
    // INT_MAX minutes in milliseconds is far past 32 bits.
    emit timeChanged((minutes * 60 + seconds) * 1000 + milliseconds);
}
