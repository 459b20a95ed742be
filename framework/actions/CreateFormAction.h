#pragma once

#include "Action.h"
#include "BaseFormObject.h"

#include <QPointer>

class Form;

// Opens a form of some type for a list of form objects: on the current frame,
// on a chosen monitor, as a window or full screen. It starts disabled; its
// owner enables it for objects it can take.
class CreateFormAction : public Action
{
    Q_OBJECT

public:
    enum ShowMode { ShowDefault = 0, ShowAtMonitor = 1, ShowAsWindow = 2, ShowFullScreen = 3 };

    explicit CreateFormAction(QObject *parent);
    ~CreateFormAction() override;

    int showMode() const { return m_showMode; }
    int monitor() const { return m_monitor; }
    SharedFormObjectsList formObjects() const { return m_formObjects; }
    // Null once that form has been deleted.
    Form *createdForm() const;
    bool canCreateForm() const { return canCreateForm(m_formObjects); }

    Action *clone() const override;
    void setEnabled(bool enabled) override;
    void createSubActions() override;
    bool hasMenu() const override;
    QString toString() const override;

    virtual void setFormObjects(const SharedFormObjectsList &objects);
    virtual QString formType() const;
    virtual QString formName() const;
    // True when every object has one of its type names among those the form can be created from.
    virtual bool canCreateForm(const SharedFormObjectsList &objects) const;
    virtual bool requiresFormObjects() const;

public slots:
    void perform(bool checked) override;

protected:
    // For clone(): show mode and monitor copied; no objects; disabled.
    CreateFormAction(const CreateFormAction &other);

    // Subclasses' clone() set the mode of each drop-down entry through this.
    void setShowMode(int mode, int monitor);
    void updateText();

private:
    // The frame for modes 0 and 3: the first object's monitor when it names a
    // frame, else the active frame, else frame 0.
    int chooseFrameIndex(int activeIndex) const;

    SharedFormObjectsList m_formObjects;
    int m_showMode = ShowDefault;
    int m_monitor = -1;
    QPointer<Form> m_createdForm;
};
