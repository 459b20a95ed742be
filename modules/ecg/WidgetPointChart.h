#pragma once

#include <QPoint>
#include <QPushButton>

class EcgModel;
class EcgSource;
class QMenu;

// The handle of one chart at the view's left edge: a press selects the
// chart, a drag moves its zero line, the context menu re-centres or hides it.
class WidgetPointChart : public QPushButton
{
    Q_OBJECT

public:
    WidgetPointChart(const QString &text, QWidget *parent);
    ~WidgetPointChart() override;

    EcgModel *chart() const { return m_chart; }
    void setChart(EcgModel *chart) { m_chart = chart; }
    QMenu *menu() const { return m_menu; }

signals:
    void selectEcgChart(EcgModel *chart);
    void heightChanged(int level);
    void removeChart(const EcgSource &source);
    void setLevel();

private slots:
    void onClicked();
    void onRemoveChart();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    EcgModel *m_chart = nullptr;
    QMenu *m_menu = nullptr;
    QPoint m_pressPos;
};
