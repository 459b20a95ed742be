#pragma once

#include "FormAction.h"

// The remote PACS server as the study list's source. No module of this system
// offers that source, so the study list never creates this action.
class ConnectRemoteServerAction : public FormAction
{
    Q_OBJECT

public:
    explicit ConnectRemoteServerAction(Form *form);
    ~ConnectRemoteServerAction() override;

    Action *clone() const override;
    void createSubActions() override;
    bool hasMenu() const override;

public slots:
    void perform(bool checked) override;
};
