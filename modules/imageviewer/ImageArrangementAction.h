#pragma once

#include "FormAction.h"

// Sets the image grid of every target image series view of an image viewer.
// Kinds 0..7 are fixed grids ("3x2": three columns in two rows), kind 8 asks
// for rows and columns; the action itself is kind 8 and drops down the others.
class ImageArrangementAction : public FormAction
{
    Q_OBJECT

public:
    explicit ImageArrangementAction(Form *form);
    ~ImageArrangementAction() override;

    int kind() const { return m_kind; }
    void setKind(int kind);
    // Rows and columns of a fixed kind; 1 x 1 for unknown kinds.
    static void gridOf(int kind, int &rows, int &columns);

    Action *clone() const override;
    void createSubActions() override;
    bool hasMenu() const override;
    QString menuTitle() const override;

public slots:
    void perform(bool checked) override;

private:
    int m_kind = 8;
};
