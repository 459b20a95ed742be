// The chart and point editing of the editor form: the chart view built from
// the current configuration, the mouse and field edits written back, the
// chart list, and the colour settings.
#include "RenderConfigUiFixtures.h"

#include "ChartView.h"
#include "ChartWidget.h"
#include "QtPrinters.h"
#include "RampChart.h"
#include "RenderConfigForm.h"
#include "RenderConfigFormObject.h"
#include "RenderConfigSelectPanel.h"
#include "Study.h"

#include "MouseEvents.h"

#include <gtest/gtest.h>

#include <QColorDialog>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <cmath>
#include <memory>

// Readable failures for the editor's value types.
inline void PrintTo(const FixedDecimal &value, std::ostream *out)
{
    *out << value.toString().toStdString();
}

// GoogleTest finds PrintTo by argument-dependent lookup, so the printers stand outside the
// anonymous namespace below. The point with index 1 of chart "A" prints as (A, 1).
inline void PrintTo(const RampChartPointRef &point, std::ostream *out)
{
    *out << '(' << point.name.toStdString() << ", " << point.index << ')';
}

namespace {

// One chart point in short form. The members fill in order and the last two have defaults, so
// {1000, 0} is a red point without ambient light, while a row that sets a colour must also spell
// out the ambient value before it.
struct ChartPointSpec
{
    double density;
    double opacity;
    double ambient = 0.0;
    QColor color = Qt::red;
};

// Tests build both the stored values and the expected ones through this helper, so a double that
// loses something at the third decimal loses the same on both sides of a comparison.
FixedDecimal dec(double value)
{
    return FixedDecimal(value, 3);
}

// A value as typed, where the double would be cut one unit low (32.3).
FixedDecimal exact(const char *text)
{
    // The zero only brings in the same precision argument as dec(); the number itself is then
    // handed over as text and never passes through a double.
    FixedDecimal value(0, 3);
    value.setValue(QString::fromLatin1(text));
    return value;
}

// Turns the short specs into a configuration chart, in the order given. Nothing sorts them, so a
// test lists its points by rising density itself.
RenderConfigChart makeConfigChart(const QString &name, const QVector<ChartPointSpec> &specs)
{
    RenderConfigChart chart;
    chart.name = name;
    for (const ChartPointSpec &spec : specs) {
        ChartPoint point;
        point.density = dec(spec.density);
        point.opacity = dec(spec.opacity);
        point.ambient = dec(spec.ambient);
        // Diffuse and specular are the same for every point. The slider test depends on these two
        // numbers: it expects 500 and 250 on the sliders.
        point.diffuse = dec(0.5);
        point.specular = dec(0.25);
        // Channels are stored as numbers from 0 to 255, not as fractions, so red becomes 255, 0,
        // 0.
        point.r = FixedDecimal(spec.color.red(), 3);
        point.g = FixedDecimal(spec.color.green(), 3);
        point.b = FixedDecimal(spec.color.blue(), 3);
        chart.points.append(point);
    }
    return chart;
}

// A whole click as the widget would see it. The move comes first so that the pointer is already
// over the target when the button goes down. In Qt the last button argument is the state after the
// event, hence the left button on the press and none on the release.
void click(QWidget *widget, const QPointF &position, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    sendMouse(widget, QEvent::MouseMove, position, Qt::NoButton, Qt::NoButton, modifiers);
    sendMouse(widget, QEvent::MouseButtonPress, position, Qt::LeftButton, Qt::LeftButton, modifiers);
    sendMouse(widget, QEvent::MouseButtonRelease, position, Qt::LeftButton, Qt::NoButton, modifiers);
}

// Types into a field and presses Enter, as a user finishes an edit.
void typeInto(QLineEdit *field, const QString &text)
{
    // setText replaces the old text and does not ask the validator, so even text that a user could
    // not type gets into the field.
    field->setText(text);
    // On Enter a QLineEdit reports a finished edit only if its validator accepts the text. With
    // refused text the key press therefore has no effect on the form.
    QTest::keyClick(field, Qt::Key_Return);
}

// Holds one form per test. A test calls makeForm() first, then addCurrent(), because the latter
// selects the new configuration in the form's tree; the click helpers need both, since they look
// up charts in the view.
class RenderConfigFormChartTest : public RenderConfigUiTest
{
protected:
    // The form is destroyed before the base fixture takes down what it set up, so the form never
    // outlives the manager it works on.
    void TearDown() override
    {
        m_form.reset();
        RenderConfigUiTest::TearDown();
    }

    // Builds and shows the form the way these tests need it. Without a study the form gets no form
    // objects at all; with one, the study arrives in a form object before the content is created
    // and initialized.
    RenderConfigForm *makeForm(const QSharedPointer<Study> &study = {})
    {
        m_form = std::make_unique<RenderConfigForm>(-1);
        if (study) {
            auto object = QSharedPointer<RenderConfigFormObject>::create();
            object->setStudy(study);
            m_form->setFormObjects({object.staticCast<BaseFormObject>()});
        }
        m_form->createContent();
        m_form->initialize();
        // A fixed size and a shown window give the chart surface a real geometry. The mouse tests
        // convert chart values to positions on that surface.
        m_form->resize(1200, 800);
        m_form->show();
        return m_form.get();
    }

