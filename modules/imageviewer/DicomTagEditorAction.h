#pragma once

#include "CreateFormAction.h"

// "Show image tags": opens the tag editor for one DICOM file on the active
// frame. Given image objects, it takes the file of the object's image, else
// of the series' first image, and is disabled when there is none.
class DicomTagEditorAction : public CreateFormAction
{
    Q_OBJECT

public:
    DicomTagEditorAction(const QString &filePath, int monitorIndex, QObject *parent);
    ~DicomTagEditorAction() override;

    QString filePath() const { return m_filePath; }

    Action *clone() const override;
    bool hasMenu() const override;
    QString formType() const override;
    QString formName() const override;
    void setFormObjects(const SharedFormObjectsList &objects) override;
    bool canCreateForm(const SharedFormObjectsList &objects) const override;
    using CreateFormAction::canCreateForm;
    virtual bool acceptsObject(const QSharedPointer<BaseFormObject> &object) const;
    virtual bool useObjectMonitor() const;

    // The file the editor would show for these image objects; empty for none.
    static QString imageFileOf(const SharedFormObjectsList &objects);

public slots:
    void perform(bool checked) override;

protected:
    DicomTagEditorAction(const DicomTagEditorAction &other);

private:
    QString m_filePath;
    int m_monitorIndex = -1;
};
