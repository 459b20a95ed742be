#pragma once

#include "FormAction.h"

// Shows the study's previous (direction 1) or next (direction 0) series in
// every target cell of an image viewer; empty cells are skipped.
class SeriesNavigationAction : public FormAction
{
    Q_OBJECT

public:
    SeriesNavigationAction(Form *form, int direction);
    ~SeriesNavigationAction() override;

    int direction() const { return m_direction; }
    bool hasMenu() const override;

public slots:
    void perform(bool checked) override;

private:
    int m_direction = 0;
};
