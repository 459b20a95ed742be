#pragma once

#include "FormAction.h"

// Sets the series grid of every target study view of an image viewer. Kinds
// 0..4 are fixed ("2x3": two rows of three series; 0 x 0 is the automatic
// layout), kind 5 asks for rows and columns.
class SeriesArrangementAction : public FormAction
{
    Q_OBJECT

public:
    SeriesArrangementAction(Form *form, int kind);
    ~SeriesArrangementAction() override;

    int kind() const { return m_kind; }
    // Rows and columns of a fixed kind; 1 x 1 for unknown kinds.
    static void gridOf(int kind, int &rows, int &columns);

    Action *clone() const override;
    bool hasMenu() const override;
    QString menuTitle() const override;

public slots:
    void perform(bool checked) override;

private:
    int m_kind = -1;
};
