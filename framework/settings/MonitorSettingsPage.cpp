/*
 * Lets the user pick, for each screen, whether it is used and whether it is split, with a drawing
 * that follows the number in use. Ticking a box, by hand or from load(), emits itemChanged and
 * runs onMonitorCountChanged(), which keeps m_rowStates, m_usedCount, the lock on the last used
 * screen and the drawing in step. The choice is stored as one flat array with two entries per
 * screen, use then split, each 1 or 0; load(), isModified() and save() must agree on that layout.
 */
#include "MonitorSettingsPage.h"

#include "DesktopScreens.h"
#include "FrameManager.h"
#include "MonitorPainterWidget.h"
#include "SettingsStore.h"

#include <QDialog>
#include <QFormLayout>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
const QString kMonitorArray = QStringLiteral("countMonitorUse");
const QString kMonitorKey = QStringLiteral("Monitors");
constexpr int kUseColumn = 1;
constexpr int kSplitColumn = 2;

// Leaves out the editable and selectable flags, so the box can be ticked but its text cannot be
// changed.
QTableWidgetItem *checkItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    item->setCheckState(Qt::Unchecked);
    return item;
}

bool isChecked(const QTableWidgetItem *item)
{
    return item && item->checkState() == Qt::Checked;
}

void setFlag(QTableWidgetItem *item, Qt::ItemFlag flag, bool on)
{
    const Qt::ItemFlags flags = on ? item->flags() | flag : item->flags() & ~flag;
    // Every flag change is reported as an item change: set only what differs.
    if (flags != item->flags())
        item->setFlags(flags);
}
} // namespace

MonitorSettingsPage::MonitorSettingsPage(QWidget *dialog)
    : SettingsPage(dialog)
{
    auto *layout = new QVBoxLayout;
    m_drawing = new MonitorPainterWidget(this);
    layout->addWidget(m_drawing, 0, Qt::AlignCenter);
    layout->addLayout(new QFormLayout);

    const int screenCount = DesktopScreens::screens().size();
    if (screenCount > 0) {
        const FrameManager *frames = FrameManager::instance();
        const int primary = frames ? frames->primaryScreenPosition() : -1;
        m_table = new QTableWidget(screenCount, 3, this);
        m_table->setHorizontalHeaderLabels({tr("Monitor"), tr("Use monitor"), tr("Split vertical")});
        for (int row = 0; row < screenCount; ++row) {
            // Both flags start false to match the unticked boxes created below, because the slot
            // works from the difference between the two.
            m_rowStates.append(RowState());
            QString name = tr("Monitor #%1").arg(row + 1);
            if (row == primary)
                name += tr(" (Primary)");
            auto *nameItem = new QTableWidgetItem(name);
            nameItem->setFlags(Qt::ItemIsEnabled);
            m_table->setItem(row, 0, nameItem);
            m_table->setItem(row, kUseColumn, checkItem(tr("Use")));
            m_table->setItem(row, kSplitColumn, checkItem(tr("Split")));
        }
        // Connected only after the cells are filled, so building the table does not run the slot.
        connect(m_table, &QTableWidget::itemChanged, this, &MonitorSettingsPage::onMonitorCountChanged);
        m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        m_table->setSelectionMode(QAbstractItemView::NoSelection);
        m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
        m_table->selectRow(0);
        m_table->verticalHeader()->hide();
        layout->addWidget(m_table);
    }
    setLayout(layout);

    load();
}

// With stored values 1, 0, 1, 1 the first screen is used whole and the second is used and split.
// Entries beyond the table's rows are ignored, and rows without entries keep their state.
void MonitorSettingsPage::load()
{
    SettingsStore *settings = SettingsStore::instance();
    const int size = settings->beginReadArray(kMonitorArray);
    QVector<int> entries;
    for (int i = 0; i < size; ++i) {
        settings->setArrayIndex(i);
        entries.append(settings->value(kMonitorKey).toInt());
    }
    settings->endArray();

    const int rows = m_table ? m_table->rowCount() : 0;
    for (int i = 0; i < entries.size(); i += 2) {
        const int row = i / 2;
        if (row >= rows)
            break;
        m_table->item(row, kUseColumn)->setCheckState(entries.at(i) == 1 ? Qt::Checked : Qt::Unchecked);
        if (i + 1 < entries.size())
            m_table->item(row, kSplitColumn)->setCheckState(entries.at(i + 1) == 1 ? Qt::Checked : Qt::Unchecked);
    }

    // Counted afresh from the boxes rather than taken from the slot's running total.
    m_usedCount = 0;
    for (int row = 0; row < rows; ++row)
        m_usedCount += isChecked(m_table->item(row, kUseColumn)) ? 1 : 0;
    m_drawing->setMonitorCount(m_usedCount);
}

