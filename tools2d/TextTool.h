#pragma once

#include "OverlayControllerTool.h"

// Places text annotations: one click sets the anchor, then the text is asked
// for. An object's menu adds "Edit text".
class TextTool : public OverlayControllerTool
{
    Q_OBJECT

public:
    explicit TextTool(QObject *owner = nullptr);

    QString id() const override;
    BasePaintTool *createPaintTool() override;
    QString name() const override;
    QIcon icon() const override;
    QKeySequence shortcut() const override;

public slots:
    void onEditText();

private:
    QAction *m_editTextAction = nullptr;
};
