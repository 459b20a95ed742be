// The chart editing of the editor form: the "Chart:" panel, the chart view's
// ramp charts built from the current configuration, and the "Color
// settings:" panel with the checked point's values and the shininess.

#include "RenderConfigForm.h"

#include "ChartView.h"
#include "RampChart.h"
#include "RenderConfigManager.h"
#include "RenderConfigSelectPanel.h"
#include "ResourceIcons.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QTreeWidgetItem>

#include <algorithm>

namespace {

// The number of decimals given to each FixedDecimal made here, whether it comes from a field, a
// slider or the chart view.
constexpr int Precision = 3;
// All sliders share this range; the scale below decides the meaning. The end position 1000 is 1000
// / 1000 = 1.0 for a lighting coefficient and 1000 / 10 = 100.0 for the shininess.
constexpr int SliderMaximum = 1000;
// Lighting coefficients run 0..1 on a slider of 0..1000, the shininess 0..100.
constexpr int LightingSliderScale = 1000;
constexpr int ShininessSliderScale = 10;
const QSize ColorIconSize(22, 16);

// Positions dragged in the view and numbers typed in the fields both pass through here, so stored
// values have the same precision whatever their source.
FixedDecimal decimal(double value)
{
    return FixedDecimal(value, Precision);
}

// A slider position divided by its scale, without the double's rounding
// error: 323 / 10 is stored as 32.3, where cutting 32.29999... would give 32.299.
FixedDecimal sliderDecimal(int value, int scale)
{
    FixedDecimal result(0, Precision);
    // QString::number() writes a decimal point whatever the user's locale is: 323 with scale 10
    // becomes "32.300".
    result.setValue(QString::number(double(value) / scale, 'f', Precision));
    return result;
}

// The stored colour of a point as the chart draws it: each channel cut to an
// int, kept within a byte (a presets file may hold anything).
QColor pointColor(const ChartPoint &point)
{
    // Anything not above zero, NaN included, gives 0; 254.9 is cut to 254 and 300 is held at 255.
    auto channel = [](const FixedDecimal &value) {
        const double v = value.toDouble();
        return v > 0.0 ? std::min(255, int(v)) : 0;
    };
    return QColor(channel(point.r), channel(point.g), channel(point.b), 255);
}

// The validator accepts text by its own locale, so the same locale has to read and write the
// field. Otherwise a decimal comma that the validator lets through could be misread or shown as a
// point.
QLocale fieldLocale(const QLineEdit *field)
{
    return field->validator() ? field->validator()->locale() : QLocale();
}

double fieldNumber(const QLineEdit *field)
{
    // Text that is no number reads as 0. The exit slots seldom meet such text, as QLineEdit emits
    // editingFinished() only once its validator accepts the input.
    return fieldLocale(field).toDouble(field->text());
}

void showNumber(QLineEdit *field, double value, char format, int precision)
{
    // setText() does not emit editingFinished(), so showing a number never triggers the slot that
    // stores it.
    field->setText(fieldLocale(field).toString(value, format, precision));
}

// Takes over the validator, which must be on the heap and owned by nobody else.
QLineEdit *numberField(const char *name, QDoubleValidator *validator, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    // QLineEdit::setValidator() does not take ownership, so the field is made the parent to delete
    // the validator with it.
    validator->setParent(field);
    field->setValidator(validator);
    return field;
}

QSlider *coefficientSlider(const char *name, QWidget *parent)
{
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(QString::fromLatin1(name));
    slider->setRange(0, SliderMaximum);
    return slider;
}

} // namespace

QIcon RenderConfigForm::colorIcon(const QSize &size, const QColor &color)
{
    QPixmap pixmap(size);
    pixmap.fill(color);
    QIcon icon;
    icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    // Without a pixmap for the disabled mode the style would derive a greyed one, and the colour
    // of a built-in configuration's point, whose settings box is disabled, would look wrong.
    icon.addPixmap(pixmap, QIcon::Disabled, QIcon::Off);
    return icon;
}

int RenderConfigForm::currentConfigId() const
{
    return m_currentItem ? m_currentItem->data(0, ConfigIdRole).toInt() : -1;
}

// ---- the "Chart:" panel ----------------------------------------------------

QWidget *RenderConfigForm::createChartPanel(QWidget *parent)
{
    m_chartGroupBox = new QGroupBox(tr("Chart:"), parent);
    m_chartGroupBox->setObjectName(QStringLiteral("Chart"));
    auto *layout = new QHBoxLayout(m_chartGroupBox);
    m_chartComboBox = new QComboBox(m_chartGroupBox);
    // Enter in the name editor replaces the current item's text.
    m_chartComboBox->setInsertPolicy(QComboBox::InsertAtCurrent);

    // The three buttons differ in icon, tool tip and slot only; clicked() passes a flag that these
    // slots do not take, which Qt drops.
    auto makeButton = [this](const char *icon, const QString &toolTip, void (RenderConfigForm::*slot)()) {
        auto *button = new QToolButton(m_chartGroupBox);
        button->setIcon(ResourceIcons::icon(QString::fromLatin1(icon)));
        button->setIconSize(QSize(24, 24));
        button->setToolTip(toolTip);
        connect(button, &QToolButton::clicked, this, slot);
        return button;
    };
    QToolButton *addButton = makeButton(":/VolumeViewerModule/images/config-add-24", tr("Add chart"),
                                        &RenderConfigForm::onAddChart);
    addButton->setObjectName(QStringLiteral("AddChartButton"));
    m_removeChartButton = makeButton(":/VolumeViewerModule/images/config-remove-24", tr("Remove chart"),
                                     &RenderConfigForm::onRemoveChart);
    m_removeChartButton->setObjectName(QStringLiteral("RemoveChartButton"));
    m_editChartNameButton = makeButton(":/BaseImageViewerModule/images/edit-24", tr("Edit chart name"),
                                       &RenderConfigForm::onEditChartName);
    m_editChartNameButton->setObjectName(QStringLiteral("EditChartNameButton"));

    // Connected after the buttons exist, because onChartIndexChanged() uses two of them without a
    // null test.
    connect(m_chartComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &RenderConfigForm::onChartIndexChanged);
    layout->addWidget(m_chartComboBox, 2);
    layout->addWidget(addButton, 0);
    layout->addWidget(m_removeChartButton, 0);
    layout->addWidget(m_editChartNameButton, 0);
    return m_chartGroupBox;
}

