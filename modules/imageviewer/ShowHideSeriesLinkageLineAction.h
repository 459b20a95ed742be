#pragma once

#include "FormAction.h"

class QMenu;

// Shows and hides the scout lines of linked series, with a menu of which
// lines show and the line settings.
class ShowHideSeriesLinkageLineAction : public FormAction
{
    Q_OBJECT

public:
    explicit ShowHideSeriesLinkageLineAction(Form *form);
    ~ShowHideSeriesLinkageLineAction() override;

    bool hasMenu() const override;
    // The menu's entries in order, separators included.
    QList<QAction *> menuActions() const;

public slots:
    void perform(bool checked) override;
    void setAllLinkageVisible(bool visible);
    void setLinkageOnSelectedView(bool display);
    void setLinkageFromSelectedView(bool display);
    void setLineSettings();

private:
    bool m_visible = true;
    QMenu *m_options = nullptr;
};
