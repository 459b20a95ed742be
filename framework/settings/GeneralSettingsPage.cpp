/*
 * Edits the log settings and the frame cache budget, with the settings store as the reference.
 * load() copies the store into the widgets, and the change tests compare the widgets with the
 * store again, so no separate copy of the old values is kept. save() asks those tests first, then
 * writes, and restarts the logger or applies the budget just where something changed. Levels and
 * budgets pass through levelEntry() and storedCacheEntry() on the way in, so a stored value out of
 * range does not count as an edit.
 */
#include "GeneralSettingsPage.h"

#include "DialogRunner.h"
#include "FrameCacheBudget.h"
#include "Logger.h"
#include "PixelDataCache.h"
#include "SettingsStore.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {
const QString kPathKey = QStringLiteral("General/Log_path");
const QString kNameKey = QStringLiteral("General/Log_name");
const QString kLevelKey = QStringLiteral("General/Log_level");
constexpr int kDisabledEntry = 0;
// Stored levels start at -1 and box entries at 0, so this is the offset between them.
constexpr int kLowestLevel = -1;
constexpr int kHighestLevel = 4;
} // namespace

GeneralSettingsPage::GeneralSettingsPage(QWidget *dialog)
    : SettingsPage(dialog)
{
    auto *pageLayout = new QVBoxLayout(this);
    auto *outerGrid = new QGridLayout;
    auto *frame = new QFrame(this);
    auto *grid = new QGridLayout(frame);
    grid->setContentsMargins(0, 0, 0, 0);

    m_pathEdit = new QLineEdit(frame);
    m_nameEdit = new QLineEdit(frame);
    m_levelBox = new QComboBox(frame);
    for (const QString &text : {tr("Disabled"), tr("Failure"), tr("Error"), tr("Warning"), tr("Info"), tr("Debug")})
        m_levelBox->addItem(text);
    // Connected after the entries are added: the first addItem() already changes the index, and
    // the slot would then use m_browseButton before it exists.
    connect(m_levelBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &GeneralSettingsPage::onLogLevelChanged);

    m_browseButton = new QPushButton(QStringLiteral("..."), frame);
    connect(m_browseButton, &QPushButton::clicked, this, &GeneralSettingsPage::onLogPathSelect);

    // Up to the memory the cache may use at all; without a cache, what a
    // 32-bit budget can count.
    const PixelDataCache *cache = PixelDataCache::instance();
    const quint32 capacity = cache ? cache->poolCapacity(0) : 0xFFFFFFFFu;
    m_cacheBox = new QSpinBox(frame);
    // Bytes to MiB: 0xFFFFFFFF gives 4095, well within an int.
    m_cacheBox->setRange(0, int(capacity >> 20));
    m_cacheBox->setSingleStep(64);
    m_cacheBox->setSuffix(tr(" MiB"));
    // A spin box shows this text at its minimum, here 0.
    m_cacheBox->setSpecialValueText(tr("Automatic"));
    m_cacheBox->setToolTip(tr("Memory for decoded images. A series that does not fit is decoded "
                              "around the image on show."));

    grid->addWidget(new QLabel(tr("Log file path"), frame), 0, 0);
    grid->addWidget(m_pathEdit, 0, 1, 1, 3);
    grid->addWidget(m_browseButton, 0, 4);
    grid->addWidget(new QLabel(tr("Log file name"), frame), 1, 0);
    grid->addWidget(m_nameEdit, 1, 1);
    grid->addWidget(new QLabel(tr("Log level"), frame), 1, 2);
    grid->addWidget(m_levelBox, 1, 3, 1, 2);
    grid->addWidget(new QLabel(tr("Frame cache"), frame), 2, 0);
    grid->addWidget(m_cacheBox, 2, 1);

    outerGrid->addWidget(frame, 2, 0, 1, 3);
    pageLayout->addLayout(outerGrid);
    pageLayout->addStretch();

    // Comes last because it fills the widgets, and the cache box needs its range to limit the
    // stored value.
    load();
}

int GeneralSettingsPage::levelEntry(const QVariant &storedLevel)
{
    // The logger reads a non-number as 0, logs everything above 4 and
    // nothing below -1: the box shows what it does.
    const int level = std::clamp(storedLevel.toInt(), kLowestLevel, kHighestLevel);
    // Stored -1 gives entry 0, Disabled; 0 gives 1, Failure; 9 is cut to 4 and gives 5, Debug.
    return level - kLowestLevel;
}

void GeneralSettingsPage::load()
{
    SettingsStore *settings = SettingsStore::instance();
    m_pathEdit->setText(settings->value(kPathKey).toString());
    m_nameEdit->setText(settings->value(kNameKey).toString());
    m_levelBox->setCurrentIndex(levelEntry(settings->value(kLevelKey)));
    // Called by hand because setCurrentIndex() emits nothing when the index stays the same, as on
    // a first load with logging disabled; the path and name fields would stay enabled.
    onLogLevelChanged(m_levelBox->currentIndex());
    m_cacheBox->setValue(storedCacheEntry());
}

void GeneralSettingsPage::onLogLevelChanged(int index)
{
    const bool enabled = index != kDisabledEntry;
    m_pathEdit->setEnabled(enabled);
    m_nameEdit->setEnabled(enabled);
    m_browseButton->setEnabled(enabled);
}

void GeneralSettingsPage::onLogPathSelect()
{
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (DialogRunner::exec(&dialog) != QDialog::Accepted)
        return;
    const QStringList chosen = dialog.selectedFiles();
    if (!chosen.isEmpty())
        m_pathEdit->setText(QDir(chosen.first()).absolutePath());
}

bool GeneralSettingsPage::hasChanges() const
{
    return hasLogChanges() || hasCacheChanges();
}

int GeneralSettingsPage::storedCacheEntry() const
{
    // A stored budget beyond this machine's memory shows as the most it can
    // be and counts as no change.
    return std::min(FrameCacheBudget::storedMegabytes(), m_cacheBox->maximum());
}

bool GeneralSettingsPage::hasCacheChanges() const
{
    return m_cacheBox->value() != storedCacheEntry();
}

bool GeneralSettingsPage::hasLogChanges() const
{
    SettingsStore *settings = SettingsStore::instance();
    // Levels are compared as box entries, so a stored 9 equals Debug and is no change.
    return m_pathEdit->text() != settings->value(kPathKey).toString()
        || m_nameEdit->text() != settings->value(kNameKey).toString()
        || m_levelBox->currentIndex() != levelEntry(settings->value(kLevelKey));
}

bool GeneralSettingsPage::isModified()
{
    return hasChanges();
}

bool GeneralSettingsPage::save()
{
    // Asked before the writes below, which make store and widgets agree and would hide the change.
    const bool logChanged = hasLogChanges();
    const bool cacheChanged = hasCacheChanges();
    SettingsStore *settings = SettingsStore::instance();
    settings->setValue(kPathKey, m_pathEdit->text());
    settings->setValue(kNameKey, m_nameEdit->text());
    // The reverse of levelEntry(): entry 0 is stored as -1 and entry 5 as 4.
    settings->setValue(kLevelKey, m_levelBox->currentIndex() + kLowestLevel);
    if (logChanged)
        Logger::reinit();
    if (cacheChanged) {
        // Written just on a change, so a stored budget above this machine's maximum survives a
        // save that leaves the box alone.
        settings->setValue(FrameCacheBudget::settingKey(), m_cacheBox->value());
        // A lower budget evicts the frames nobody shows at once.
        FrameCacheBudget::apply();
    }
    return true;
}
