#pragma once

#include "FormAction.h"

class ImageViewerForm;

// The zoom choices as a command with sub-commands, one per factor.
class ImageZoomAction : public FormAction
{
    Q_OBJECT

public:
    // Kinds 0 to 4 are the factors 0.5, 1, 2, 3 and 4.
    enum Kind { FitToWindow = 5, TrueSize = 6, Custom = 7 };

    explicit ImageZoomAction(Form *form);
    ~ImageZoomAction() override;

    int kind() const { return m_kind; }
    void setKind(int kind);

    Action *clone() const override;
    void createSubActions() override;
    bool hasMenu() const override;
    QString menuTitle() const override;

    // Applies a kind to the form's target views. The custom kind asks the
    // zoom dialog, which previews on the current view; Cancel gives that view
    // its factor back and changes nothing else. Unknown kinds keep the
    // current factor.
    static void applyZoom(ImageViewerForm *form, int kind);

public slots:
    void perform(bool checked) override;

private:
    int m_kind = Custom;
};
