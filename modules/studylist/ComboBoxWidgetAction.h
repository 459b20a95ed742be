#pragma once

#include <QIcon>
#include <QMap>
#include <QPointer>
#include <QVariant>
#include <QWidgetAction>

// A list of items shown as a combo box in every container the action is
// added to; a change of state makes the containers build fresh boxes.
class ComboBoxWidgetAction : public QWidgetAction
{
    Q_OBJECT

public:
    explicit ComboBoxWidgetAction(QObject *parent);

    void addItem(const QIcon &icon, const QString &text, const QVariant &userData = QVariant());
    void clear();
    int currentIndex() const { return m_currentKey; }
    QString currentText() const;
    void setCurrentIndex(int key);
    void setFixedHeight(int pixels);
    void setFixedWidth(int pixels);
    void setItemIcon(int key, const QIcon &icon);
    void setContainer(QWidget *container);

signals:
    void currentIndexChanged(int index);

public slots:
    void onCBoxCurrentIndexChanged(int index);

protected:
    QWidget *createWidget(QWidget *parent) override;

private:
    struct Item
    {
        QIcon icon;
        QString text;
        QVariant userData;
    };

    void refreshWidgets();
    void refreshWidgetIn(QWidget *container);

    int m_currentKey = -1;
    QMap<int, Item> m_items;
    QPointer<QWidget> m_container;
    QPointer<QWidget> m_lastParent;
    int m_fixedHeight = -1;
    int m_fixedWidth = -1;
};
