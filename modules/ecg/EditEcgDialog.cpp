/*
 * Lets the user pick which waveform channels are shown, by a tree with one check box per channel.
 * m_selection holds the picked sources and owns them; setSources fills it with clones and sets the
 * boxes to match, and from then on each change of a box adds or removes one source. Channels and
 * sources are matched by label. The selection follows the boxes at once, not on OK, so a caller
 * has to look at the dialog result before using it.
 */
#include "EditEcgDialog.h"

#include "DicomWaveform.h"
#include "EcgSource.h"
#include "ResourceIcons.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

EditEcgDialog::EditEcgDialog(const DicomWaveform *waveform, QWidget *parent)
    : QDialog(parent, Qt::WindowFlags()), m_waveform(waveform)
{
    setWindowTitle(tr("Edit ECG"));
    setWindowIcon(ResourceIcons::icon(QStringLiteral(":/EcgViewerModule/images/ecg-32")));
    buildUi();
}

EditEcgDialog::~EditEcgDialog()
{
    qDeleteAll(m_selection);
}

void EditEcgDialog::buildUi()
{
    auto *outer = new QVBoxLayout(this);
    auto *inner = new QVBoxLayout;
    auto *buttons = new QHBoxLayout;
    m_tree = new QTreeWidget;
    m_tree->setRootIsDecorated(false);
    m_tree->setHeaderLabels({tr("Channel"), tr("Visible")});
    inner->addWidget(m_tree);
    if (m_waveform) {
        // Channels declared past the definitions do not exist and are not listed.
        const int count = m_waveform->channelCount();
        for (int c = 0; c < count; ++c) {
            const DicomWaveformChannel *channel = m_waveform->channel(c);
            if (!channel)
                continue;
            // Column 1 gets no check state here, so the boxes appear only once setSources has run.
            auto *item = new QTreeWidgetItem(m_tree);
            item->setData(0, Qt::DisplayRole, channel->label());
        }
    }
    connect(m_tree, &QTreeWidget::itemChanged, this, &EditEcgDialog::onChannelChange);
    buttons->addStretch();
    auto *ok = new QPushButton(tr("OK"));
    auto *cancel = new QPushButton(tr("Cancel"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    outer->addLayout(inner);
    outer->addLayout(buttons);
}

int EditEcgDialog::indexOfSource(const QString &label) const
{
    // A temporary source built from the label lets equals() decide what counts as the same
    // channel.
    const DicomEcgSource wanted(label);
    for (int i = 0; i < m_selection.size(); ++i) {
        if (m_selection[i]->equals(wanted))
            return i;
    }
    return -1;
}

void EditEcgDialog::setSources(const QList<EcgSource *> &sources)
{
    if (!m_tree)
        return;
    // The old clones go first, so the list passed in must not hold pointers got from
    // selectedSources().
    qDeleteAll(m_selection);
    m_selection.clear();
    for (const EcgSource *source : sources)
        m_selection.append(source->clone());
    // setCheckState emits itemChanged: left connected, checking the box of a source already cloned
    // would append it a second time.
    disconnect(m_tree, &QTreeWidget::itemChanged, this, &EditEcgDialog::onChannelChange);
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = m_tree->topLevelItem(i);
        item->setCheckState(1, indexOfSource(item->text(0)) >= 0 ? Qt::Checked : Qt::Unchecked);
    }
    connect(m_tree, &QTreeWidget::itemChanged, this, &EditEcgDialog::onChannelChange);
}

void EditEcgDialog::onChannelChange(QTreeWidgetItem *item, int column)
{
    if (!item || column != 1)
        return;
    const int state = int(item->checkState(1));
    const QString label = item->text(0);
    if (state == Qt::Checked) {
        m_selection.append(new DicomEcgSource(label));
    } else if (state == Qt::Unchecked) {
        const int index = indexOfSource(label);
        if (index >= 0)
            delete m_selection.takeAt(index);
    }
}