// Refills the combo for one configuration and leaves "Auto detection" current. Clearing it and
// adding the first item both change the current index, so onChartIndexChanged() runs meanwhile and
// the view loses its chosen active chart.
void RenderConfigForm::fillChartCombo(int id)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!m_chartComboBox || !manager)
        return;
    m_chartComboBox->clear();
    // The item's data, not its text, is the chart name that the other methods read. This entry has
    // no name, which they take as no particular chart.
    m_chartComboBox->addItem(tr("Auto detection"), QString());
    for (const QString &name : manager->chartNames(id))
        m_chartComboBox->addItem(name, name);
}

void RenderConfigForm::onChartIndexChanged(int index)
{
    if (!m_chartComboBox)
        return;
    // An index of -1, sent when the combo is emptied, is treated like "Auto detection": nothing to
    // remove or rename, and no chart is forced active.
    const QString name = index >= 0 ? m_chartComboBox->itemData(index).toString() : QString();
    m_removeChartButton->setEnabled(!name.isEmpty());
    m_editChartNameButton->setEnabled(!name.isEmpty());
    if (m_chartView)
        m_chartView->setActiveChart(name);
}

// Adds a small white triangle in the middle of what the user currently sees, under the first free
// name: with "Chart 1" and "Chart 3" present the new one is "Chart 2".
void RenderConfigForm::onAddChart()
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    const int id = currentConfigId();
    if (!manager || !m_chartView || id < 0)
        return;
    const QStringList names = manager->chartNames(id);
    QString name;
    for (int n = 1;; ++n) {
        name = QStringLiteral("Chart %1").arg(n);
        if (!names.contains(name))
            break;
    }
    const double center = m_chartView->visibleCenter();
    // The triangle spans a twentieth of the visible range. With a centre of 100 and a span of 400
    // the step is 10, so the points lie at 90, 100 and 110 with opacities 0, 1 and 0.
    const double step = m_chartView->visibleSpan() / 40.0;
    RenderConfigChart chart;
    chart.name = name;
    const double densities[] = {center - step, center, center + step};
    const int opacities[] = {0, 1, 0};
    for (int i = 0; i < 3; ++i) {
        ChartPoint point;
        point.density = decimal(densities[i]);
        point.opacity = FixedDecimal(opacities[i], Precision);
        point.r = point.g = point.b = FixedDecimal(255, Precision);
        // Full ambient with no diffuse or specular part, the same for the three points.
        point.ambient = FixedDecimal(1, Precision);
        point.diffuse = point.specular = FixedDecimal(0, Precision);
        chart.points.append(point);
    }
    // The chart view and the combo are not touched here; onChartAdded() refreshes them when the
    // manager reports the new chart.
    manager->addChart(id, chart);
}

void RenderConfigForm::onRemoveChart()
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    const int id = currentConfigId();
    if (!manager || !m_chartComboBox || id < 0)
        return;
    // The name comes from the item's data, which is empty for "Auto detection"; that entry cannot
    // be removed.
    const QString name = m_chartComboBox->currentData().toString();
    if (!name.isEmpty())
        manager->removeChart(id, name);
}

// Turns the combo into a name editor for the current chart. It ends in
// onChartNameEditingFinished(), on Enter or when the editor loses focus, which makes the combo a
// plain list again.
void RenderConfigForm::onEditChartName()
{
    if (!m_chartComboBox || currentConfigId() < 0 || m_chartComboBox->currentData().toString().isEmpty())
        return;
    m_chartComboBox->setEditable(true);
    auto *editor = new QLineEdit;
    m_chartComboBox->setLineEdit(editor);
    // An editable combo completes from its own items, which would turn a newly typed name into an
    // existing chart's name. The completer can be removed only once the line edit is set.
    m_chartComboBox->setCompleter(nullptr);
    m_chartComboBox->setFocus(Qt::OtherFocusReason);
    editor->selectAll();
    connect(editor, &QLineEdit::editingFinished, this, &RenderConfigForm::onChartNameEditingFinished);
}

