#pragma once

#include <QDialog>

class QBoxLayout;
class QLineEdit;

// Asks for the options of bone removal: the fusion viewer's dual-scan
// removal asks only for the minimum bone density in Hounsfield units, the
// volume viewer's cut also for how far the bones grow and how far visible
// tissue around them is spared, in voxels.
class BonesRemovalOptionsDialog : public QDialog
{
    Q_OBJECT

public:
    BonesRemovalOptionsDialog(int minDensity, QWidget *parent);
    BonesRemovalOptionsDialog(int minDensity, int growBones, int growTissues, QWidget *parent);

    QLineEdit *minDensityEdit() const { return m_minDensityEdit; }
    // Null for the density-only dialog.
    QLineEdit *growBonesEdit() const { return m_growBonesEdit; }
    QLineEdit *growTissuesEdit() const { return m_growTissuesEdit; }
    // The fields as decimal numbers; empty or "-" reads 0.
    int minDensity() const;
    int growBones() const;
    int growTissues() const;

public slots:
    // Closes only when every field holds a number of its range, or nothing
    // (read as 0); otherwise the first other field shows its range and
    // keeps the focus.
    void accept() override;

private:
    void addButtons(QBoxLayout *layout, const char *context);

    QLineEdit *m_minDensityEdit = nullptr;
    QLineEdit *m_growBonesEdit = nullptr;
    QLineEdit *m_growTissuesEdit = nullptr;
};