    // A custom configuration holding the charts, made current in the form.
    int addCurrent(const QList<RenderConfigChart> &charts, int type = RenderConfig::AbsoluteType,
                   int origin = RenderConfig::CustomOrigin, double shininess = 20.0)
    {
        RenderConfig config;
        // The number of configurations present goes into the name, so two calls in one test give
        // different names, for example "Edited 3" and then "Edited 4".
        config.setName(QStringLiteral("Edited %1").arg(manager()->renderConfigIds().size()));
        config.setType(type);
        config.setOrigin(origin);
        config.setMarked(false);
        config.setShininess(dec(shininess));
        for (const RenderConfigChart &chart : charts)
            config.addChart(chart);
        // The configuration must be in the manager before the next line can find its tree item.
        // Selecting that item is what makes it current; the returned id is how a test reads the
        // stored values back.
        const int id = manager()->addRenderConfig(config);
        m_form->configTree()->setCurrentItem(m_form->findConfigItem(id));
        return id;
    }

    // Returns a reference into the manager, not a copy: a test sees each edit of the form at once
    // and can also change the configuration behind the form's back.
    RenderConfig &config(int id) { return manager()->renderConfig(id); }
    ChartView *view() const { return m_form->chartView(); }
    ChartWidget *surface() const { return m_form->chartView()->chartWidget(); }
    template<typename T>
    T *child(const char *name) const
    {
        // The lookup goes by object name and type together. ASSERT macros work only in void
        // functions, so a missing child is reported here by name with EXPECT and null is returned.
        T *found = m_form->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Takes the point from the view's chart and maps it to widget pixels. It is computed on each
    // call, because an edit or another visible range moves the point on the screen.
    QPointF screenPoint(const QString &chart, int index) const
    {
        return surface()->rampChartToScreen(view()->rampChart(chart)->point(index));
    }

    // Checks a point by a real click and confirms that the view took it. The chart must be shown
    // in the view and the point must lie in the visible range.
    void checkPoint(const QString &chart, int index)
    {
        click(surface(), screenPoint(chart, index));
        ASSERT_EQ(view()->checkedPoint(), (RampChartPointRef{chart, index}));
    }

    std::unique_ptr<RenderConfigForm> m_form;
};

} // namespace

// Drives the view from the tree selection: one configuration with three charts, then another one,
// then a group row. Each step must replace what the one before it showed.
TEST_F(RenderConfigFormChartTest, TheViewShowsTheChartsOfTheCurrentConfiguration)
{
    makeForm();
    RenderConfigChart off = makeConfigChart(QStringLiteral("B"), {{500, 0.5, 0, QColor(10, 20, 30)}});
    off.enabled = false;
    // A presets file may hold channels beyond a byte: drawn within 0..255.
    RenderConfigChart loud = makeConfigChart(QStringLiteral("L"), {{700, 0.5}});
    // Of these channels 300.7 must be drawn as 255 and -4 as 0, while blue keeps the 0 of the
    // default red. The drawn colour is therefore pure red again.
    loud.points[0].r = dec(300.7);
    loud.points[0].g = dec(-4);
    const int id = addCurrent({makeConfigChart(QStringLiteral("A"), {{1000, 0, 0.2}, {2000, 1, 0.6}}), off, loud});
    EXPECT_EQ(view()->rampChart(QStringLiteral("L"))->pointStyle(0).color, QColor(255, 0, 0));
    ASSERT_NE(view()->rampChart(QStringLiteral("A")), nullptr);
    // In the view a point's x is its density and its y its opacity.
    EXPECT_EQ(view()->rampChart(QStringLiteral("A"))->points(), (QVector<QPointF>{{1000, 0}, {2000, 1}}));
    EXPECT_EQ(view()->rampChart(QStringLiteral("A"))->pointStyle(0).color, QColor(Qt::red));
    EXPECT_TRUE(view()->rampChart(QStringLiteral("A"))->isActive());
    EXPECT_FALSE(view()->rampChart(QStringLiteral("B"))->isActive());
    EXPECT_EQ(view()->rampChart(QStringLiteral("B"))->pointStyle(0).color, QColor(10, 20, 30));
    EXPECT_FALSE(view()->isReadOnly());
    // The form has no study here, so the view shows the default frame: 2048 plus and minus half of
    // 4096, which is 0 to 4096.
    EXPECT_DOUBLE_EQ(view()->visibleCenter(), 2048.0);
    EXPECT_DOUBLE_EQ(view()->visibleSpan(), 4096.0);
    EXPECT_FALSE(surface()->hasScaledValueRange());

    // Another configuration's charts replace these; a group row shows none
    // and makes the view read-only.
    const int other = addCurrent({makeConfigChart(QStringLiteral("C"), {{0, 1}})});
    EXPECT_EQ(view()->rampChart(QStringLiteral("A")), nullptr);
    EXPECT_NE(view()->rampChart(QStringLiteral("C")), nullptr);
    // The first top-level item is a group row and stands for no configuration.
    m_form->configTree()->setCurrentItem(m_form->configTree()->topLevelItem(0));
    EXPECT_EQ(view()->rampChart(QStringLiteral("C")), nullptr);
    EXPECT_TRUE(view()->isReadOnly());
    EXPECT_NE(id, other);
}

// Follows mouse edits from the chart surface through the view's signal to the stored configuration
// and the manager's signal, and counts the signals at each stage.
TEST_F(RenderConfigFormChartTest, MouseEditsReachTheConfigurationOneSignalEach)
{
    makeForm();
    const QString a = QStringLiteral("A");
    const int id = addCurrent({makeConfigChart(a, {{1000, 0, 0.2}, {2000, 0.5, 0.6}, {3000, 0, 0.6}})});
    QSignalSpy updated(manager(), &RenderConfigManager::renderConfigUpdated);
    QSignalSpy viewEdits(view(), &ChartView::rampChartPointUpdated);
    // This third spy watches the way back. If the form answered its own edits by reading the
    // configuration again, a drag would rebuild the charts under the mouse.
    QSignalSpy reread(m_form.get(), &RenderConfigForm::renderConfigChanged);

    // Dragging the middle point: each step is stored and announced once.
    const QPointF from = screenPoint(a, 1);
    sendMouse(surface(), QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
    sendMouse(surface(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // Ten steps of one pixel to the right and up. Screen y grows downwards, so the negative offset
    // raises the opacity.
    for (int i = 1; i <= 10; ++i)
        sendMouse(surface(), QEvent::MouseMove, from + QPointF(i, -i), Qt::NoButton, Qt::LeftButton);
    sendMouse(surface(), QEvent::MouseButtonRelease, from + QPointF(10, -10), Qt::LeftButton, Qt::NoButton);
    // Ten edits for ten moves: neither the press nor the release may count as an edit of its own.
    ASSERT_EQ(viewEdits.count(), 10);
    EXPECT_EQ(updated.count(), 10);
    for (const QList<QVariant> &signal : updated)
        EXPECT_EQ(signal.at(0).toInt(), id);
    // The stored point is compared with the point the view ended up with, not with a position
    // worked out from pixels. dec() cuts the view's doubles to the three decimals that the
    // configuration keeps.
    const QPointF moved = view()->rampChart(a)->point(1);
    const ChartPoint &stored = config(id).chartPoints(a)[1];
    EXPECT_EQ(stored.density, dec(moved.x()));
    EXPECT_EQ(stored.opacity, dec(moved.y()));
    EXPECT_GT(stored.density, dec(2000));
    // The field shows six significant digits, so a stored 2012.346 would read 2012.35.
    EXPECT_EQ(child<QLineEdit>("DensityEdit")->text(), QString::number(stored.density.toDouble(), 'g', 6));
    EXPECT_EQ(reread.count(), 0) << "the form's own edits do not rebuild it";

    // A Ctrl+click on the line inserts a point between the first two.
    updated.clear();
    // The first point is (1000, 0), so the line to the moved point has the opacity y * 250 / (x -
    // 1000) at density 1250. With the point still at (2000, 0.5) that would be 0.125. The click
    // has to hit the line, since that is where an insertion is expected.
    const QPointF onLine = surface()->rampChartToScreen(QPointF(1250, moved.y() * 250 / (moved.x() - 1000)));
    click(surface(), onLine, Qt::ControlModifier);
    ASSERT_EQ(config(id).chartPoints(a).size(), 4);
    EXPECT_EQ(updated.count(), 1);
    const QVector<ChartPoint> &points = config(id).chartPoints(a);
    // The new point must land between its neighbours in the list, not at the end, as the densities
    // have to rise along the list.
    EXPECT_TRUE(points[0].density < points[1].density && points[1].density < points[2].density);
    // The tolerance covers the pixel grid: 4096 density units on a form 1200 pixels wide make more
    // than three units per pixel.
    EXPECT_NEAR(points[1].density.toDouble(), 1250, 15);
}

// The view knows only density, opacity and colour of a new point. Its lighting has to be worked
// out by the form from the stored points to the left and right, weighted by density.
TEST_F(RenderConfigFormChartTest, AnInsertedPointTakesItsLightingFromItsNeighbours)
{
    struct Case
    {
        const char *what;
        QVector<ChartPointSpec> points;
        // The place the new point takes in the list, which also decides who its neighbours are.
        int index;
        double density;
        double ambient;
    };
    // Traced for the second row: density 25 lies a quarter of the way from 0 to 100, so the
    // ambient value is 0.2 + 0.25 * (0.6 - 0.2) = 0.3. Outside the ends the nearest point gives
    // its value unchanged. Two equal densities leave no distance to divide by, and the right
    // neighbour counts. Without neighbours the lighting is 0.
    const Case cases[] = {
        {"halfway", {{0, 0, 0.2}, {100, 1, 0.6}}, 1, 50, 0.4},
        {"a quarter of the way", {{0, 0, 0.2}, {100, 1, 0.6}}, 1, 25, 0.3},
        {"before the first", {{0, 0, 0.2}, {100, 1, 0.6}}, 0, -50, 0.2},
        {"after the last", {{0, 0, 0.2}, {100, 1, 0.6}}, 2, 150, 0.6},
        {"between equal densities", {{10, 0, 0.2}, {10, 1, 0.6}}, 1, 10, 0.6},
        {"into an empty chart", {}, 0, 40, 0.0},
    };
    makeForm();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int id = addCurrent({makeConfigChart(QStringLiteral("A"), c.points)});
        RampChart *ramp = view()->rampChart(QStringLiteral("A"));
        // Plays the part of the view by hand: the point and its colour are put in the ramp chart
        // first and only then announced, because the signal carries just the chart name and the
        // index.
        ramp->insertPoint(c.index, QPointF(c.density, 0.75));
        ramp->pointStyle(c.index).color = QColor(1, 2, 3);
        emit view()->rampChartPointInserted(QStringLiteral("A"), c.index);
        const QVector<ChartPoint> &points = config(id).chartPoints(QStringLiteral("A"));
        ASSERT_EQ(points.size(), c.points.size() + 1);
        const ChartPoint &inserted = points[c.index];
        EXPECT_EQ(inserted.density, dec(c.density));
        EXPECT_EQ(inserted.opacity, dec(0.75));
        EXPECT_EQ(inserted.ambient, dec(c.ambient)) << inserted.ambient.toString().toStdString();
        EXPECT_EQ(inserted.r, dec(1));
        EXPECT_EQ(inserted.g, dec(2));
        EXPECT_EQ(inserted.b, dec(3));
    }
}

// All rows run on one form and one point, so each starts from what the previous one stored. The
// two refused values come first, while the point is still at 50 between 0 and 100.
TEST_F(RenderConfigFormChartTest, TypedDensitiesKeepThePointsInOrder)
{
    struct Case
    {
        const char *typed;
        double stored;
    };
    const Case cases[] = {
        {"150", 50},   // beyond the next point: refused
        {"-5", 50},    // before the previous one: refused
        {"100", 100},  // equal to the next: accepted
        {"0", 0},      // equal to the previous: accepted
        {"42.5", 42.5},
    };
    makeForm();
    const int id = addCurrent({makeConfigChart(QStringLiteral("A"), {{0, 0}, {50, 0.5}, {100, 1}})});
    checkPoint(QStringLiteral("A"), 1);
    QLineEdit *density = child<QLineEdit>("DensityEdit");
    EXPECT_EQ(density->text(), QStringLiteral("50"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        // A new spy for each row, so the count starts at zero.
        QSignalSpy updated(manager(), &RenderConfigManager::renderConfigUpdated);
        typeInto(density, QString::fromLatin1(c.typed));
        EXPECT_EQ(config(id).chartPoints(QStringLiteral("A"))[1].density, dec(c.stored));
        // An exact comparison of doubles works here, since 0, 50, 100 and 42.5 have exact binary
        // forms.
        EXPECT_EQ(view()->rampChart(QStringLiteral("A"))->point(1).x(), c.stored);
        // A stored value of 50 stands for a refused row. An accepted row must therefore not use 50
        // as its value, or this expectation would be wrong.
        EXPECT_EQ(updated.count(), c.stored == 50 ? 0 : 1);
        EXPECT_EQ(density->text(), QString::fromLatin1(c.typed)) << "the typed text stays";
    }

    QLineEdit *opacity = child<QLineEdit>("OpacityEdit");
    typeInto(opacity, QStringLiteral("0.25"));
    EXPECT_EQ(config(id).chartPoints(QStringLiteral("A"))[1].opacity, dec(0.25));
    EXPECT_EQ(view()->rampChart(QStringLiteral("A"))->point(1).y(), 0.25);
    // Text that is no number reads 0 (the validator normally keeps it out).
    opacity->setText(QStringLiteral("abc"));
    // The slot is called directly, because Enter would not finish an edit with text that the
    // validator refuses.
    m_form->onOpacityExited();
    EXPECT_EQ(config(id).chartPoints(QStringLiteral("A"))[1].opacity, dec(0));
    // The validators bound opacity and lighting: out-of-range text never finishes.
    QSignalSpy updated(manager(), &RenderConfigManager::renderConfigUpdated);
    typeInto(opacity, QStringLiteral("1.5"));
    typeInto(child<QLineEdit>("AmbientEdit"), QStringLiteral("2"));
    typeInto(child<QLineEdit>("ShininessEdit"), QStringLiteral("150"));
    // Each of the three fields got Enter with a value above its bound, and none of them may have
    // reached the configuration.
    EXPECT_EQ(updated.count(), 0);
}

// A slider and its field show the same stored value, so a change in one has to move the other
// without being written a second time.
TEST_F(RenderConfigFormChartTest, LightingSlidersAndFieldsMirrorEachOther)
{
    makeForm();
    const int id = addCurrent({makeConfigChart(QStringLiteral("A"), {{0, 0, 0.2}, {50, 0.5, 0.3}})});
    checkPoint(QStringLiteral("A"), 1);
    QSlider *ambient = child<QSlider>("AmbientSlider");
    // Lighting sliders count in thousandths: 0.3 is 300, and the fixed diffuse 0.5 and specular
    // 0.25 are 500 and 250.
    EXPECT_EQ(ambient->value(), 300);
    EXPECT_EQ(child<QLineEdit>("AmbientEdit")->text(), QStringLiteral("0.3"));
    EXPECT_EQ(child<QSlider>("DiffuseSlider")->value(), 500);
    EXPECT_EQ(child<QSlider>("SpecularSlider")->value(), 250);

    QSignalSpy updated(manager(), &RenderConfigManager::renderConfigUpdated);
    // The slider's 537 is stored as 0.537, although the field rounds it to 0.54. The stored value
    // must come from the slider and not from the shortened text.
    ambient->setValue(537);
    EXPECT_EQ(config(id).chartPoints(QStringLiteral("A"))[1].ambient, dec(0.537));
    EXPECT_EQ(child<QLineEdit>("AmbientEdit")->text(), QStringLiteral("0.54"));
    EXPECT_EQ(updated.count(), 1);

    struct Field
    {
        const char *field;
        const char *slider;
        // A pointer to a member lets one loop check three different lighting values of the same
        // point.
        FixedDecimal ChartPoint::*member;
    };
    const Field fields[] = {{"AmbientEdit", "AmbientSlider", &ChartPoint::ambient},
                            {"DiffuseEdit", "DiffuseSlider", &ChartPoint::diffuse},
                            {"SpecularEdit", "SpecularSlider", &ChartPoint::specular}};
    for (const Field &f : fields) {
        SCOPED_TRACE(f.field);
        updated.clear();
        typeInto(child<QLineEdit>(f.field), QStringLiteral("0.75"));
        // Indexing binds more tightly than the member pointer operator, so the point is chosen
        // first and its lighting value second.
        EXPECT_EQ(config(id).chartPoints(QStringLiteral("A"))[1].*f.member, dec(0.75));
        EXPECT_EQ(child<QSlider>(f.slider)->value(), 750);
        // Moving the slider from code could trigger its own change handler. A second signal here
        // would mean that the value had gone round and been stored again.
        EXPECT_EQ(updated.count(), 1) << "the slider follows quietly";
    }

    // The shininess needs no checked point; a slider step is stored exactly.
    updated.clear();
    // The shininess slider counts in tenths, so 323 means 32.3. The expected value is built from
    // text, because the double 32.3 would be cut to a different stored number.
    child<QSlider>("ShininessSlider")->setValue(323);
    EXPECT_EQ(config(id).shininess(), exact("32.3"));
    EXPECT_EQ(child<QLineEdit>("ShininessEdit")->text(), QStringLiteral("32.30"));
    typeInto(child<QLineEdit>("ShininessEdit"), QStringLiteral("12.5"));
    EXPECT_EQ(config(id).shininess(), dec(12.5));
    EXPECT_EQ(child<QSlider>("ShininessSlider")->value(), 125);
    // One signal for the slider step and one for the typed value; the control that follows adds
    // none.
    EXPECT_EQ(updated.count(), 2);
}

// Selecting a configuration fills the slider and the field. Neither may write back, or the coarser
// slider would change a value merely by showing it.
TEST_F(RenderConfigFormChartTest, ShowingAConfigurationNeverWritesItsShininess)
{
    struct Case
    {
        double shininess;
        int slider;
        const char *field;
    };
    // In the second row 12.345 falls to 123 tenths, and the field shows 12.30 to match the slider.
    // The stored value has to stay 12.345 all the same.
    const Case cases[] = {{12.5, 125, "12.50"}, {12.345, 123, "12.30"}, {0, 0, "0.00"}};
    makeForm();
    QSlider *slider = child<QSlider>("ShininessSlider");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shininess);
        // The spy exists before the configuration is added and selected, so a write caused by
        // showing it would be counted.
        QSignalSpy updated(manager(), &RenderConfigManager::renderConfigUpdated);
        const int id = addCurrent({}, RenderConfig::AbsoluteType, RenderConfig::CustomOrigin, c.shininess);
        EXPECT_EQ(slider->value(), c.slider);
        EXPECT_EQ(child<QLineEdit>("ShininessEdit")->text(), QString::fromLatin1(c.field));
        EXPECT_EQ(config(id).shininess(), dec(c.shininess));
        EXPECT_EQ(updated.count(), 0);
        // Puts the slider back to 0 after the checks, so that showing the next configuration is a
        // real change of the slider from 0 to 123. An unchanged slider would not show whether a
        // write follows.
        slider->setValue(0);
    }
}

// Three points with different colours and ambient values, the middle one checked. That makes it
// visible which properties spread to the others and which stay with their point.
TEST_F(RenderConfigFormChartTest, ColoursComeFromTheDialogAndSpreadOnRequest)
{
    makeForm();
    const int id = addCurrent({makeConfigChart(QStringLiteral("A"), {{0, 0, 0.2, Qt::red}, {50, 0.5, 0.9, Qt::green},
                                                               {100, 1, 0.1, Qt::blue}})});
    checkPoint(QStringLiteral("A"), 1);
    QSignalSpy updated(manager(), &RenderConfigManager::renderConfigUpdated);

    // Cancelled: nothing changes.
    whenModal<QColorDialog>([](QColorDialog *dialog) {
        // A colour is chosen before the dialog is rejected, to show that the choice itself is
        // dropped.
        dialog->setCurrentColor(QColor(1, 2, 3));
        dialog->reject();
    });
    // The handler for the dialog is set up before this click, because the checks below expect the
    // dialog to be finished already.
    child<QPushButton>("SelectColorButton")->click();
    EXPECT_EQ(config(id).chartPoints(QStringLiteral("A"))[1].r, dec(0));
    EXPECT_EQ(config(id).chartPoints(QStringLiteral("A"))[1].g, dec(255));
    EXPECT_EQ(updated.count(), 0);

    whenModal<QColorDialog>([](QColorDialog *dialog) {
        // The dialog has to start from the colour of the checked point, which the cancelled
        // attempt left green.
        EXPECT_EQ(dialog->currentColor(), QColor(Qt::green));
        dialog->setCurrentColor(QColor(10, 20, 30));
        dialog->accept();
    });
    child<QPushButton>("SelectColorButton")->click();
    const ChartPoint &recoloured = config(id).chartPoints(QStringLiteral("A"))[1];
    EXPECT_EQ(recoloured.r, dec(10));
    EXPECT_EQ(recoloured.g, dec(20));
    EXPECT_EQ(recoloured.b, dec(30));
    EXPECT_EQ(view()->rampChart(QStringLiteral("A"))->pointStyle(1).color, QColor(10, 20, 30));
    EXPECT_EQ(updated.count(), 1);

    // Spreads the colour and the lighting of the checked point: all three points get 10, 20, 30
    // and the ambient value 0.9. Densities and opacities belong to the shape of the curve and
    // stay.
    child<QPushButton>("ApplyToAllButton")->click();
    // One signal for the recolouring and one for all the points together, not one for each point.
    EXPECT_EQ(updated.count(), 2);
    const QVector<ChartPoint> &points = config(id).chartPoints(QStringLiteral("A"));
    const double densities[] = {0, 50, 100};
    const double opacities[] = {0, 0.5, 1};
    for (int j = 0; j < 3; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(points[j].r, dec(10));
        EXPECT_EQ(points[j].b, dec(30));
        EXPECT_EQ(points[j].ambient, dec(0.9));
        EXPECT_EQ(points[j].density, dec(densities[j]));
        EXPECT_EQ(points[j].opacity, dec(opacities[j]));
        EXPECT_EQ(view()->rampChart(QStringLiteral("A"))->pointStyle(j).color, QColor(10, 20, 30));
    }
}

// The same form shows an absolute built-in configuration and then a custom window configuration.
// Origin decides whether it can be edited, type decides the unit and the scale.
TEST_F(RenderConfigFormChartTest, BuiltInAndWindowConfigurationsShowWhatTheyAre)
{
    QSharedPointer<Study> study(new Study(QStringLiteral("1.2.3"), nullptr));
    study->setModality(QStringLiteral("CT"));
    makeForm(study);
    QLabel *densityLabel = child<QLabel>("DensityLabel");
    QGroupBox *settings = child<QGroupBox>("ColorSettings");

    addCurrent({makeConfigChart(QStringLiteral("A"), {{0, 0}, {50, 1}})}, RenderConfig::AbsoluteType,
               RenderConfig::BuiltInOrigin);
    EXPECT_TRUE(view()->isReadOnly());
    EXPECT_EQ(densityLabel->text(), QStringLiteral("Density (HU):"));
    // A point of a read-only view can still be checked, which is how its values get into the
    // fields.
    checkPoint(QStringLiteral("A"), 1);
    EXPECT_FALSE(settings->isEnabled());
    EXPECT_EQ(child<QLineEdit>("DensityEdit")->text(), QStringLiteral("50")) << "shown, not editable";

    RenderConfigSelectPanel panel(nullptr);
    panel.setRecommendedWindowLevel(WindowLevel(40, 400));
    // The form learns of a new window through this connection; the last check of the test depends
    // on it.
    QObject::connect(&panel, &RenderConfigSelectPanel::windowLevelChanged, m_form.get(),
                     &RenderConfigForm::onWindowLevelChanged);
    m_form->setSelectPanel(&panel);
    addCurrent({makeConfigChart(QStringLiteral("A"), {{10, 0}, {90, 1}})}, RenderConfig::WindowType);
    EXPECT_EQ(densityLabel->text(), QStringLiteral("Density %:"));
    // Window configurations store densities as percentages of the window, so the view covers 0 to
    // 100.
    EXPECT_DOUBLE_EQ(view()->visibleCenter(), 50.0);
    EXPECT_DOUBLE_EQ(view()->visibleSpan(), 100.0);
    EXPECT_TRUE(surface()->hasScaledValueRange());
    // The window has centre 40 and width 400, so it starts at 40 - 200 = -160, and that is the
    // value at 0%.
    EXPECT_EQ(surface()->axisLabel(0), QStringLiteral("-160 (0%)"));
    checkPoint(QStringLiteral("A"), 1);
    EXPECT_TRUE(settings->isEnabled());

    // A new window reaches the scale at once.
    panel.setWindowLevel(WindowLevel(100, 200));
    // With centre 100 and width 200 the lower end moves to 100 - 100 = 0.
    EXPECT_EQ(surface()->axisLabel(0), QStringLiteral("0 (0%)"));
    // The panel is a local object and ends with this test, while the form lives on until TearDown.
    // The form has to let go of it first.
    m_form->setSelectPanel(nullptr);
}

// The checked point is kept as a chart name and an index, and the index can outlive the point.
// Every path that uses it is tried here after the chart has shrunk from three points to one.
TEST_F(RenderConfigFormChartTest, StaleCheckedPointsClearTheFieldsAndEditNothing)
{
    makeForm();
    const int id = addCurrent({makeConfigChart(QStringLiteral("A"), {{0, 0}, {50, 0.5}, {100, 1}})});
    checkPoint(QStringLiteral("A"), 2);
    // The configuration loses points under the view (another editor).
    config(id).chartPoints(QStringLiteral("A")).resize(1);
    // Index 2 no longer exists in the stored chart, though the view still has it. Sending the
    // signal makes the form look the point up again.
    emit view()->rampChartPointChecked(QStringLiteral("A"), 2);
    EXPECT_TRUE(child<QLineEdit>("DensityEdit")->text().isEmpty());
    EXPECT_FALSE(child<QGroupBox>("ColorSettings")->isEnabled());

    QSignalSpy updated(manager(), &RenderConfigManager::renderConfigUpdated);
    child<QLineEdit>("DensityEdit")->setText(QStringLiteral("70"));
    // The slots are called directly, so that each of them meets the stale index whether or not its
    // control is enabled.
    m_form->onDensityExited();
    m_form->onOpacityExited();
    m_form->onAmbientChanged(10);
    m_form->onSpecularExited();
    m_form->applyColorToAllPoints();
    // The view's own signals can carry a stale index too. An update must not write past the end,
    // and a deletion must leave the one remaining point alone.
    emit view()->rampChartPointUpdated(QStringLiteral("A"), 2);
    emit view()->rampChartPointDeleted(QStringLiteral("A"), 2);
    EXPECT_EQ(config(id).chartPoints(QStringLiteral("A")).size(), 1);
    EXPECT_EQ(updated.count(), 1) << "only the deletion announces (it removes nothing)";
}

// Walks one chart through its life in the list: added, selected, renamed, refused a taken name and
// removed. The combo box, the configuration and the view must agree after each step.
TEST_F(RenderConfigFormChartTest, ChartListAddsRemovesAndRenamesCharts)
{
    makeForm();
    // The names leave a gap at 2, and the button must give the new chart that free name.
    const int id = addCurrent({makeConfigChart(QStringLiteral("Chart 1"), {{0, 0}}),
                               makeConfigChart(QStringLiteral("Chart 3"), {{10, 0}})});
    QComboBox *charts = child<QGroupBox>("Chart")->findChild<QComboBox *>();
    auto *remove = child<QToolButton>("RemoveChartButton");
    auto *rename = child<QToolButton>("EditChartNameButton");
    // The first entry is no chart, so there is nothing to remove or rename while it is selected.
    EXPECT_EQ(charts->itemText(0), QStringLiteral("Auto detection"));
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_FALSE(rename->isEnabled());

    QSignalSpy updated(manager(), &RenderConfigManager::renderConfigUpdated);
    child<QToolButton>("AddChartButton")->click();
    ASSERT_TRUE(config(id).hasChart(QStringLiteral("Chart 2")));
    EXPECT_EQ(updated.count(), 1);
    // A copy, so these points stay valid when the chart is renamed and removed further down.
    const QVector<ChartPoint> added = config(id).chartPointsCopy(QStringLiteral("Chart 2"));
    ASSERT_EQ(added.size(), 3);
    const double center = view()->visibleCenter();
    // A new chart is a small white peak in the middle of the visible range. With a span of 4096
    // the step is 102.4, which puts the points at 1945.6, 2048 and 2150.4.
    const double step = view()->visibleSpan() / 40;
    const double densities[] = {center - step, center, center + step};
    const int opacities[] = {0, 1, 0};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The stored densities keep three decimals, so they may differ from the computed doubles
        // by less than a thousandth.
        EXPECT_NEAR(added[i].density.toDouble(), densities[i], 1e-3);
        EXPECT_EQ(added[i].opacity, dec(opacities[i]));
        EXPECT_EQ(added[i].r, dec(255));
        EXPECT_EQ(added[i].g, dec(255));
        EXPECT_EQ(added[i].b, dec(255));
        EXPECT_EQ(added[i].ambient, dec(1));
        EXPECT_EQ(added[i].diffuse, dec(0));
    }
    EXPECT_NE(view()->rampChart(QStringLiteral("Chart 2")), nullptr);
    // Three charts and the entry for auto detection.
    EXPECT_EQ(charts->count(), 4);

    // Charts are found by the name in the item's data. The data has to follow a rename just as the
    // visible text does.
    charts->setCurrentIndex(charts->findData(QStringLiteral("Chart 2")));
    EXPECT_TRUE(remove->isEnabled());
    EXPECT_TRUE(rename->isEnabled());
    EXPECT_EQ(surface()->activeChart(), QStringLiteral("Chart 2"));

    // Renamed in place: the chart and its checked point follow.
    checkPoint(QStringLiteral("Chart 2"), 1);
    rename->click();
    // A combo box has a line edit only while it is editable, so this also shows that the button
    // started the renaming.
    ASSERT_NE(charts->lineEdit(), nullptr);
    // The letters are typed without clearing the field, and the result must be "Skin" alone, so
    // the old name has to give way to the typing.
    QTest::keyClicks(charts->lineEdit(), QStringLiteral("Skin"));
    QTest::keyClick(charts->lineEdit(), Qt::Key_Return);
    EXPECT_FALSE(charts->isEditable());
    EXPECT_TRUE(config(id).hasChart(QStringLiteral("Skin")));
    EXPECT_EQ(charts->currentText(), QStringLiteral("Skin"));
    EXPECT_EQ(charts->currentData().toString(), QStringLiteral("Skin"));
    EXPECT_NE(view()->rampChart(QStringLiteral("Skin")), nullptr);
    // The edit names no chart itself and goes to the checked point, so it reaches the renamed
    // chart only if the checked point took on the new name.
    typeInto(child<QLineEdit>("OpacityEdit"), QStringLiteral("0.5"));
    EXPECT_EQ(config(id).chartPointsCopy(QStringLiteral("Skin"))[1].opacity, dec(0.5));

    // A name that is taken is refused and the list keeps the chart's name.
    rename->click();
    charts->lineEdit()->setText(QStringLiteral("Chart 1"));
    QTest::keyClick(charts->lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(config(id).hasChart(QStringLiteral("Skin")));
    EXPECT_TRUE(config(id).hasChart(QStringLiteral("Chart 1")));
    EXPECT_NE(charts->findText(QStringLiteral("Skin")), -1);
    // Text and data are checked separately, because a refused name could be taken back in one and
    // remain in the other.
    EXPECT_EQ(charts->itemData(charts->findText(QStringLiteral("Skin"))).toString(), QStringLiteral("Skin"));

    updated.clear();
    charts->setCurrentIndex(charts->findData(QStringLiteral("Skin")));
    remove->click();
    EXPECT_FALSE(config(id).hasChart(QStringLiteral("Skin")));
    EXPECT_EQ(charts->findData(QStringLiteral("Skin")), -1);
    EXPECT_EQ(view()->rampChart(QStringLiteral("Skin")), nullptr);
    EXPECT_EQ(updated.count(), 1);

    // A chart added to another configuration leaves this form's list alone.
    const int other = manager()->addRenderConfig(RenderConfig());
    // The manager announces charts of every configuration, so the form has to compare the id with
    // its current one before it changes the list.
    manager()->addChart(other, makeConfigChart(QStringLiteral("Elsewhere"), {}));
    EXPECT_EQ(charts->findData(QStringLiteral("Elsewhere")), -1);
}

// Two changes that concern a whole chart: its points moved together, and the chart switched off.
// Chart B is changed while the checked point is in A.
TEST_F(RenderConfigFormChartTest, ShiftedAndSwitchedChartsAreStored)
{
    makeForm();
    const int id = addCurrent({makeConfigChart(QStringLiteral("A"), {{0, 0}, {50, 0.5}}),
                               makeConfigChart(QStringLiteral("B"), {{200, 0.1}, {300, 0.2}})});
    checkPoint(QStringLiteral("A"), 1);
    QSignalSpy updated(manager(), &RenderConfigManager::renderConfigUpdated);
    RampChart *b = view()->rampChart(QStringLiteral("B"));
    // Both points move in the view first and one signal follows for the whole chart. The form must
    // then store every point of it, not only one.
    b->setPoint(0, QPointF(250, 0.1));
    b->setPoint(1, QPointF(350, 0.2));
    emit view()->rampChartUpdated(QStringLiteral("B"));
    EXPECT_EQ(config(id).chartPoints(QStringLiteral("B"))[0].density, dec(250));
    EXPECT_EQ(config(id).chartPoints(QStringLiteral("B"))[1].density, dec(350));
    EXPECT_EQ(child<QLineEdit>("DensityEdit")->text(), QStringLiteral("50")) << "the checked point is in A";
    EXPECT_EQ(updated.count(), 1);

    // The false means switched off; the configuration keeps this as the enabled flag of the chart.
    emit view()->rampChartActivated(QStringLiteral("B"), false);
    EXPECT_FALSE(config(id).isChartEnabled(QStringLiteral("B")));
    EXPECT_EQ(updated.count(), 2);
}
