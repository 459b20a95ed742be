/*
 * Builds the find bar's row of widgets and turns what the user does in it into find requests.
 * Typing, the check boxes and the two arrow buttons each update one shared request and send it out
 * whole through findRequestChanged. The answer comes back through setFindResult, which updates the
 * hit counter, the colour of the text field and the state of the arrow buttons. The counter label
 * and the buttons are reached through the panel's own signals, so only the text field is kept as a
 * pointer.
 */
#include "FindRowPanel.h"

#include "ResourceIcons.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

FindRowPanel::FindRowPanel(QObject *parent)
    : QWidgetAction(parent), m_navigationFormat(tr("%1 of %2"))
{
}

FindRowPanel::~FindRowPanel() = default;

// Called by Qt when the action is added to a container such as a toolbar. The row belongs to the
// given parent, and m_lineEdit points into the row built last.
QWidget *FindRowPanel::createWidget(QWidget *parent)
{
    auto *widget = new QWidget(parent);
    auto *layout = new QHBoxLayout(widget);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);

    auto *findLabel = new QLabel(tr("Find:"), widget);
    m_lineEdit = new QLineEdit(widget);
    m_lineEdit->setFixedWidth(200);
    auto *previous = new QPushButton(widget);
    previous->setToolTip(tr("Previous"));
    // The icon-only buttons and the counter carry object names so that style sheets and findChild
    // can address them.
    previous->setObjectName(QStringLiteral("prevButton"));
    previous->setIcon(ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/tag_editor/prev")));
    auto *navigation = new QLabel(m_navigationFormat.arg(0).arg(0), widget);
    navigation->setObjectName(QStringLiteral("navigationLabel"));
    auto *next = new QPushButton(widget);
    next->setToolTip(tr("Next"));
    next->setObjectName(QStringLiteral("nextButton"));
    next->setIcon(ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/tag_editor/next")));
    auto *matchCase = new QCheckBox(tr("Match case"), widget);
    // Both boxes start from the stored request, so a row built later shows the options already in
    // force.
    matchCase->setChecked(m_request.caseSensitive);
    auto *highlightAll = new QCheckBox(tr("Highlight all"), widget);
    highlightAll->setChecked(m_request.highlightAll);
    auto *spacer = new QWidget(widget);
    // The expanding spacer takes the leftover width and pushes the close button to the far edge.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *closeButton = new QPushButton(widget);
    closeButton->setToolTip(tr("Close panel"));
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setIcon(ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/close_tab")));

    layout->addWidget(findLabel);
    layout->addWidget(m_lineEdit, 0, Qt::AlignCenter);
    layout->addWidget(previous, 0, Qt::AlignCenter);
    layout->addWidget(navigation, 0, Qt::AlignCenter);
    layout->addWidget(next, 0, Qt::AlignCenter);
    layout->addWidget(matchCase, 0, Qt::AlignCenter);
    layout->addWidget(highlightAll, 0, Qt::AlignCenter);
    layout->addWidget(spacer);
    layout->addWidget(closeButton, 0, Qt::AlignCenter);

    connect(m_lineEdit, &QLineEdit::textChanged, this, &FindRowPanel::emitFindRequestChangedByText);
    connect(next, &QPushButton::clicked, this, &FindRowPanel::emitFindRequestChangedByNextButton);
    connect(this, &FindRowPanel::changeNavigationText, navigation, &QLabel::setText);
    connect(previous, &QPushButton::clicked, this, &FindRowPanel::emitFindRequestChangedByPreviousButton);
    // clicked, unlike toggled, reports only user clicks, so setting a box from code sends no
    // request.
    connect(matchCase, &QCheckBox::clicked, this, &FindRowPanel::emitFindRequestChangedByCaseSensitive);
    connect(highlightAll, &QCheckBox::clicked, this, &FindRowPanel::emitFindRequestChangedByHighlighting);
    connect(this, &FindRowPanel::enableNavigationTools, previous, &QPushButton::setEnabled);
    connect(this, &FindRowPanel::enableNavigationTools, next, &QPushButton::setEnabled);
    // The panel does not hide itself; it passes the click on as its own close signal.
    connect(closeButton, &QPushButton::clicked, this, &FindRowPanel::close);
    // Must follow the connections above: the signal is what disables the new arrow buttons until a
    // search has hits.
    emit enableNavigationTools(false);
    return widget;
}

void FindRowPanel::emitFindRequestChangedByText(const QString &text)
{
    m_request.text = text;
    emit findRequestChanged(m_request);
}

void FindRowPanel::emitFindRequestChangedByCaseSensitive(bool checked)
{
    m_request.caseSensitive = checked;
    emit findRequestChanged(m_request);
}

void FindRowPanel::emitFindRequestChangedByHighlighting(bool checked)
{
    m_request.highlightAll = checked;
    emit findRequestChanged(m_request);
}

void FindRowPanel::emitFindRequestChangedByNextButton()
{
    // The flag is up only while the signal is sent. Left set, it would make the next change of
    // text or option ask for a step forward as well.
    m_request.next = true;
    emit findRequestChanged(m_request);
    m_request.next = false;
}

void FindRowPanel::emitFindRequestChangedByPreviousButton()
{
    m_request.previous = true;
    emit findRequestChanged(m_request);
    m_request.previous = false;
}

void FindRowPanel::setFocusOnLineEdit()
{
    if (m_lineEdit)
        m_lineEdit->setFocus();
}

void FindRowPanel::clearLineEdit()
{
    if (m_lineEdit) {
        // Clearing a field that held text fires textChanged, so the stored request is emptied and
        // sent out too.
        m_lineEdit->clear();
        m_lineEdit->setStyleSheet(QStringLiteral("color: black"));
    }
    emit enableNavigationTools(false);
}

void FindRowPanel::setFindResult(const FindReply &reply)
{
    // With current 3 and total 12 the label reads "3 of 12"; with no hits it reads "0 of 0".
    emit changeNavigationText(m_navigationFormat.arg(reply.current).arg(reply.total));
    // Red marks a text that was searched for and not found; an empty field has no hits either, but
    // is not marked.
    if (reply.total == 0) {
        if (m_lineEdit && !m_lineEdit->text().isEmpty())
            m_lineEdit->setStyleSheet(QStringLiteral("color: red"));
        emit enableNavigationTools(false);
    } else {
        if (m_lineEdit)
            m_lineEdit->setStyleSheet(QStringLiteral("color: black"));
        emit enableNavigationTools(true);
    }
}