void RenderConfigForm::onChartNameEditingFinished()
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    const int id = currentConfigId();
    if (!manager || !m_chartComboBox || id < 0 || !m_chartComboBox->lineEdit())
        return;
    QLineEdit *editor = m_chartComboBox->lineEdit();
    // Copied now, since making the combo non-editable discards the editor.
    const QString text = editor->text();
    // Hiding the editor takes its focus away, which would finish it again.
    disconnect(editor, &QLineEdit::editingFinished, this, &RenderConfigForm::onChartNameEditingFinished);
    m_chartComboBox->setEditable(false);
    // The item's data still holds the old name, even if Enter has already replaced the item's
    // text. A successful rename makes onChartNameChanged() update that data, which is then read
    // back below as the text to show.
    const int index = m_chartComboBox->currentIndex();
    manager->renameChart(id, m_chartComboBox->itemData(index).toString(), text);
    // The item shows the chart's name: the typed one after a rename, the old
    // one when the manager refused it (empty or taken) or the editor lost
    // the focus before Enter replaced the text.
    if (index >= 0)
        m_chartComboBox->setItemText(index, m_chartComboBox->itemData(index).toString());
}

// Moves the combo's item data and the view's ramp chart to the new name, so that later lookups by
// name find the chart. The visible text is left to the editing slot.
void RenderConfigForm::onChartNameChanged(const QString &previousName, const QString &currentName)
{
    if (m_chartComboBox) {
        for (int i = 0; i < m_chartComboBox->count(); ++i) {
            if (m_chartComboBox->itemData(i).toString() == previousName) {
                m_chartComboBox->setItemData(i, currentName);
                break;
            }
        }
    }
    if (m_chartView)
        m_chartView->renameRampChart(previousName, currentName);
}

void RenderConfigForm::onChartAdded(int id)
{
    // The ramps are rebuilt before the combo is refilled, because refilling it calls
    // setActiveChart() on the view.
    updateChart();
    // With another configuration selected, its combo and viewers are not concerned by this change.
    if (m_currentItem && currentConfigId() != id)
        return;
    fillChartCombo(id);
    notifyConfigUpdated(id);
}

void RenderConfigForm::onChartRemoved(int id)
{
    // Removal needs the same work, since both the ramps and the combo are rebuilt in full from the
    // stored configuration.
    onChartAdded(id);
}

// ---- the chart view ----------------------------------------------------------

void RenderConfigForm::updateChart()
{
    // Rebuilds the view from the stored configuration rather than patching it, so it can be called
    // after any change. Group rows and an empty selection leave the view empty and read-only.
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!m_chartView || !manager)
        return;
    // Empties the point fields before the ramps they describe are cleared; the index -1 means no
    // point, and the name is then not used.
    onRampChartPointChecked(QString(), -1);
    m_chartView->clearRampCharts();
    const int id = currentConfigId();
    if (m_currentItem && id >= 0) {
        const RenderConfig &config = manager->renderConfig(id);
        for (const QString &name : config.chartNames()) {
            RampChart *ramp = m_chartView->addRampChart(name);
            if (!ramp)
                continue;
            ramp->setActive(config.isChartEnabled(name));
            const QVector<ChartPoint> points = config.chartPointsCopy(name);
            QVector<QPointF> positions;
            positions.reserve(points.size());
            for (const ChartPoint &point : points)
                positions.append(QPointF(point.density.toDouble(), point.opacity.toDouble()));
            // setPoints() gives each point a default style, so the colours have to be set after
            // it.
            ramp->setPoints(positions);
            for (int j = 0; j < points.size(); ++j)
                ramp->pointStyle(j).color = pointColor(points[j]);

            m_chartView->setReadOnly(config.origin() == RenderConfig::BuiltInOrigin);
            // Window-type charts are placed relative to the viewer's window, other types on the
            // absolute scale. Each kind keeps its own centre and width: the initial values 50 and
            // 100 cover 0 to 100, while 2048 and 4096 cover 0 to 4096.
            if (config.type() == RenderConfig::WindowType) {
                m_chartView->setDataRange(m_windowFrameCenter, m_windowFrameWidth);
                if (m_selectPanel) {
                    const WindowLevel window = m_selectPanel->effectiveWindowLevel();
                    m_chartView->setScaledValueWindow(window.center(), int(window.width()));
                }
            } else {
                m_chartView->setDataRange(m_absoluteFrameCenter, m_absoluteFrameWidth);
                m_chartView->resetScaledValueRange();
            }
        }
    } else {
        m_chartView->setReadOnly(true);
    }
    // Done after the rebuild, so that no interaction state refers to the ramps that were just
    // replaced.
    m_chartView->resetInteraction();
    m_chartView->update();
}

// Remembers where the user has scrolled or zoomed, as updateChart() passes the centre back to the
// view on its next rebuild. Window-type and other configurations keep separate centres, so
// switching between them does not mix the two scales.
void RenderConfigForm::onChartViewFrameChanged(double framePos, double zoomedFrameSize)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!m_currentItem || !manager)
        return;
    // The view reports the frame's start and size: a start of 100 and a size of 50 give the centre
    // 125.
    const double center = framePos + zoomedFrameSize * 0.5;
    if (manager->renderConfig(currentConfigId()).type() == RenderConfig::WindowType)
        m_windowFrameCenter = center;
    else
        m_absoluteFrameCenter = center;
}

// The way in for edits of the checked point. The result points into the manager's stored
// configuration, so writing through it is the edit itself; the caller must then call
// notifyConfigUpdated(). It must not be kept while an event loop runs or the charts change. On
// null, the index is left untouched.
QVector<ChartPoint> *RenderConfigForm::checkedChartPoints(int *index)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!m_currentItem || !m_chartView || !manager)
        return nullptr;
    const RampChartPointRef checked = m_chartView->checkedPoint();
    if (!checked.isValid())
        return nullptr;
    RenderConfig &config = manager->renderConfig(currentConfigId());
    // Checked first because the view's name may belong to a chart that the configuration no longer
    // holds.
    if (!config.hasChart(checked.name))
        return nullptr;
    QVector<ChartPoint> &points = config.chartPoints(checked.name);
    // The configuration may have changed under the view.
    if (checked.index >= points.size())
        return nullptr;
    *index = checked.index;
    return &points;
}

