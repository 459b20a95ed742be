#include "InitializationDialog.h"

#include "InitializationTask.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QVBoxLayout>

InitializationDialog::InitializationDialog(QWidget *parent)
    : QDialog(parent, Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::MSWindowsFixedSizeDialogHint)
{
    setWindowTitle(QCoreApplication::applicationName());

    m_logoLabel = new QLabel(this);
    m_logoLabel->setBackgroundRole(QPalette::Base);
    m_logoLabel->setScaledContents(false);
    m_logoLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

    m_textLabel = new QLabel(this);
    m_textLabel->hide();

    m_progressBar = new QProgressBar(this);
    m_progressBar->setMinimum(0);

    auto *layout = new QVBoxLayout;
    layout->addWidget(m_logoLabel, 0);
    layout->addWidget(m_textLabel, 0);
    layout->addWidget(m_progressBar, 0);
    // The fixed-size hint means nothing to X11 window managers; the layout
    // pins the dialog to its size hint instead.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setLayout(layout);

    setAttribute(Qt::WA_DeleteOnClose);
}

InitializationDialog::~InitializationDialog() = default;

void InitializationDialog::setTasks(const QList<InitializationTask *> &tasks)
{
    m_tasks = tasks;
}

void InitializationDialog::setLogo(const QString &path)
{
    m_logoPath = path;
    updateLogo();
}

void InitializationDialog::updateLogo()
{
    if (m_logoPath.isEmpty() || !QFileInfo::exists(m_logoPath))
        return;
    QImage image;
    if (!image.load(m_logoPath))
        return;
    m_logoLabel->setPixmap(QPixmap::fromImage(image));
}

bool InitializationDialog::runTasks()
{
    // The steps process events, a key press or a close request among them:
    // a close taken then would delete the dialog (it deletes itself when
    // closed) while this loop still runs on it.
    m_running = true;
    for (InitializationTask *task : qAsConst(m_tasks)) {
        if (!task)
            continue;
        connect(task, &InitializationTask::reportTotalCount, this, &InitializationDialog::onReportTotalCount);
        connect(task, &InitializationTask::reportCurrentStep, this, &InitializationDialog::onReportCurrentStep);
        if (!task->execute()) {
            m_running = false;
            return false;
        }
        disconnect(task, nullptr, this, nullptr);
    }
    m_running = false;
    return true;
}

void InitializationDialog::reject()
{
    if (!m_running)
        QDialog::reject();
}

void InitializationDialog::closeEvent(QCloseEvent *event)
{
    if (m_running) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void InitializationDialog::onReportTotalCount(int total, QString text)
{
    // An empty text hides the line but keeps the earlier text for later.
    if (!text.isEmpty())
        m_textLabel->setText(text);
    m_textLabel->setVisible(!text.isEmpty());
    m_progressBar->setMaximum(total);
}

void InitializationDialog::onReportCurrentStep(int step)
{
    m_progressBar->setValue(step);
    QCoreApplication::processEvents();
}
