/*
 * Builds the search form for studies and turns its fields into a StudySearchCriteria. The
 * constructor creates the widgets and layOut() then arranges them for the layout mode. The search
 * button only emits searchStarted; the values are collected when criteria() is called. Clearing
 * puts the fields back to their start state without emitting that signal.
 */
#include "AdvancedStudySearchPanel.h"

#include "DateSearchWidget.h"
#include "MaskedDateEdit.h"
#include "ResourceIcons.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

// All fields and labels must exist before layOut() runs, since it places them through the member
// pointers. The same mode goes to the date widget, so both are arranged for one layout.
AdvancedStudySearchPanel::AdvancedStudySearchPanel(QWidget *parent, int layoutMode)
    : QWidget(parent)
    , m_layoutMode(layoutMode)
{
    m_searchButton = new QPushButton(ResourceIcons::icon(QStringLiteral(":/StudyListViewerModule/images/search-32")), tr("Search"), this);
    connect(m_searchButton, &QPushButton::clicked, this, &AdvancedStudySearchPanel::onSearchButtonPress);
    m_clearButton = new QPushButton(tr("Clear filter"), this);
    connect(m_clearButton, &QPushButton::clicked, this, &AdvancedStudySearchPanel::onClearButtonPress);
    m_nameEdit = new QLineEdit(this);
    m_nameEdit->setMinimumWidth(120);
    m_patientIdEdit = new QLineEdit(this);
    m_patientIdEdit->setMinimumWidth(120);
    m_sexBox = new QComboBox(this);
    m_sexBox->setFixedWidth(70);
    // The order matters: criteria() passes on the index and not the letter, so M is 1, F is 2 and
    // O is 3. Inserting an entry would shift these values.
    m_sexBox->addItems({QString(), QStringLiteral("M"), QStringLiteral("F"), QStringLiteral("O")});
    m_bodyPartList = new QListWidget(this);
    m_bodyPartList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_bodyPartList->addItems(bodyParts());
    m_modalityList = new QListWidget(this);
    m_modalityList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_modalityList->addItems(modalities());
    m_birthDateEdit = new MaskedDateEdit(this);
    m_studyDateWidget = new DateSearchWidget(this, layoutMode);
    m_modalityLabel = new QLabel(tr("Modality:"), this);
    m_bodyPartLabel = new QLabel(tr("Body part:"), this);
    m_studyDateLabel = new QLabel(tr("Study date:"), this);
    layOut();
}

AdvancedStudySearchPanel::~AdvancedStudySearchPanel() = default;

// Built once on first use and shared by later callers. The texts are also the search values,
// because criteria() returns the text of the selected rows; that is why they are not translated.
const QStringList &AdvancedStudySearchPanel::bodyParts()
{
    static const QStringList parts = {
        QString(),        "ABDOMEN",        "ANKLE",   "BRAIN",    "BREAST",     "CERVICAL",       "CERVICAL SPINE",
        "CHEST",          "CHIROPRACTIC SPINE", "CLAVICLE", "COCCYX", "ELBOW",   "FINGER",         "FOOT",
        "FOREARM",        "HAND",           "HEART",   "HIP",      "KNEE",       "LUMBAR",         "LUMBAR SPINE",
        "PELVIS",         "SHOULDER",       "SINUSES", "SKULL",    "SPINE",      "THORACIC",       "THORACIC SPINE",
        "THORAX",         "THUMB",          "VERTEBRAL SPINE"};
    return parts;
}

const QStringList &AdvancedStudySearchPanel::modalities()
{
    static const QStringList codes = {QString(), "CR", "CT", "DX", "ECG", "ES", "MG", "MR",
                                      "NM",      "OT", "PT", "SC", "SR",  "US", "XA", "XC"};
    return codes;
}

