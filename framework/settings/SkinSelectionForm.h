#pragma once

#include "Form.h"

class QStatusBar;

// A study list as the skins dress it: tool bar, two data sources, status bar.
class SkinSelectionForm : public Form
{
    Q_OBJECT

public:
    SkinSelectionForm();

    QWidget *createContentWidget() override;
    void createToolBar() override;
    QString formType() const override;
    void setFormObjects(const SharedFormObjectsList &objects) override;

private:
    QStatusBar *m_statusBar = nullptr;
};
