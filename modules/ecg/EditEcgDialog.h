#pragma once

#include <QDialog>
#include <QList>

class DicomWaveform;
class EcgSource;
class QTreeWidget;
class QTreeWidgetItem;

// The channels of a waveform with a check box each: checked ones are shown
// as charts.
class EditEcgDialog : public QDialog
{
    Q_OBJECT

public:
    EditEcgDialog(const DicomWaveform *waveform, QWidget *parent = nullptr);
    ~EditEcgDialog() override;

    // Clones the sources; the given ones stay the caller's.
    void setSources(const QList<EcgSource *> &sources);
    // Owned by the dialog: use them before it is destroyed.
    QList<EcgSource *> selectedSources() const { return m_selection; }
    QTreeWidget *tree() const { return m_tree; }

private slots:
    void onChannelChange(QTreeWidgetItem *item, int column);

private:
    void buildUi();
    int indexOfSource(const QString &label) const;

    QTreeWidget *m_tree = nullptr;
    const DicomWaveform *m_waveform = nullptr;
    QList<EcgSource *> m_selection;
};
