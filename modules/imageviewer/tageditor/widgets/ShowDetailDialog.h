#pragma once

#include <QDialog>

// The whole text of one cell, read-only.
class ShowDetailDialog : public QDialog
{
    Q_OBJECT

public:
    ShowDetailDialog(const QString &text, QWidget *parent);
    ~ShowDetailDialog() override;
};