// Shows the checked point's values, or clears the fields for the index -1. Besides the view's
// signal, updateChart() and onRampChartPointDeleted() call it with -1 to drop a point that is
// gone.
void RenderConfigForm::onRampChartPointChecked(const QString &chartName, int pointIndex)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!m_colorSettingsBox || !manager)
        return;
    // Setting a slider emits valueChanged(), whose slot would write the slider's coarser value
    // back into the stored point. There is no return between here and the reconnection below, so
    // the fields cannot stay disconnected.
    connectPointFields(false);
    bool shown = false;
    if (pointIndex != -1 && m_currentItem) {
        const RenderConfig &config = manager->renderConfig(currentConfigId());
        const QVector<ChartPoint> points = config.chartPointsCopy(chartName);
        // An index the chart does not hold (it changed under the view)
        // clears the fields as no point does.
        if (pointIndex >= 0 && pointIndex < points.size()) {
            // A built-in configuration's values are shown but cannot be edited.
            m_colorSettingsBox->setEnabled(config.origin() != RenderConfig::BuiltInOrigin);
            showPointValues(points[pointIndex]);
            shown = true;
        }
    }
    if (!shown) {
        clearPointValues();
        // Shininess belongs to the whole configuration, not to a point, so it is shown again
        // instead of being cleared.
        showShininess();
    }
    connectPointFields(true);
}

// The caller must have the point fields disconnected. Format 'g' drops trailing zeros, so 0.250 is
// shown as 0.25.
void RenderConfigForm::showPointValues(const ChartPoint &point)
{
    showNumber(m_densityEdit, point.density.toDouble(), 'g', 6);
    showNumber(m_opacityEdit, point.opacity.toDouble(), 'g', 6);
    showNumber(m_ambientEdit, point.ambient.toDouble(), 'g', 6);
    showNumber(m_diffuseEdit, point.diffuse.toDouble(), 'g', 6);
    showNumber(m_specularEdit, point.specular.toDouble(), 'g', 6);
    // 0.25 puts the slider at 250. QSlider holds the position within its range, so a stored 1.5
    // shows as 1000 while the stored value stays 1.5, because the slot is disconnected.
    m_ambientSlider->setValue(int(point.ambient.toDouble() * LightingSliderScale));
    m_diffuseSlider->setValue(int(point.diffuse.toDouble() * LightingSliderScale));
    m_specularSlider->setValue(int(point.specular.toDouble() * LightingSliderScale));
    m_colorButton->setIcon(colorIcon(ColorIconSize, pointColor(point)));
}

// Needs the point fields disconnected as well: setting the sliders to 0 would otherwise store
// zeros in a point that is still checked.
void RenderConfigForm::clearPointValues()
{
    m_colorSettingsBox->setEnabled(false);
    m_densityEdit->clear();
    m_opacityEdit->clear();
    for (QLineEdit *field : {m_ambientEdit, m_diffuseEdit, m_specularEdit})
        showNumber(field, 0.0, 'f', 2);
    for (QSlider *slider : {m_ambientSlider, m_diffuseSlider, m_specularSlider})
        slider->setValue(0);
    // The pixmap is transparent because no colour applies; black would look like a real one.
    m_colorButton->setIcon(colorIcon(ColorIconSize, Qt::transparent));
}

// Filled with the connections off, as the point fields are: showing a
// configuration must not write its shininess back cut to one decimal.
void RenderConfigForm::showShininess()
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    connectShininessFields(false);
    if (m_currentItem && manager) {
        const double shininess = manager->renderConfig(currentConfigId()).shininess().toDouble();
        // The slider has steps of 0.1 and the field repeats the slider's value: a stored 32.37
        // gives position 323 and the text for 32.30. The stored value is not changed.
        m_shininessSlider->setValue(int(shininess * ShininessSliderScale));
        showNumber(m_shininessEdit, double(m_shininessSlider->value()) / ShininessSliderScale, 'f', 2);
    } else {
        showNumber(m_shininessEdit, 0.0, 'f', 2);
        m_shininessSlider->setValue(0);
    }
    connectShininessFields(true);
}

// Switches the edit slots of the point's fields and sliders on or off together. It does not count
// calls: a single call with true reconnects everything, whatever number of calls with false came
// before. The colour button is left out, as setting its icon emits no signal that edits the point.
void RenderConfigForm::connectPointFields(bool connected)
{
    struct FieldSlot
    {
        QLineEdit *field;
        void (RenderConfigForm::*slot)();
    };
    struct SliderSlot
    {
        QSlider *slider;
        void (RenderConfigForm::*slot)(int);
    };
    // Each widget is paired with its slot once, so connecting and disconnecting cannot get out of
    // step; a new field needs an entry here.
    const FieldSlot fields[] = {{m_densityEdit, &RenderConfigForm::onDensityExited},
                                {m_opacityEdit, &RenderConfigForm::onOpacityExited},
                                {m_ambientEdit, &RenderConfigForm::onAmbientExited},
                                {m_specularEdit, &RenderConfigForm::onSpecularExited},
                                {m_diffuseEdit, &RenderConfigForm::onDiffuseExited}};
    const SliderSlot sliders[] = {{m_ambientSlider, &RenderConfigForm::onAmbientChanged},
                                  {m_specularSlider, &RenderConfigForm::onSpecularChanged},
                                  {m_diffuseSlider, &RenderConfigForm::onDiffuseChanged}};
    for (const FieldSlot &f : fields) {
        // The unique connection keeps a repeated call with true from making a slot run twice per
        // edit. Qt supports it for member function pointers, not for lambdas.
        if (connected)
            connect(f.field, &QLineEdit::editingFinished, this, f.slot, Qt::UniqueConnection);
        else
            disconnect(f.field, &QLineEdit::editingFinished, this, f.slot);
    }
    for (const SliderSlot &s : sliders) {
        if (connected)
            connect(s.slider, &QSlider::valueChanged, this, s.slot, Qt::UniqueConnection);
        else
            disconnect(s.slider, &QSlider::valueChanged, this, s.slot);
    }
}

