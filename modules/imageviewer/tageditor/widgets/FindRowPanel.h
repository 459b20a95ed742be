/*
 * Declares the find bar as a widget action: requests leave by signal, replies enter by slot, and
 * the widgets exist only once createWidget has run.
 */
#pragma once

#include "FindRequest.h"

#include <QWidgetAction>

class QLineEdit;

// The find bar at the bottom of the tag editor.
class FindRowPanel : public QWidgetAction
{
    Q_OBJECT

public:
    explicit FindRowPanel(QObject *parent);
    ~FindRowPanel() override;

    // Outside a running findRequestChanged, next and previous are false here.
    FindRequest request() const { return m_request; }
    // Null until the row has been created.
    QLineEdit *lineEdit() const { return m_lineEdit; }

signals:
    void findRequestChanged(const FindRequest &request);
    void changeNavigationText(const QString &text);
    void enableNavigationTools(bool enabled);
    void close();

public slots:
    void emitFindRequestChangedByText(const QString &text);
    void emitFindRequestChangedByCaseSensitive(bool checked);
    void emitFindRequestChangedByHighlighting(bool checked);
    void emitFindRequestChangedByNextButton();
    void emitFindRequestChangedByPreviousButton();
    void setFocusOnLineEdit();
    void clearLineEdit();
    void setFindResult(const FindReply &reply);

protected:
    QWidget *createWidget(QWidget *parent) override;

private:
    // Outlives a single signal: each handler changes its own field and the others keep their last
    // value.
    FindRequest m_request;
    QString m_navigationFormat;
    QLineEdit *m_lineEdit = nullptr;
};