// Mode 0 stacks the patient fields in one form, modes 1 to 3 split them into two forms side by
// side. For any other mode the widgets stay children of the panel with no layout. Adding a widget
// to a layout moves it to the widget that owns the layout, so the fields end up inside the groups
// and are deleted with them.
void AdvancedStudySearchPanel::layOut()
{
    if (m_layoutMode < 0 || m_layoutMode > 3)
        return;
    auto *patientGroup = new QGroupBox(tr("Patient"), this);
    if (m_layoutMode == 0) {
        auto *form = new QFormLayout(patientGroup);
        form->addRow(tr("Name"), m_nameEdit);
        form->addRow(tr("Sex"), m_sexBox);
        form->addRow(tr("ID"), m_patientIdEdit);
        form->addRow(tr("DOB"), m_birthDateEdit);
    } else {
        auto *row = new QHBoxLayout(patientGroup);
        auto *left = new QWidget(patientGroup);
        auto *leftForm = new QFormLayout(left);
        leftForm->addRow(tr("Name"), m_nameEdit);
        leftForm->addRow(tr("Sex"), m_sexBox);
        auto *right = new QWidget(patientGroup);
        auto *rightForm = new QFormLayout(right);
        rightForm->addRow(tr("ID"), m_patientIdEdit);
        rightForm->addRow(tr("Date of birth"), m_birthDateEdit);
        row->addWidget(left);
        row->addWidget(right);
    }
    auto *studyGroup = new QGroupBox(tr("Study"), this);
    auto *grid = new QGridLayout(studyGroup);
    // Labels fill row 0 and their fields row 1, so a label and its field must share a column.
    grid->addWidget(m_modalityLabel, 0, 0);
    grid->addWidget(m_bodyPartLabel, 0, 1);
    grid->addWidget(m_studyDateLabel, 0, 2);
    grid->addWidget(m_modalityList, 1, 0);
    grid->addWidget(m_bodyPartList, 1, 1);
    grid->addWidget(m_studyDateWidget, 1, 2);

    auto *groups = new QWidget(this);
    auto *groupsRow = new QHBoxLayout(groups);
    groupsRow->addWidget(patientGroup);
    groupsRow->addWidget(studyGroup);
    auto *buttons = new QWidget(this);
    auto *buttonsRow = new QHBoxLayout(buttons);
    buttonsRow->setContentsMargins(10, 0, 10, 0);
    buttonsRow->addStretch();
    buttonsRow->addWidget(m_clearButton);
    buttonsRow->addWidget(m_searchButton);
    auto *column = new QVBoxLayout(this);
    column->addWidget(groups);
    column->addWidget(buttons);
    if (m_layoutMode == 0) {
        setContentsMargins(0, 0, 0, 0);
        // The list is held to a narrow column here, and without the horizontal bar its full height
        // stays free for rows.
        m_modalityList->setMaximumWidth(55);
        m_modalityList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
}

// Takes a snapshot of the fields as they stand. Name, patient ID and birth date are passed on as
// the edits return them, with no trimming or checking here. Selecting the rows CT and MR puts both
// codes into modalities; with no row selected the list stays empty.
StudySearchCriteria AdvancedStudySearchPanel::criteria() const
{
    StudySearchCriteria criteria;
    m_studyDateWidget->studyDates(criteria.studyDates);
    criteria.name = m_nameEdit->text();
    criteria.birthDate = m_birthDateEdit->text();
    criteria.patientId = m_patientIdEdit->text();
    criteria.sex = m_sexBox->currentIndex();
    for (const QListWidgetItem *item : m_modalityList->selectedItems())
        criteria.modalities << item->text();
    for (const QListWidgetItem *item : m_bodyPartList->selectedItems())
        criteria.bodyParts << item->text();
    return criteria;
}

// The signal carries no values, so a receiver has to call criteria() to get them.
void AdvancedStudySearchPanel::onSearchButtonPress()
{
    emit searchStarted();
}

void AdvancedStudySearchPanel::onClearButtonPress()
{
    clearFields();
}

// The two lists lose only their selection; calling clear() on them would remove the rows that were
// filled in once by the constructor. Index 0 is the blank entry of the sex box.
void AdvancedStudySearchPanel::clearFields()
{
    m_patientIdEdit->clear();
    m_nameEdit->clear();
    m_sexBox->setCurrentIndex(0);
    m_birthDateEdit->clear();
    m_modalityList->clearSelection();
    m_bodyPartList->clearSelection();
    m_studyDateWidget->reset();
}

void AdvancedStudySearchPanel::setSearchEnabled(bool enabled)
{
    m_searchButton->setEnabled(enabled);
}

// Reads whether the button itself was disabled, which is what setSearchEnabled sets. isEnabled()
// would also turn false while the panel or another parent is disabled.
bool AdvancedStudySearchPanel::isSearchEnabled() const
{
    return !m_searchButton->testAttribute(Qt::WA_ForceDisabled);
}

void AdvancedStudySearchPanel::setStudyDatePeriod(int key)
{
    m_studyDateWidget->setPeriod(key);
}
