/*
 * Builds a mock study list for the skin preview, with a tool bar, tabs and a status bar stacked in
 * one column. The constructor starts the construction through Form, and createContentWidget()
 * makes the tool bar before placing it. The tool buttons are connected to nothing.
 */
#include "SkinSelectionForm.h"

#include "ResourceIcons.h"
#include "SkinPreviewWidget.h"

#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

SkinSelectionForm::SkinSelectionForm()
    : Form(0, nullptr, Qt::WindowFlags())
{
    setWindowTitle(tr("Style preview"));
    // Called from this constructor because virtual calls made in the Form constructor would not
    // reach the overrides of this class.
    createContent();
}

QWidget *SkinSelectionForm::createContentWidget()
{
    auto *content = new QWidget(this);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);

    // Must run first, since toolBar() is read on the next line.
    createToolBar();
    layout->addWidget(toolBar(), 1);
    layout->addWidget(new SkinTabWidget(this), 1);

    m_statusBar = new QStatusBar(content);
    m_statusBar->setObjectName(QStringLiteral("statusBar"));
    m_statusBar->showMessage(tr("OK"));
    // The stretch of 10 against 1 and 1 gives this row most of the spare height, and the alignment
    // holds the bar at the bottom edge of it.
    layout->addWidget(m_statusBar, 10, Qt::AlignBottom);
    return content;
}

void SkinSelectionForm::createToolBar()
{
    // A new bar in place of any earlier one, 32-pixel icons, fixed in place.
    Form::createToolBar();
    QToolBar *bar = toolBar();
    bar->setObjectName(QStringLiteral("skinToolBar"));
    bar->setFixedWidth(400);

    struct Button
    {
        const char *icon;
        QString toolTip;
        bool checkable;
        bool enabled;
    };
    // The mix of checkable, plain and disabled entries lets the preview show how a skin draws
    // those button states; the MPR entry is the disabled one.
    const Button buttons[] = {
        {":/Common/images/cdr-32", tr("Open DICOM CD/DVD, which contains DICOMDIR metafile"), false, true},
        {":/Common/images/folder-32", tr("Scan a folder for DICOM data"), false, true},
        {":/Common/images/volume-32", tr("Image viewer"), true, true},
        {":/Common/images/mpr-32", tr("Multiplanar Reconstruction (MPR)"), true, false},
        {":/Common/images/layers-32", tr("Series fusion"), true, true},
    };
    int index = 0;
    for (const Button &spec : buttons) {
        auto *button = new QToolButton(bar);
        button->setIcon(ResourceIcons::icon(QLatin1String(spec.icon)));
        button->setToolTip(spec.toolTip);
        button->setCheckable(spec.checkable);
        button->setEnabled(spec.enabled);
        bar->addWidget(button);
        // The count reaches 2 after the folder button, so the separator divides the two buttons
        // that open data from the three view buttons. Reordering the table means revisiting this
        // number.
        if (++index == 2)
            bar->addSeparator();
    }
}

QString SkinSelectionForm::formType() const
{
    return QStringLiteral("STUDY_LIST_FORM");
}

// The preview shows no real study, so the objects are ignored.
void SkinSelectionForm::setFormObjects(const SharedFormObjectsList &)
{
}
