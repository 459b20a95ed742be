#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

class QAction;
class QActionGroup;
class QMenu;
class QToolButton;

// A menu of integer values with one exclusive check mark, shown from a tool
// button. Optional extras: entries that only announce themselves (external),
// a separator standing in for one value, and a custom entry that asks for any
// value in [minimum, maximum]. Configure the entries, then createMenu().
class IntegerValueSelector : public QObject
{
    Q_OBJECT

public:
    IntegerValueSelector(const QList<int> &values, const QString &textFormat, int minimum, int maximum,
                         QObject *parent = nullptr);
    ~IntegerValueSelector() override;

    void setCustomEntry(int value, const QString &text, const QString &dialogTitle, const QString &dialogLabel);
    void setExternalEntry(int value, const QString &text);
    void setSeparatorValue(int value);
    // Clicked after a value has been chosen from the menu.
    void setToolButton(QToolButton *button);

    QMenu *createMenu();
    QMenu *menu() const;
    // Null for the separator and for values without an entry.
    QAction *action(int value) const;
    // Lets an external entry that its owner made checkable share the check mark.
    void addActionToGroup(int value);

    void setValue(int value);
    int value() const { return m_value; }
    // What the custom dialog proposes.
    int lastInRangeValue() const { return m_lastInRangeValue; }

signals:
    void valueChanged(int value);
    void externalActionTriggered(int value);

public slots:
    void onMenuActionTriggered(bool checked);

private:
    QWidget *parentWidget() const;
    QString entryText(int value) const;

    QList<int> m_values;
    QString m_textFormat;
    QToolButton *m_toolButton = nullptr;
    QPointer<QMenu> m_menu;
    int m_value = 0;
    int m_lastInRangeValue = 0;
    int m_minimum = 0;
    int m_maximum = 0;
    QString m_dialogTitle;
    QString m_dialogLabel;
    QAction *m_customAction = nullptr;
    QMap<int, QAction *> m_actions;
    QMap<int, QString> m_texts;
    QMap<int, QString> m_externalTexts;
    int m_customValue = 0;
    int m_separatorValue = 0;
    bool m_hasCustom = false;
    bool m_hasSeparator = false;
    QActionGroup *m_actionGroup = nullptr;
};
