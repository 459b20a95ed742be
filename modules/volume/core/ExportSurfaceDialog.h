#pragma once

#include "SurfaceParams.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;

// The modal "Surface parameters" dialog of the volume form's surface.
class ExportSurfaceDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ExportSurfaceDialog(QWidget *parent = nullptr);

    void setParams(const SurfaceParams &params);
    // A field that does not hold a number (an empty one) gives 0.
    SurfaceParams params() const;

public slots:
    // Closes only when both counts are numbers of their ranges (at least one
    // smoothing pass); otherwise the field shows its range.
    void accept() override;

private:
    QLineEdit *m_smoothingPassCountEdit = nullptr;
    QLineEdit *m_maxTrianglesCountEdit = nullptr;
    QCheckBox *m_removeSecondarySurfacesBox = nullptr;
};
