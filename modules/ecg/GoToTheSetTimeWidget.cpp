#include "GoToTheSetTimeWidget.h"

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
    field->setValidator(new QIntValidator(bottom, top, field));
    return field;
}

// In the validator's locale, which took "1,000" or the locale's own digits.
quint64 fieldValue(const QLineEdit *field)
{
    return field->validator()->locale().toULongLong(field->text());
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
    const quint64 minutes = fieldValue(m_minutesField);
    const quint64 seconds = fieldValue(m_secondsField);
    const quint64 milliseconds = fieldValue(m_millisecondsField);
    emit timeChanged((minutes * 60 + seconds) * 1000 + milliseconds);
}