// Kept apart from the point fields because the shininess is filled on its own by showShininess(),
// which also runs while the point fields are disconnected.
void RenderConfigForm::connectShininessFields(bool connected)
{
    if (connected) {
        connect(m_shininessEdit, &QLineEdit::editingFinished, this, &RenderConfigForm::onShinyExited,
                Qt::UniqueConnection);
        connect(m_shininessSlider, &QSlider::valueChanged, this, &RenderConfigForm::onShinyChanged,
                Qt::UniqueConnection);
    } else {
        disconnect(m_shininessEdit, &QLineEdit::editingFinished, this, &RenderConfigForm::onShinyExited);
        disconnect(m_shininessSlider, &QSlider::valueChanged, this, &RenderConfigForm::onShinyChanged);
    }
}

// ---- points changed in the view ----------------------------------------------

void RenderConfigForm::onRampChartPointUpdated(const QString &chartName, int pointIndex)
{
    // The view has already moved its ramp point; this copies the position into the stored
    // configuration at the same index.
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!m_currentItem || !m_chartView || !manager)
        return;
    const int id = currentConfigId();
    RenderConfig &config = manager->renderConfig(id);
    RampChart *ramp = m_chartView->rampChart(chartName);
    if (!config.hasChart(chartName) || !ramp)
        return;
    QVector<ChartPoint> &points = config.chartPoints(chartName);
    // The index must exist in both lists, as either may have changed since the view sent the
    // signal.
    if (pointIndex < 0 || pointIndex >= points.size() || pointIndex >= ramp->pointCount())
        return;
    const QPointF moved = ramp->point(pointIndex);
    points[pointIndex].density = decimal(moved.x());
    points[pointIndex].opacity = decimal(moved.y());
    // The fields follow the stored, rounded values rather than the raw mouse position. No
    // disconnecting is needed, since setText() triggers no edit slot.
    showNumber(m_densityEdit, points[pointIndex].density.toDouble(), 'g', 6);
    showNumber(m_opacityEdit, points[pointIndex].opacity.toDouble(), 'g', 6);
    notifyConfigUpdated(id);
}

void RenderConfigForm::onRampChartPointInserted(const QString &chartName, int pointIndex)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!m_currentItem || !m_chartView || !manager)
        return;
    const int id = currentConfigId();
    RenderConfig &config = manager->renderConfig(id);
    RampChart *ramp = m_chartView->rampChart(chartName);
    if (!config.hasChart(chartName) || !ramp)
        return;
    QVector<ChartPoint> &points = config.chartPoints(chartName);
    // The ramp already holds the new point and the configuration does not yet. An index equal to
    // the configuration's size is therefore valid and appends, whereas the ramp must really
    // contain the index.
    if (pointIndex < 0 || pointIndex > points.size() || pointIndex >= ramp->pointCount())
        return;
    const QPointF position = ramp->point(pointIndex);
    // The view has chosen the new point's colour, so colour is copied from its style; the
    // lighting, which the ramp does not carry, is worked out from the stored neighbours.
    const QColor color = ramp->pointStyle(pointIndex).color;
    ChartPoint inserted;
    inserted.density = decimal(position.x());
    inserted.opacity = decimal(position.y());
    inserted.r = FixedDecimal(color.red(), Precision);
    inserted.g = FixedDecimal(color.green(), Precision);
    inserted.b = FixedDecimal(color.blue(), Precision);
    // The first point of an empty chart has no neighbours and keeps the default lighting of
    // ChartPoint.
    if (!points.isEmpty()) {
        // The lighting runs linearly between the neighbours; beyond either
        // end it is the end point's.
        const ChartPoint &a = pointIndex == 0 ? points.first()
                              : pointIndex == points.size() ? points.last()
                                                            : points[pointIndex - 1];
        const ChartPoint &b = pointIndex == 0 ? points.first()
                              : pointIndex == points.size() ? points.last()
                                                            : points[pointIndex];
        const double da = a.density.toDouble();
        const double db = b.density.toDouble();
        const double density = inserted.density.toDouble();
        // These weights take b alone. They serve neighbours of equal density and both ends, where
        // a and b are the same point, and so avoid a division by zero.
        double wa = 0.0;
        double wb = 1.0;
        if (da != db) {
            // The nearer neighbour weighs more. Between densities 100 and 200 a point at 125 gets
            // wa = 75 / 100 = 0.75 and wb = 0.25, so ambient values of 0.2 and 0.6 blend to 0.15 +
            // 0.15 = 0.3.
            wa = (db - density) / (db - da);
            wb = (density - da) / (db - da);
        }
        auto blend = [wa, wb](const FixedDecimal &x, const FixedDecimal &y) {
            return decimal(x.toDouble() * wa + y.toDouble() * wb);
        };
        inserted.ambient = blend(a.ambient, b.ambient);
        inserted.diffuse = blend(a.diffuse, b.diffuse);
        inserted.specular = blend(a.specular, b.specular);
    }
    // Comes after the blending because a and b refer into this vector, and inserting may move its
    // contents.
    points.insert(pointIndex, inserted);
    notifyConfigUpdated(id);
}

