#pragma once

#include <QDialog>

// The application-wide settings window. Its pages are not built yet: it
// opens empty, with OK and Cancel.
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SettingsDialog(QWidget *parent);
    ~SettingsDialog() override;
};
