/*
 * Keeps command records, default keys and user-chosen keys in three maps that share the command
 * id, and answers which key a command has now. A full load empties the maps, registers the
 * built-in rows and the provider's colour tables, reads the stored user keys, and only then hands
 * out the colour tables' default keys, since these must give way to keys already taken. Changes to
 * a user key stay in memory until they are saved, whereas removing a command also deletes its
 * stored key at once. The maps have no lock, so a change must not overlap other calls.
 */
#include "HotkeySettings.h"

#include "Logger.h"
#include "SettingsStore.h"

namespace {

// Null until a provider is registered; both colour-table steps of the load test it and do nothing
// without one.
HotkeyCommandProvider s_colorLookupTableCommands = nullptr;

// How a built-in default key is given: as text in the native format, as a single
// key code, or not at all.
enum class KeyKind { None, Text, Code };

// The kind decides which of the two key fields is read: the text only for Text, the code only for
// Code. Rows with another kind can therefore leave the text null.
struct BuiltInCommand
{
    // Serves as the map key and as the name under which a user key is stored, so changing one
    // detaches the keys users have already saved for it.
    const char *id;
    int category;
    int order;
    KeyKind kind;
    const char *text;
    int code;
    const char *description;
    // Rows that leave this out get AnyForm, which clashes with every other command on the same
    // key. Only rows that deliberately share a key, such as "C" for corner_tool and
    // polygon_cut_tool, need to name their forms.
    HotkeyCommand::Forms forms = HotkeyCommand::AnyForm;
};

// The built-in commands in registration order. The texts are the system's own,
// misspellings included, because stored settings and translations refer to them.
const BuiltInCommand kBuiltInCommands[] = {
    {"exit_application", 1, 1, KeyKind::Text, "Ctrl+Q", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Exit the application")},
    {"previous_image", 2, 1, KeyKind::Text, "[", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Switch to previous image")},
    {"next_image", 2, 2, KeyKind::Text, "]", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Switch to next image")},
    {"previous_series", 2, 3, KeyKind::None, nullptr, 0, QT_TRANSLATE_NOOP("HotkeySettings", "Switch to previous series")},
    {"next_series", 2, 4, KeyKind::None, nullptr, 0, QT_TRANSLATE_NOOP("HotkeySettings", "Switch to next series")},
    {"flip_image_horizontal_tool", 2, 5, KeyKind::Text, "H", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Flip image horizonatal")},
    {"flip_image_vertical_tool", 2, 6, KeyKind::Text, "V", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Flip image vertical")},
    {"model_rotation_tool", 2, 7, KeyKind::Text, "I", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Model rotation")},
    {"model_scaling_tool", 2, 8, KeyKind::Text, "Z", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Model scaling")},
    {"model_shift_tool", 2, 9, KeyKind::Text, "M", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Model shift")},
    {"adjust_wl_tool", 2, 10, KeyKind::Text, "W", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Adjust W/L")},
    {"arrow_tool", 2, 11, KeyKind::Text, "A", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Arrow tool")},
    {"text_tool", 2, 12, KeyKind::Text, "T", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Text"), HotkeyCommand::ImageForms},
    {"polygon_tool", 2, 13, KeyKind::Text, "O", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Polygon")},
    {"ellipse_tool", 2, 14, KeyKind::Text, "E", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Ellipce")},
    {"ruler_tool", 2, 15, KeyKind::Text, "R", 0, QT_TRANSLATE_NOOP("HotkeySettings", "2D Ruler"), HotkeyCommand::ImageForms},
    {"corner_tool", 2, 16, KeyKind::Text, "C", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Corner meter"), HotkeyCommand::ImageForms},
    {"cobb_angle_tool", 2, 17, KeyKind::Text, "B", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Cobb angle"), HotkeyCommand::ImageForms},
    {"point_value_tool", 2, 18, KeyKind::Text, "P", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Point value"), HotkeyCommand::ImageForms},
    {"roi_rectangle_tool", 2, 19, KeyKind::Text, "L", 0, QT_TRANSLATE_NOOP("HotkeySettings", "ROI rectangle")},
    {"roi_ellipce_tool", 2, 20, KeyKind::Text, "Q", 0, QT_TRANSLATE_NOOP("HotkeySettings", "ROI ellipse")},
    {"roi_polygon_tool", 2, 21, KeyKind::Text, "G", 0, QT_TRANSLATE_NOOP("HotkeySettings", "ROI polygon")},
    {"remove_overlay", 2, 22, KeyKind::Code, nullptr, Qt::Key_Delete, QT_TRANSLATE_NOOP("HotkeySettings", "Delete markers and measurements")},
    {"calibration_tool", 2, 23, KeyKind::None, nullptr, 0, QT_TRANSLATE_NOOP("HotkeySettings", "Calibration tool")},
    {"sync_by_point_tool", 2, 24, KeyKind::Text, "S", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Sync by point")},
    {"series_reference_lines", 2, 25, KeyKind::None, nullptr, 0, QT_TRANSLATE_NOOP("HotkeySettings", "Show series reference line")},
    {"sync_series_from_diff_studies", 2, 26, KeyKind::None, nullptr, 0, QT_TRANSLATE_NOOP("HotkeySettings", "Sync series (different studies)")},
    {"sync_series_from_same_studies", 2, 27, KeyKind::None, nullptr, 0, QT_TRANSLATE_NOOP("HotkeySettings", "Sync series (same studies)")},
    {"quick_series_list", 2, 28, KeyKind::None, nullptr, 0, QT_TRANSLATE_NOOP("HotkeySettings", "Show quick series list")},
    {"adding_to_print_list", 2, 29, KeyKind::None, nullptr, 0, QT_TRANSLATE_NOOP("HotkeySettings", "Add image to print list")},
    {"dsa_tool", 2, 30, KeyKind::Text, "Y", 0, QT_TRANSLATE_NOOP("HotkeySettings", "DSA")},
    {"undo", 2, 31, KeyKind::Text, "Ctrl+Z", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Undo")},
    {"redo", 2, 32, KeyKind::Text, "Ctrl+Y", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Redo")},
    {"labels", 2, 33, KeyKind::None, nullptr, 0, QT_TRANSLATE_NOOP("HotkeySettings", "Show labels")},
    {"marker_tool", 2, 34, KeyKind::Text, "K", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Marker")},
    {"line_marker_tool", 2, 35, KeyKind::Text, "N", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Line marker")},
    {"polygon_cut_tool", 2, 36, KeyKind::Text, "C", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Polygon cut"), HotkeyCommand::VolumeForms},
    {"inverse_polygon_cut_tool", 2, 37, KeyKind::Text, "", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Inverse polygon cut"), HotkeyCommand::VolumeForms},
    {"cut_object_tool", 2, 38, KeyKind::None, nullptr, 0, QT_TRANSLATE_NOOP("HotkeySettings", "Cut object")},
    {"cut_all_exept_object_tool", 2, 39, KeyKind::None, nullptr, 0, QT_TRANSLATE_NOOP("HotkeySettings", "Cut all exept object")},
    {"remove_bones_tool", 2, 40, KeyKind::Text, "X", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Remove bones")},
    {"remove_table_tool", 2, 41, KeyKind::Text, "T", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Remove table"), HotkeyCommand::VolumeForms},
    {"clipping_box_tool", 2, 42, KeyKind::Text, "B", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Clipping box"), HotkeyCommand::VolumeForms},
    {"ruler_3d_tool", 2, 43, KeyKind::Text, "R", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Ruler 3D"), HotkeyCommand::VolumeForms},
    {"poligonal_ruler_3d_tool", 2, 44, KeyKind::None, nullptr, 0, QT_TRANSLATE_NOOP("HotkeySettings", "Polygonal ruler 3D"), HotkeyCommand::VolumeForms},
    {"select_model_point_tool", 2, 45, KeyKind::Text, "P", 0, QT_TRANSLATE_NOOP("HotkeySettings", "Select model point"), HotkeyCommand::VolumeForms},
    {"activation_mip", 2, 46, KeyKind::None, nullptr, 0, QT_TRANSLATE_NOOP("HotkeySettings", "Activate MIP")},
    {"surface_creation", 2, 47, KeyKind::None, nullptr, 0, QT_TRANSLATE_NOOP("HotkeySettings", "Create surface")},
    {"surface_export", 2, 48, KeyKind::None, nullptr, 0, QT_TRANSLATE_NOOP("HotkeySettings", "Export surface")},
    {"mpr_render", 2, 49, KeyKind::None, nullptr, 0, QT_TRANSLATE_NOOP("HotkeySettings", "MPR render")},
    {"mip_render", 2, 50, KeyKind::None, nullptr, 0, QT_TRANSLATE_NOOP("HotkeySettings", "MIP render")},
    {"minip_render", 2, 51, KeyKind::None, nullptr, 0, QT_TRANSLATE_NOOP("HotkeySettings", "mIP render")},
    {"aip_render", 2, 52, KeyKind::None, nullptr, 0, QT_TRANSLATE_NOOP("HotkeySettings", "AIP render")},
    {"cursor_3d_mode", 2, 53, KeyKind::None, nullptr, 0, QT_TRANSLATE_NOOP("HotkeySettings", "3D cursor mode")},
    {"on_click_cursor_3d_mode", 2, 54, KeyKind::None, nullptr, 0, QT_TRANSLATE_NOOP("HotkeySettings", "On click 3D cursor mode")},
    {"planes_cursor_mode", 2, 55, KeyKind::None, nullptr, 0, QT_TRANSLATE_NOOP("HotkeySettings", "Planes cursor mode")},
    {"curve_mode", 2, 56, KeyKind::None, nullptr, 0, QT_TRANSLATE_NOOP("HotkeySettings", "Curve mode")},
    {"reset_views", 2, 57, KeyKind::None, nullptr, 0, QT_TRANSLATE_NOOP("HotkeySettings", "Reset views")},
    {"fly_through_camera", 2, 58, KeyKind::Code, nullptr, Qt::Key_Space, QT_TRANSLATE_NOOP("HotkeySettings", "Fly-through camera")},
    {"wl_recommended", 5, 1, KeyKind::Text, "1", 0, QT_TRANSLATE_NOOP("HotkeySettings", "WL recommended")},
    {"wl_bones", 5, 2, KeyKind::Text, "2", 0, QT_TRANSLATE_NOOP("HotkeySettings", "WL bones")},
    {"wl_lungs", 5, 3, KeyKind::Text, "3", 0, QT_TRANSLATE_NOOP("HotkeySettings", "WL lungs")},
    {"wl_brain", 5, 4, KeyKind::Text, "4", 0, QT_TRANSLATE_NOOP("HotkeySettings", "WL brain")},
    {"wl_chest", 5, 5, KeyKind::Text, "5", 0, QT_TRANSLATE_NOOP("HotkeySettings", "WL chest")},
    {"wl_headneck", 5, 6, KeyKind::Text, "6", 0, QT_TRANSLATE_NOOP("HotkeySettings", "WL headneck")},
};

// Built-in texts, provider texts and stored keys all pass through here, so they are read in one
// format. Empty text gives an empty sequence, meaning no key.
QKeySequence parseNative(const QString &text)
{
    return QKeySequence::fromString(text, QKeySequence::NativeText);
}

// A stored key comes back from the INI file as text. A multi-chord sequence
// written by hand without quotes reads as a list ("Ctrl+A", "Ctrl+B"), which a
// plain text conversion would turn into nothing.
QString storedKeyText(const QVariant &value)
{
    // The separator is the one QKeySequence expects between chords: the list ("Ctrl+A", "Ctrl+B")
    // becomes "Ctrl+A, Ctrl+B", which parses as one sequence of two chords.
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

} // namespace

// The names are translated here, once, so they keep the language active at construction. A
// translator has to be installed before the first call of instance() to affect them.
HotkeySettings::HotkeySettings()
{
    m_categoryNames.insert(General, tr("General"));
    m_categoryNames.insert(Tools, tr("Tools"));
    m_categoryNames.insert(WindowLevelPresets, tr("W/L presets"));
    m_categoryNames.insert(ColorLookupTables, tr("Color lookup tables"));
}

// Built on the first call and empty of commands until loadHotkeys or addCommand fills it.
HotkeySettings *HotkeySettings::instance()
{
    static HotkeySettings settings;
    return &settings;
}

// Saving, loading and removing all build their paths from this group, so they must keep using the
// same one.
QString HotkeySettings::customKeysGroup()
{
    return QStringLiteral("General/Custom_hotkeys");
}

// The user's key wins over the default. An id found in neither map gives an empty sequence.
QKeySequence HotkeySettings::keySequence(const QString &id) const
{
    // Looked up with find rather than tested for an empty value, because an empty custom key is a
    // real choice: if the user removed Ctrl+Q from exit_application, the answer must be empty and
    // not fall back to Ctrl+Q.
    const auto custom = m_customKeys.constFind(id);
    if (custom != m_customKeys.constEnd())
        return custom.value();
    return m_defaultKeys.value(id);
}

QKeySequence HotkeySettings::defaultKeySequence(const QString &id) const
{
    return m_defaultKeys.value(id);
}

// An unknown id gives a default-made record, recognisable by its order of -1.
HotkeyCommand HotkeySettings::commandInfo(const QString &id) const
{
    return m_commands.value(id);
}

// QMap returns its keys sorted, so the categories come in the order of their enum values: 1, 2, 5,
// 6.
QList<HotkeySettings::Category> HotkeySettings::categories() const
{
    return m_categoryNames.keys();
}

QString HotkeySettings::categoryName(Category category) const
{
    return m_categoryNames.value(category);
}

// Gets the display order by using each command's order as the key of a second map, whose values
// then come out ascending. Orders therefore have to be unique within a category.
QStringList HotkeySettings::commandIds(Category category) const
{
    // Keyed by order: of two commands with one order the later id replaces the earlier.
    QMap<int, QString> byOrder;
    for (auto it = m_commands.constBegin(); it != m_commands.constEnd(); ++it) {
        if (it.value().category == category)
            byOrder.insert(it.value().order, it.key());
    }
    return byOrder.values();
}

int HotkeySettings::maxCommandOrder(int) const
{
    // Starting at 0 lets an empty table answer 0, so the first order after it is 1. With just the
    // built-in commands the result is 58, from fly_through_camera, and the next command would take
    // 59.
    int highest = 0;
    for (const HotkeyCommand &command : m_commands)
        highest = qMax(highest, command.order);
    return highest;
}

// An id that is already present has its record and default key replaced. A custom key under that
// id is left alone and keeps overriding the new default.
void HotkeySettings::addCommand(const QString &id, const HotkeyCommand &command, const QKeySequence &defaultKey)
{
    m_commands.insert(id, command);
    m_defaultKeys.insert(id, defaultKey);
}

void HotkeySettings::removeCommand(const QString &id)
{
    m_commands.remove(id);
    m_defaultKeys.remove(id);
    m_customKeys.remove(id);
    // The stored entry goes right away, without waiting for saveCustomKeys; otherwise the next
    // load would bring back a key for a command that no longer exists.
    SettingsStore::instance()->remove(
        QStringLiteral("%1/%2").arg(customKeysGroup(), SettingsStore::encodeKey(id)));
}

// Removes and returns only the record; the default and custom keys stay. Until the command is
// added again, keySequence still answers for the id, but commandIds and isKeySequenceUsed pass it
// over. Adding it back overwrites the default key, so pass the old one to keep it.
HotkeyCommand HotkeySettings::takeCommand(const QString &id)
{
    return m_commands.take(id);
}

void HotkeySettings::setCustomKeySequence(const QString &id, const QKeySequence &key)
{
    // Choosing the default again drops the entry instead of storing a copy, so the command follows
    // its default from then on. An empty key for a command that has no default is dropped in the
    // same way. Only the map changes; saveCustomKeys makes it last.
    if (key == m_defaultKeys.value(id))
        m_customKeys.remove(id);
    else
        m_customKeys.insert(id, key);
}

void HotkeySettings::saveCustomKeys()
{
    SettingsStore *settings = SettingsStore::instance();
    // The whole group is cleared first, because commands put back to their default have no entry
    // in the map and their old stored keys would otherwise survive.
    settings->remove(customKeysGroup());
    for (auto it = m_customKeys.constBegin(); it != m_customKeys.constEnd(); ++it) {
        settings->setValue(QStringLiteral("%1/%2").arg(customKeysGroup(), SettingsStore::encodeKey(it.key())),
                           QVariant::fromValue(it.value()));
    }
}

// Adds to the custom keys already in the map and replaces those with the same id; loadHotkeys
// empties the map beforehand. Ids without a registered command are kept too, so a later save
// writes them back.
void HotkeySettings::loadCustomKeys()
{
    SettingsStore *settings = SettingsStore::instance();
    settings->beginGroup(customKeysGroup());
    const QStringList keys = settings->childKeys();
    settings->endGroup();

    for (const QString &key : keys) {
        // The child keys are still in encoded form, so they go into the path as they are and are
        // decoded only to become the command id.
        const QVariant stored = settings->value(QStringLiteral("%1/%2").arg(customKeysGroup(), key));
        m_customKeys.insert(SettingsStore::decodeKey(key), parseNative(storedKeyText(stored)));
    }
}

// Compares the keys in effect, so a default the user has replaced counts as free. Forms are not
// considered. An empty key matches a command that has none, so ask only about real keys.
bool HotkeySettings::isKeySequenceUsed(const QKeySequence &key) const
{
    for (auto it = m_commands.constBegin(); it != m_commands.constEnd(); ++it) {
        if (keySequence(it.key()) == key)
            return true;
    }
    return false;
}

void HotkeySettings::loadHotkeys()
{
    // Custom keys not yet saved and commands added from elsewhere are lost here, so save before
    // reloading.
    m_defaultKeys.clear();
    m_customKeys.clear();
    m_commands.clear();

    registerBuiltInCommands();
    registerRenderConfigCommands();
    // Must come before the colour tables get their defaults. If the user gave F5 to undo and a
    // table also asks for F5, the conflict test has to see the user's choice already, and the
    // table then stays without a key.
    loadCustomKeys();
    applyRenderConfigDefaultKeys();
}

void HotkeySettings::registerBuiltInCommands()
{
    for (const BuiltInCommand &entry : kBuiltInCommands) {
        // Stays empty for KeyKind::None, which registers the command without a key.
        QKeySequence key;
        if (entry.kind == KeyKind::Text)
            key = parseNative(QString::fromLatin1(entry.text));
        else if (entry.kind == KeyKind::Code)
            key = QKeySequence(entry.code);
        // Descriptions are translated at each load. The lookup works because the table marks its
        // texts with the context "HotkeySettings", the same one this class's tr uses.
        addCommand(QString::fromLatin1(entry.id),
                   HotkeyCommand(tr(entry.description), entry.category, entry.order, entry.forms), key);
    }
}

// Only stores the function. It is called later, twice in each load, so register it before
// loadHotkeys and have both calls return the same commands.
void HotkeySettings::setColorLookupTableCommands(HotkeyCommandProvider provider)
{
    s_colorLookupTableCommands = provider;
}

void HotkeySettings::registerRenderConfigCommands()
{
    if (!s_colorLookupTableCommands)
        return;
    // Orders follow the provider's list and start at 1. The keys stay empty for now, since
    // conflicts can be judged only after the user's keys are loaded.
    int order = 0;
    for (const HotkeyProvidedCommand &command : s_colorLookupTableCommands())
        addCommand(command.id, HotkeyCommand(command.id, ColorLookupTables, ++order), QKeySequence());
}

// Gives each colour table its default key unless a command already holds it. Of two tables asking
// for the same free key, the first in the list gets it and the second is reported and left
// without. Ignoring forms in that test is right here, as these commands are registered for AnyForm
// and could clash with any other.
void HotkeySettings::applyRenderConfigDefaultKeys()
{
    if (!s_colorLookupTableCommands)
        return;
    for (const HotkeyProvidedCommand &command : s_colorLookupTableCommands()) {
        const QString &text = command.defaultKeyText;
        // Skipped before the conflict test, where an empty key would match any command without a
        // key and log a pointless warning.
        if (text.isEmpty())
            continue;
        const QKeySequence key = parseNative(text);
        if (isKeySequenceUsed(key)) {
            Logger::warn() << tr("Key sequence \"%1\" for clut \"%2\" has potential conflicts").arg(text, command.id);
            continue;
        }
        // Replaces the empty default set at registration; a custom key for the table still takes
        // precedence.
        m_defaultKeys.insert(command.id, key);
    }
}