void RenderConfigForm::onRampChartPointDeleted(const QString &chartName, int pointIndex)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!m_currentItem || !manager)
        return;
    const int id = currentConfigId();
    RenderConfig &config = manager->renderConfig(id);
    if (!config.hasChart(chartName))
        return;
    // The ramp is not consulted here: the view reports the index the point had, and the stored
    // list drops the same one.
    QVector<ChartPoint> &points = config.chartPoints(chartName);
    if (pointIndex >= 0 && pointIndex < points.size())
        points.remove(pointIndex);
    notifyConfigUpdated(id);
    // The fields described the deleted point; without this they would go on showing its values.
    onRampChartPointChecked(chartName, -1);
}

// Handles a change of the whole chart by copying all positions at once, with a single notification
// for the viewers. Colours and lighting stay as stored.
void RenderConfigForm::onRampChartUpdated(const QString &chartName)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!m_currentItem || !m_chartView || !manager)
        return;
    const int id = currentConfigId();
    RenderConfig &config = manager->renderConfig(id);
    RampChart *ramp = m_chartView->rampChart(chartName);
    if (!config.hasChart(chartName) || !ramp)
        return;
    QVector<ChartPoint> &points = config.chartPoints(chartName);
    // Stops at the shorter list, so a difference in length cannot lead past the end of either.
    for (int j = 0; j < ramp->pointCount() && j < points.size(); ++j) {
        points[j].density = decimal(ramp->point(j).x());
        points[j].opacity = decimal(ramp->point(j).y());
    }
    // Only a point of the moved chart: another chart's point at the same
    // index would show values that are not its own.
    const RampChartPointRef checked = m_chartView->checkedPoint();
    if (checked.name == chartName && checked.index >= 0 && checked.index < points.size()) {
        showNumber(m_densityEdit, points[checked.index].density.toDouble(), 'g', 6);
        showNumber(m_opacityEdit, points[checked.index].opacity.toDouble(), 'g', 6);
    }
    notifyConfigUpdated(id);
}

void RenderConfigForm::onRampChartActivated(const QString &chartName, bool isActive)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!m_currentItem || !manager)
        return;
    const int id = currentConfigId();
    // The flag is kept in the configuration, where updateChart() reads it back, so a chart stays
    // inactive when the view is rebuilt.
    manager->renderConfig(id).setChartEnabled(chartName, isActive);
    notifyConfigUpdated(id);
}

// ---- the checked point's fields ------------------------------------------------

void RenderConfigForm::onDensityExited()
{
    int index = -1;
    QVector<ChartPoint> *points = checkedChartPoints(&index);
    if (!points)
        return;
    // With neighbours at 100 and 200, typing 250 is refused and changes nothing, while 200 is
    // accepted. Comparing after the conversion means that the order is checked on the values that
    // are really stored.
    const FixedDecimal density = decimal(fieldNumber(m_densityEdit));
    // Points stay in density order; equal densities are allowed.
    if ((index > 0 && (*points)[index - 1].density > density)
        || (index + 1 < points->size() && (*points)[index + 1].density < density))
        return;
    (*points)[index].density = density;
    // Just the ramp's x changes; its y is passed back as it is. The ramp is updated by hand
    // because notifyConfigUpdated() makes this form skip its own update.
    if (RampChart *ramp = m_chartView->rampChart(m_chartView->checkedPoint().name))
        ramp->setPoint(index, QPointF(density.toDouble(), ramp->point(index).y()));
    m_chartView->update();
    notifyConfigUpdated(currentConfigId());
}

void RenderConfigForm::onOpacityExited()
{
    int index = -1;
    QVector<ChartPoint> *points = checkedChartPoints(&index);
    if (!points)
        return;
    // No order check is needed, as points are ordered by density; the field's validator limits the
    // opacity to 0..1.
    const FixedDecimal opacity = decimal(fieldNumber(m_opacityEdit));
    (*points)[index].opacity = opacity;
    if (RampChart *ramp = m_chartView->rampChart(m_chartView->checkedPoint().name))
        ramp->setPoint(index, QPointF(ramp->point(index).x(), opacity.toDouble()));
    m_chartView->update();
    notifyConfigUpdated(currentConfigId());
}

void RenderConfigForm::onSelectColor(bool)
{
    int index = -1;
    QVector<ChartPoint> *points = checkedChartPoints(&index);
    if (!points)
        return;
    const QColor color = QColorDialog::getColor(pointColor((*points)[index]), nullptr, QString());
    // Cancelling the dialog returns an invalid colour, which leaves the point alone.
    if (!color.isValid())
        return;
    // The dialog ran its own loop: the point may be gone since.
    points = checkedChartPoints(&index);
    if (!points)
        return;
    // The reference is taken from the pointer fetched after the dialog, as the earlier one may no
    // longer be valid.
    ChartPoint &point = (*points)[index];
    point.r = FixedDecimal(color.red(), Precision);
    point.g = FixedDecimal(color.green(), Precision);
    point.b = FixedDecimal(color.blue(), Precision);
    m_colorButton->setIcon(colorIcon(ColorIconSize, color));
    RampChart *ramp = m_chartView->rampChart(m_chartView->checkedPoint().name);
    // RampChart::pointStyle() does not check its index, so the range is tested here.
    if (ramp && index < ramp->pointCount())
        ramp->pointStyle(index).color = color;
    m_chartView->update();
    notifyConfigUpdated(currentConfigId());
}

