#pragma once

#include "SettingsPage.h"

#include <QKeySequence>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class ShortcutButton;

// Every keyboard command under its category, with its key: filter, type or
// record a key, reset one or all. Menus and tools read their keys when they
// are built, so saving rebuilds the frames.
class HotkeysSettingPage : public SettingsPage
{
    Q_OBJECT

public:
    explicit HotkeysSettingPage(QWidget *dialog);

    bool save() override;
    void load() override;
    bool isModified() override;

    QTreeWidget *tree() const { return m_tree; }
    QLineEdit *filterField() const { return m_filter; }
    QLineEdit *keyField() const { return m_keyField; }
    ShortcutButton *recordButton() const { return m_recordButton; }
    QPushButton *resetButton() const { return m_resetButton; }
    QPushButton *resetAllButton() const { return m_resetAllButton; }
    QLabel *warningLabel() const { return m_warning; }

    static bool isValidKeySequence(const QKeySequence &sequence);

private slots:
    void onFilterChanged(const QString &filterString);
    void onKeySequenceEdited(const QString &keySequence);
    void onCurrentActionChanged(QTreeWidgetItem *current, QTreeWidgetItem *previous);
    void setKeySequence(const QKeySequence &sequence);
    void setResetKeySequence();
    void setResetAllKeySequence();
    void showConflicts();

private:
    void fillTree();
    bool markConflicts(QTreeWidgetItem *item);
    void setEditControlsEnabled(bool enabled);
    void setItemModified(QTreeWidgetItem *item, bool changed);
    // Every command item of the tree.
    QList<QTreeWidgetItem *> commandItems() const;

    QLineEdit *m_filter = nullptr;
    QTreeWidget *m_tree = nullptr;
    QLineEdit *m_keyField = nullptr;
    ShortcutButton *m_recordButton = nullptr;
    QPushButton *m_resetButton = nullptr;
    QPushButton *m_resetAllButton = nullptr;
    QLabel *m_warning = nullptr;
};
