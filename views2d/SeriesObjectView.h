#pragma once

#include <QWidget>

class Form;
class SeriesView;

// The widget base of the views inside a series cell: it knows the form and the
// series view that own it, so tools can reach both from the view they act on.
// Both stay null for a view used on its own (a preview).
class SeriesObjectView : public QWidget
{
    Q_OBJECT

public:
    explicit SeriesObjectView(QWidget *parent = nullptr);
    ~SeriesObjectView() override;

    Form *form() const { return m_form; }
    void setForm(Form *form) { m_form = form; }
    SeriesView *seriesView() const { return m_seriesView; }
    void setSeriesView(SeriesView *seriesView) { m_seriesView = seriesView; }

private:
    Form *m_form = nullptr;
    SeriesView *m_seriesView = nullptr;
};
