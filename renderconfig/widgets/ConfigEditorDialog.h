#pragma once

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QListWidget;
class RenderConfig;
class RenderConfigGroup;
class QLineEdit;
class QPushButton;

// The properties of one render configuration: MIP, type and tags. Read-only
// unless the configuration is the user's own; it only collects the values.
class ConfigEditorDialog : public QDialog
{
    Q_OBJECT

public:
    ConfigEditorDialog(const RenderConfig &config, bool editable, QWidget *parent = nullptr);
    ~ConfigEditorDialog() override;

    bool isMip() const;
    int type() const;
    QStringList tags() const;

private slots:
    void addTag();
    void removeCurrentTag();

private:
    QCheckBox *m_mipCheckBox = nullptr;
    QComboBox *m_typeComboBox = nullptr;
    QListWidget *m_tagList = nullptr;
    bool m_editable = false;
};

// A configuration group's name and the tags a configuration needs to belong
// to it. OK stays disabled while the name is empty.
class ConfigGroupEditorDialog : public QDialog
{
    Q_OBJECT

public:
    ConfigGroupEditorDialog(const RenderConfigGroup &group, bool editable, QWidget *parent = nullptr);
    // A new group: empty and editable.
    explicit ConfigGroupEditorDialog(QWidget *parent = nullptr);
    ~ConfigGroupEditorDialog() override;

    QString name() const;
    QStringList requiredTags() const;

private slots:
    void updateOkBtnState();
    void addTag();
    void removeCurrentTag();

private:
    void buildWidgets();

    QLineEdit *m_nameEdit = nullptr;
    QListWidget *m_tagList = nullptr;
    QPushButton *m_okButton = nullptr;
    bool m_editable = true;
};
