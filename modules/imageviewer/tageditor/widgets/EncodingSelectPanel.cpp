/*
 * Offers the encodings as a combo box in a tool bar and keeps the chosen index in the action, not
 * in the widget. A user's choice goes out as currentIndexChangedByForm, while a choice set by code
 * only moves the combo box through currentIndexChangedByThis.
 */
#include "EncodingSelectPanel.h"

#include "DicomXmlEncodings.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>

EncodingSelectPanel::EncodingSelectPanel(QObject *parent)
    : QWidgetAction(parent), m_encodings(tagEditorEncodingNames())
{
}

EncodingSelectPanel::~EncodingSelectPanel() = default;

void EncodingSelectPanel::setCurrentEncoding(const QString &name)
{
    // An unknown name leaves the choice as it was.
    const int index = m_encodings.indexOf(name);
    if (index >= 0)
        m_currentIndex = index;
    emit currentIndexChangedByThis(m_currentIndex);
}

void EncodingSelectPanel::updateCurrentIndex(int index)
{
    // Moving the combo box from setCurrentEncoding comes back here with the
    // index already current: that is no choice of the user.
    if (index == m_currentIndex || index < 0)
        return;
    m_currentIndex = index;
    emit currentIndexChangedByForm(index);
}

QWidget *EncodingSelectPanel::createWidget(QWidget *parent)
{
    auto *widget = new QWidget(parent);
    auto *layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new QLabel(tr("Encoding:"), widget));
    auto *combo = new QComboBox(widget);
    combo->setObjectName(QStringLiteral("encodingCombo"));
    combo->setFixedWidth(200);
    combo->addItems(m_encodings);
    combo->setCurrentIndex(m_currentIndex);
    layout->addWidget(combo);
    // Connected only after filling: addItems selects entry 0 in an empty combo box, which would
    // otherwise overwrite a current index of, say, 3.
    connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &EncodingSelectPanel::updateCurrentIndex);
    connect(this, &EncodingSelectPanel::currentIndexChangedByThis, combo, &QComboBox::setCurrentIndex);
    return widget;
}
