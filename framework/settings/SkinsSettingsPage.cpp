/*
 * Offers the skins as radio buttons beside a preview, and stores and applies a choice as soon as
 * it is clicked. The button id links everything: it is the position in the list of labels, in
 * m_buttons and in kSkinNames.
 */
#include "SkinsSettingsPage.h"

#include "Logger.h"
#include "ModuleDirectory.h"
#include "SettingsStore.h"
#include "SkinPreviewWidget.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QRadioButton>

namespace {
const QString kSkinKey = QStringLiteral("Skins/Skin_name");
// The order must match the labels in the constructor: id 0 is shown as "System" and stored as
// "classic", id 1 is "Gray" and "gray".
const QStringList kSkinNames = {QStringLiteral("classic"), QStringLiteral("gray"), QStringLiteral("black")};
} // namespace

SkinsSettingsPage::SkinsSettingsPage(QWidget *dialog)
    : SettingsPage(dialog)
{
    auto *layout = new QHBoxLayout(this);
    m_preview = new SkinPreviewWidget;
    m_group = new QButtonGroup(this);
    auto *grid = new QGridLayout;
    int id = 0;
    for (const QString &text : {tr("System"), tr("Gray"), tr("Black")}) {
        auto *button = new QRadioButton(text, this);
        button->setFixedSize(100, 20);
        // clicked() comes from the user only, unlike toggled(), so the setChecked() in load()
        // neither stores nor reloads a skin.
        connect(button, &QRadioButton::clicked, this, &SkinsSettingsPage::onSkinChanged);
        grid->addWidget(button, id, 0);
        m_group->addButton(button, id);
        m_buttons.append(button);
        ++id;
    }
    layout->addLayout(grid);
    layout->addWidget(m_preview);
    // Comes last because load() needs the filled m_buttons.
    load();
}

void SkinsSettingsPage::load()
{
    const QString name = SettingsStore::instance()->value(kSkinKey).toString();
    int id = kSkinNames.indexOf(name);
    // A stored name outside the list is logged and shown as the first skin; the store itself is
    // left unchanged.
    if (id < 0) {
        Logger::error() << QStringLiteral("no skin %1 found").arg(name);
        id = 0;
    }
    m_buttons.at(id)->setChecked(true);
}

void SkinsSettingsPage::onSkinChanged()
{
    const int id = m_group->checkedId();
    const QString name = id >= 0 && id < kSkinNames.size() ? kSkinNames.at(id) : kSkinNames.first();
    const ModuleDirectory *directory = ModuleDirectory::instance();
    // Only the application can restyle itself; without it nothing is stored.
    if (!directory)
        return;
    // Stored before the reload, since reloadSkin() is not given the name.
    SettingsStore::instance()->setValue(kSkinKey, name);
    directory->reloadSkin();
}
