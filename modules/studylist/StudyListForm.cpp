#include "StudyListForm.h"

#include "StudyCollection.h"

#include <QAction>
#include <QIcon>
#include <QLabel>
#include <QStatusBar>
#include <QVBoxLayout>

StudyListForm::StudyListForm(int frameIndex, QWidget *parent, Qt::WindowFlags flags)
    : Form(frameIndex, parent, flags)
{
    setWindowTitle(tr("No data source"));
    setWindowIcon(QIcon());

    m_openDicomDirAction = new QAction(tr("Open DICOM CD/DVD"), this);
    m_openDicomDirAction->setCheckable(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    layout->addStretch(1);
    m_statusBar = new QStatusBar(this);
    m_statusLabel = new QLabel(m_statusBar);
    m_statusBar->addWidget(m_statusLabel);
    layout->addWidget(m_statusBar);
}

StudyListForm::~StudyListForm() = default;

void StudyListForm::setFormObjects(const SharedFormObjectsList &)
{
}

QString StudyListForm::formType() const
{
    return QStringLiteral("STUDY_LIST_FORM");
}

void StudyListForm::setSourceType(int type)
{
    m_sourceType = type;
}

void StudyListForm::setSourcePath(const QString &path)
{
    m_sourcePath = path;
}

void StudyListForm::setStudyCollection(StudyCollection *collection)
{
    m_studyCollection = QSharedPointer<StudyCollection>(collection);
    m_selectedRow = -1;
}

void StudyListForm::selectFirstRow()
{
    const int rows = m_studyCollection ? m_studyCollection->count() : 0;
    m_selectedRow = rows > 0 ? 0 : -1;
    m_statusLabel->setText(tr("Found records: ") + QString::number(rows));
}

QString StudyListForm::statusText() const
{
    return m_statusLabel->text();
}

void StudyListForm::checkDicomDirSourceAction()
{
    m_openDicomDirAction->setChecked(true);
}
