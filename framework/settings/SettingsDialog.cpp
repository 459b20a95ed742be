/*
 * Ties a list of page names to a stack of pages by index, and asks the page on show about unsaved
 * edits before it is left. A mouse press in the list leads to switchPage(), the three buttons lead
 * to their slots, and closing the window ends in closeEvent(). Because the question comes before a
 * page leaves view, closing checks just the current page. After a successful save the store is
 * synced and a failed write is reported.
 */
#include "SettingsDialog.h"

#include "DialogRunner.h"
#include "GeneralSettingsPage.h"
#include "HotkeysSettingPage.h"
#include "ModulesSettingsPage.h"
#include "MonitorSettingsPage.h"
#include "SettingsStore.h"
#include "SkinsSettingsPage.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

SettingsPagesListWidget::SettingsPagesListWidget(QWidget *parent)
    : QListWidget(parent)
{
}

// The base handler is not called, so a press by itself neither selects nor highlights a row;
// switchPage() moves the highlight once the old page agrees. A press on empty space gives row -1,
// for which switchPage() finds no item and returns without asking.
void SettingsPagesListWidget::mousePressEvent(QMouseEvent *event)
{
    QListWidgetItem *item = itemAt(event->pos());
    const int clickedRow = item ? row(item) : -1;
    auto *dialog = qobject_cast<SettingsDialog *>(parentWidget());
    if (!dialog)
        return;
    // The arrow keys move the current row without switching pages, so the
    // page on show is the stack's, not the list's.
    const int shownRow = dialog->pages()->currentIndex();
    if (clickedRow != shownRow)
        dialog->switchPage(clickedRow, shownRow);
}

SettingsDialog::SettingsDialog(QWidget *parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setAccessibleName(QStringLiteral("Settings"));

    m_list = new SettingsPagesListWidget(this);
    // Row n must name page n of the stack below and agree with the Page enum: "Skins" is row 2,
    // stack index 2 and SkinsPage, which onApplySettings() tests.
    for (const QString &text : {tr("General"), tr("Monitor"), tr("Skins"), tr("Modules"), tr("Hotkeys")})
        m_list->addItem(text);

    m_stack = new QStackedWidget(this);
    m_stack->addWidget(new GeneralSettingsPage(this));
    m_stack->addWidget(new MonitorSettingsPage(this));
    m_stack->addWidget(new SkinsSettingsPage(this));
    m_stack->addWidget(new ModulesSettingsPage(this));
    m_stack->addWidget(new HotkeysSettingPage(this));

    auto *frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("SettingsPageFrame"));
    frame->setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
    auto *frameLayout = new QVBoxLayout(frame);
    frameLayout->addWidget(m_stack);

    m_cancelButton = new QPushButton(tr("Cancel"), this);
    connect(m_cancelButton, &QPushButton::clicked, this, &SettingsDialog::onCloseSettings);
    m_okButton = new QPushButton(tr("OK"), this);
    connect(m_okButton, &QPushButton::clicked, this, &SettingsDialog::onSaveSettings);
    m_applyButton = new QPushButton(tr("Apply"), this);
    connect(m_applyButton, &QPushButton::clicked, this, &SettingsDialog::onApplySettings);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_okButton);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_applyButton);

    auto *grid = new QGridLayout(this);
    grid->addWidget(m_list, 0, 0);
    grid->addWidget(frame, 0, 1);
    grid->addLayout(buttons, 1, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 3);

    // Sets the highlight only; the stack already shows page 0, because the first widget added to
    // it becomes current.
    m_list->setCurrentRow(0);
}

SettingsDialog::~SettingsDialog() = default;

// The old page is asked before anything moves, so Cancel or a failed save leaves both the stack
// and the highlight where they were. Both indexes must name existing rows, otherwise nothing
// happens.
void SettingsDialog::switchPage(int newPageIndex, int oldPageIndex)
{
    QListWidgetItem *newItem = m_list->item(newPageIndex);
    if (!newItem || !m_list->item(oldPageIndex))
        return;
    auto *oldPage = qobject_cast<SettingsPage *>(m_stack->widget(oldPageIndex));
    if (oldPage && oldPage->isModified() && !oldPage->askSaveChanges())
        return;
    m_stack->setCurrentIndex(newPageIndex);
    m_list->setCurrentItem(newItem);
}

void SettingsDialog::onApplySettings()
{
    if (m_stack->currentIndex() == SkinsPage) {
        // The skin was stored and applied when it was picked.
        reportUnwrittenSettings();
        close();
        return;
    }
    // On the other pages Apply leaves the dialog open, and a save() that returns false skips the
    // write check.
    auto *page = qobject_cast<SettingsPage *>(m_stack->currentWidget());
    if (page && page->save())
        reportUnwrittenSettings();
}

void SettingsDialog::onSaveSettings()
{
    auto *page = qobject_cast<SettingsPage *>(m_stack->currentWidget());
    if (!page || page->save()) {
        reportUnwrittenSettings();
        // close() passes through closeEvent(), so a page that still calls itself modified after
        // save() would ask once more.
        close();
    }
}

void SettingsDialog::reportUnwrittenSettings()
{
    SettingsStore *settings = SettingsStore::instance();
    // The short circuit matters: the failure report is taken only after sync() has failed, so a
    // successful sync does not use it up.
    if (settings->sync() || !settings->takeWriteFailureReport())
        return;
    QMessageBox box(this);
    box.setWindowTitle(tr("Warning"));
    box.setText(tr("The settings cannot be written to %1.\nChanges are lost when the program ends.")
                    .arg(settings->fileName()));
    box.setIcon(QMessageBox::Warning);
    box.setStandardButtons(QMessageBox::Ok);
    DialogRunner::exec(&box);
}

void SettingsDialog::onCloseSettings()
{
    auto *page = qobject_cast<SettingsPage *>(m_stack->currentWidget());
    if (!page || !page->isModified() || page->askSaveChanges())
        close();
}

// The window's own close button comes straight here, without onCloseSettings(). After the Cancel
// button this repeats the same test, which asks again only if the page still reports itself
// modified.
void SettingsDialog::closeEvent(QCloseEvent *event)
{
    auto *page = qobject_cast<SettingsPage *>(m_stack->currentWidget());
    if (!page || !page->isModified() || page->askSaveChanges())
        event->accept();
    else
        event->ignore();
}