// The three lighting sliders share this method, with the member pointer naming the coefficient to
// write. Position 254 stores 0.254, and the field shows it with two decimals as 0.25. Without a
// checked point nothing is written.
void RenderConfigForm::setLightingFromSlider(FixedDecimal ChartPoint::*member, QLineEdit *edit, int value)
{
    int index = -1;
    if (QVector<ChartPoint> *points = checkedChartPoints(&index)) {
        (*points)[index].*member = sliderDecimal(value, LightingSliderScale);
        showNumber(edit, double(value) / LightingSliderScale, 'f', 2);
        notifyConfigUpdated(currentConfigId());
    }
}

void RenderConfigForm::onAmbientChanged(int value)
{
    setLightingFromSlider(&ChartPoint::ambient, m_ambientEdit, value);
}

void RenderConfigForm::onDiffuseChanged(int value)
{
    setLightingFromSlider(&ChartPoint::diffuse, m_diffuseEdit, value);
}

void RenderConfigForm::onSpecularChanged(int value)
{
    setLightingFromSlider(&ChartPoint::specular, m_specularEdit, value);
}

namespace {

// Moves a slider to follow its field without running the slot that would store the slider's value.
// Only the given slot is disconnected; other receivers of valueChanged() still hear of the move.
void setSliderQuietly(QSlider *slider, int value, RenderConfigForm *form, void (RenderConfigForm::*slot)(int))
{
    QObject::disconnect(slider, &QSlider::valueChanged, form, slot);
    slider->setValue(value);
    QObject::connect(slider, &QSlider::valueChanged, form, slot, Qt::UniqueConnection);
}

} // namespace

// Stores the typed number itself and then lets the slider follow. The slot passed in must be the
// one connected to that slider, because it is the one silenced during the move; the wrong one
// would let the slider write back.
void RenderConfigForm::setLightingFromField(FixedDecimal ChartPoint::*member, QLineEdit *edit, QSlider *slider,
                                            void (RenderConfigForm::*sliderSlot)(int))
{
    int index = -1;
    if (QVector<ChartPoint> *points = checkedChartPoints(&index)) {
        const double value = fieldNumber(edit);
        (*points)[index].*member = decimal(value);
        // A typed 0.25 moves the slider to 250.
        setSliderQuietly(slider, int(value * LightingSliderScale), this, sliderSlot);
        notifyConfigUpdated(currentConfigId());
    }
}

void RenderConfigForm::onAmbientExited()
{
    setLightingFromField(&ChartPoint::ambient, m_ambientEdit, m_ambientSlider, &RenderConfigForm::onAmbientChanged);
}

void RenderConfigForm::onDiffuseExited()
{
    setLightingFromField(&ChartPoint::diffuse, m_diffuseEdit, m_diffuseSlider, &RenderConfigForm::onDiffuseChanged);
}

void RenderConfigForm::onSpecularExited()
{
    setLightingFromField(&ChartPoint::specular, m_specularEdit, m_specularSlider,
                         &RenderConfigForm::onSpecularChanged);
}

void RenderConfigForm::onShinyChanged(int value)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!m_currentItem || !manager)
        return;
    const int id = currentConfigId();
    manager->renderConfig(id).setShininess(sliderDecimal(value, ShininessSliderScale));
    showNumber(m_shininessEdit, double(value) / ShininessSliderScale, 'f', 2);
    notifyConfigUpdated(id);
}

void RenderConfigForm::onShinyExited()
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!m_currentItem || !manager)
        return;
    const int id = currentConfigId();
    const double value = fieldNumber(m_shininessEdit);
    manager->renderConfig(id).setShininess(decimal(value));
    // A typed 32.37 is stored as such while the slider goes to 323. Were its slot still connected,
    // it would replace the stored value by 32.3.
    setSliderQuietly(m_shininessSlider, int(value * ShininessSliderScale), this, &RenderConfigForm::onShinyChanged);
    notifyConfigUpdated(id);
}

// Gives the other points of the checked point's chart its colour and its lighting; their densities
// and opacities stay, so the curve keeps its shape.
void RenderConfigForm::applyColorToAllPoints()
{
    int index = -1;
    QVector<ChartPoint> *points = checkedChartPoints(&index);
    // The view is tested for null here because this line runs before the check of the points.
    RampChart *ramp = m_chartView ? m_chartView->rampChart(m_chartView->checkedPoint().name) : nullptr;
    if (!points || !ramp)
        return;
    const ChartPoint source = (*points)[index];
    // The colour passes through pointColor(), so the other points receive whole channel values
    // from 0 to 255 even if the source holds something else. The source point is skipped and keeps
    // its stored values.
    const QColor color = pointColor(source);
    for (int j = 0; j < points->size(); ++j) {
        if (j == index)
            continue;
        // The ramp may hold fewer points than the configuration; the stored point is still updated
        // then.
        if (j < ramp->pointCount())
            ramp->pointStyle(j).color = color;
        ChartPoint &point = (*points)[j];
        point.r = FixedDecimal(color.red(), Precision);
        point.g = FixedDecimal(color.green(), Precision);
        point.b = FixedDecimal(color.blue(), Precision);
        point.ambient = source.ambient;
        point.diffuse = source.diffuse;
        point.specular = source.specular;
    }
    m_chartView->update();
    notifyConfigUpdated(currentConfigId());
}