// Re-enters itself through itemChanged when it changes a box or a flag, so each step must leave
// the members ready for a nested call. m_rowStates records what has been counted: when ticking the
// first screen also locks it, the nested call counts it and the outer call finds no difference
// left.
void MonitorSettingsPage::onMonitorCountChanged(QTableWidgetItem *item)
{
    if (!item)
        return;

    QTableWidgetItem *onlyUsed = nullptr;
    int checkedUse = 0;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        QTableWidgetItem *use = m_table->item(row, kUseColumn);
        if (isChecked(use)) {
            ++checkedUse;
            onlyUsed = use;
        }
    }
    if (checkedUse == 1) {
        // The last screen in use cannot be switched off.
        if (m_lockedItem && m_lockedItem != onlyUsed)
            setFlag(m_lockedItem, Qt::ItemIsEnabled, true);
        m_lockedItem = onlyUsed;
        setFlag(m_lockedItem, Qt::ItemIsEnabled, false);
    } else if (m_lockedItem) {
        // The lock is forgotten before the flag changes, so the nested call finds none recorded.
        QTableWidgetItem *locked = m_lockedItem;
        m_lockedItem = nullptr;
        setFlag(locked, Qt::ItemIsEnabled, true);
    }

    const int row = item->row();
    if (row < 0 || row >= m_rowStates.size())
        return;
    const bool checked = isChecked(item);
    RowState &state = m_rowStates[row];
    if (item->column() == kUseColumn && checked != state.use) {
        state.use = checked;
        m_usedCount += checked ? 1 : -1;
        if (!checked && isChecked(m_table->item(row, kSplitColumn))) {
            // Cleared before the box changes, so the nested call sees no difference and only
            // refreshes the drawing.
            state.split = false;
            m_table->item(row, kSplitColumn)->setCheckState(Qt::Unchecked);
        }
    } else if (item->column() == kSplitColumn && checked != state.split) {
        if (checked) {
            // A split screen has to be in use. If it was not, the nested call for this box raises
            // m_usedCount, so it is not raised here.
            m_table->item(row, kUseColumn)->setCheckState(Qt::Checked);
            state.split = true;
        } else {
            state.split = false;
        }
    }
    m_drawing->setMonitorCount(m_usedCount);
}

// Compares the boxes with the stored pairs. A stored value other than 0 or 1 does not count as a
// difference, and a last entry without a partner is skipped.
bool MonitorSettingsPage::isModified()
{
    SettingsStore *settings = SettingsStore::instance();
    const int size = settings->beginReadArray(kMonitorArray);
    QVector<int> entries;
    for (int i = 0; i < size; ++i) {
        settings->setArrayIndex(i);
        entries.append(settings->value(kMonitorKey).toInt());
    }
    settings->endArray();

    const int rows = m_table ? m_table->rowCount() : 0;
    for (int i = 0; i + 1 < entries.size(); i += 2) {
        const int row = i / 2;
        if (row >= rows)
            break;
        const bool use = isChecked(m_table->item(row, kUseColumn));
        const bool split = isChecked(m_table->item(row, kSplitColumn));
        if ((entries.at(i) == 0 && use) || (entries.at(i) == 1 && !use))
            return true;
        if ((entries.at(i + 1) == 0 && split) || (entries.at(i + 1) == 1 && !split))
            return true;
    }
    return false;
}

// Returns before touching the settings when the restart is declined or the frames do not all
// close, so the old choice stays stored.
bool MonitorSettingsPage::save()
{
    if (!confirmRestart())
        return false;
    FrameManager *frames = FrameManager::instance();
    if (frames && !frames->closeAll())
        return false;

    const int rows = m_table ? m_table->rowCount() : 0;
    SettingsStore *settings = SettingsStore::instance();
    // Removed first so that entries of screens that are gone do not outlive a shorter array.
    settings->remove(kMonitorArray);
    settings->beginWriteArray(kMonitorArray, 2 * rows);
    int entry = 0;
    for (int row = 0; row < rows; ++row) {
        for (int column : {kUseColumn, kSplitColumn}) {
            // The index runs on across rows: the second screen's use and split go to entries 2 and
            // 3.
            settings->setArrayIndex(entry++);
            settings->setValue(kMonitorKey, isChecked(m_table->item(row, column)) ? 1 : 0);
        }
    }
    settings->endArray();

    if (frames)
        frames->setRestart(true);
    if (auto *owner = qobject_cast<QDialog *>(dialog()))
        owner->accept();
    return true;
}
