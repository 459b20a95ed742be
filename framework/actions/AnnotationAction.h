#pragma once

#include <QList>
#include <QWidgetAction>

// A tool-bar entry whose button drops down several tool actions and keeps the
// last one chosen as its default.
class AnnotationAction : public QWidgetAction
{
    Q_OBJECT

public:
    // The actions are not owned; a null entry is a separator.
    AnnotationAction(QObject *parent, const QList<QAction *> &actions);
    ~AnnotationAction() override;

    QList<QAction *> actions() const { return m_actions; }

protected:
    QWidget *createWidget(QWidget *parent) override;

private:
    QList<QAction *> m_actions;
};
