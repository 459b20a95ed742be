#pragma once

#include "FormAction.h"

// Pages every target image series view of an image viewer one page back
// (direction 1) or on (direction 0); empty cells are skipped.
class ImageNavigationAction : public FormAction
{
    Q_OBJECT

public:
    ImageNavigationAction(Form *form, int direction);
    ~ImageNavigationAction() override;

    int direction() const { return m_direction; }
    bool hasMenu() const override;

public slots:
    void perform(bool checked) override;

private:
    int m_direction = 0;
};
