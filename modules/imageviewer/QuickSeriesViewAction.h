#pragma once

#include "FormAction.h"

#include <QPointer>

class QuickSeriesListWidget;

// Shows and hides the quick series list beside an image viewer's study views.
class QuickSeriesViewAction : public FormAction
{
    Q_OBJECT

public:
    explicit QuickSeriesViewAction(Form *form);
    ~QuickSeriesViewAction() override;

    bool isListVisible() const { return m_visible; }
    bool hasMenu() const override;

public slots:
    void perform(bool checked) override;
    // The user closed the list.
    void onSeriesViewClose();

private:
    bool m_visible = false;
    QPointer<QuickSeriesListWidget> m_listWidget;
};