// ---- the "Color settings:" panel ---------------------------------------------

QWidget *RenderConfigForm::createColorSettingsPanel(QWidget *parent)
{
    // The parent may be null, as in createContentWidget(), where the settings layout adopts the
    // box.
    m_colorSettingsBox = new QGroupBox(tr("Color settings:"), parent);
    m_colorSettingsBox->setObjectName(QStringLiteral("ColorSettings"));
    auto *grid = new QGridLayout(m_colorSettingsBox);
    QWidget *box = m_colorSettingsBox;

    m_densityLabel = new QLabel(tr("Density"), box);
    m_densityLabel->setObjectName(QStringLiteral("DensityLabel"));
    // No range is set, so negative densities can be typed; onDensityExited() limits them by the
    // neighbouring points instead.
    m_densityEdit = numberField("DensityEdit", new QDoubleValidator, box);
    m_opacityEdit = numberField("OpacityEdit", new QDoubleValidator(0.0, 1.0, 4), box);
    m_colorButton = new QPushButton(box);
    m_colorButton->setObjectName(QStringLiteral("SelectColorButton"));
    m_colorButton->setFixedSize(26, 20);
    m_colorButton->setIconSize(ColorIconSize);
    m_colorButton->setCursor(Qt::PointingHandCursor);
    m_applyToAllButton = new QPushButton(box);
    m_applyToAllButton->setObjectName(QStringLiteral("ApplyToAllButton"));
    m_applyToAllButton->setToolTip(tr("Apply to all chart points"));
    m_applyToAllButton->setIcon(ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/multiaccept-32")));
    m_applyToAllButton->setFixedHeight(20);
    m_applyToAllButton->setIconSize(ColorIconSize);
    // The ranges of these validators match what the sliders can show: 0..1 for the coefficients
    // and 0..100 for the shininess.
    m_ambientEdit = numberField("AmbientEdit", new QDoubleValidator(0.0, 1.0, 2), box);
    m_diffuseEdit = numberField("DiffuseEdit", new QDoubleValidator(0.0, 1.0, 2), box);
    m_specularEdit = numberField("SpecularEdit", new QDoubleValidator(0.0, 1.0, 2), box);
    m_ambientSlider = coefficientSlider("AmbientSlider", box);
    m_diffuseSlider = coefficientSlider("DiffuseSlider", box);
    m_specularSlider = coefficientSlider("SpecularSlider", box);
    m_shininessEdit = numberField("ShininessEdit", new QDoubleValidator(0.0, 100.0, 2), box);
    m_shininessSlider = coefficientSlider("ShininessSlider", box);

    for (QLineEdit *field : {m_ambientEdit, m_diffuseEdit, m_specularEdit, m_shininessEdit}) {
        field->setFixedWidth(60);
        field->setMaximumWidth(50);
    }
    m_densityEdit->setFixedWidth(60);
    m_opacityEdit->setFixedWidth(60);

    auto label = [box](const QString &text) { return new QLabel(text, box); };
    grid->addWidget(m_densityLabel, 0, 0, Qt::AlignRight);
    grid->addWidget(m_densityEdit, 0, 1, Qt::AlignRight);
    grid->addWidget(label(tr("Opacity:")), 1, 0, Qt::AlignRight);
    grid->addWidget(m_opacityEdit, 1, 1, Qt::AlignRight);
    grid->addWidget(label(tr("Color:")), 2, 0, Qt::AlignRight);
    grid->addWidget(m_colorButton, 2, 1);
    grid->addWidget(m_applyToAllButton, 2, 2);
    grid->addWidget(label(tr("Ambient:")), 3, 0, Qt::AlignRight);
    grid->addWidget(m_ambientEdit, 3, 1);
    // Sliders span two columns, beside the narrow fields.
    grid->addWidget(m_ambientSlider, 3, 2, 1, 2);
    grid->addWidget(label(tr("Diffuse:")), 4, 0, Qt::AlignRight);
    grid->addWidget(m_diffuseEdit, 4, 1);
    grid->addWidget(m_diffuseSlider, 4, 2, 1, 2);
    grid->addWidget(label(tr("Specular:")), 5, 0, Qt::AlignRight);
    grid->addWidget(m_specularEdit, 5, 1);
    grid->addWidget(m_specularSlider, 5, 2, 1, 2);
    grid->addWidget(label(tr("Shininess:")), 6, 0, Qt::AlignRight);
    grid->addWidget(m_shininessEdit, 6, 1);
    grid->addWidget(m_shininessSlider, 6, 2, 1, 2);
    grid->addWidget(label(QString()), 7, 0);
    // Spare width goes to the column where the sliders begin, so they widen with the panel while
    // labels and fields do not.
    grid->setColumnStretch(2, 1);

    // Has to follow the creation of all fields and sliders, since the connecting methods use each
    // of them without a null test.
    connectPointFields(true);
    connectShininessFields(true);
    // These two buttons stay connected throughout; their slots do nothing when no point is
    // checked.
    connect(m_colorButton, &QPushButton::clicked, this, &RenderConfigForm::onSelectColor);
    connect(m_applyToAllButton, &QPushButton::clicked, this, &RenderConfigForm::applyColorToAllPoints);
    return m_colorSettingsBox;
}
