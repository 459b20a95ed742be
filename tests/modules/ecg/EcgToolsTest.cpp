/*
 * Tests the interval and height measuring tools on a real ECG, first with exact bounds set
 * straight on the paint tool, then with mouse events sent to the view. A bench object ties record,
 * model, form and view together and installs the tool under test. The tool is declared before the
 * bench because it has to outlive it, and its paint tool is fetched afterwards because the bench
 * creates it. In the checks below, state 0 is no measurement, 2 one bound set, 3 dragging both and
 * 4 a finished measurement.
 */
#include "EcgTestFiles.h"
#include "EcgViewFixtures.h"
#include "Form.h"
#include "HeightTool.h"
#include "IntervalTool.h"
#include "RecordingPaintDevice.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>

#include <cmath>

using namespace EcgTestFiles;

namespace {

::testing::Environment *const s_ecgToolsTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new DecoderEnvironment);

// The least that makes Form concrete; the bench needs it only to hold the active tool.
class ToolForm : public Form
{
public:
    ToolForm() : Form(-1) {}
    void setFormObjects(const SharedFormObjectsList &) override {}
    QString formType() const override { return QStringLiteral("TEST_FORM"); }
};

// Delivers the event synchronously, so its effect can be checked on the next line. Moves carry no
// held button, even in the middle of a drag, so a drag sent this way goes on only by the state the
// tool or view kept from the press.
void send(QWidget *widget, QEvent::Type type, const QPointF &at)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent event(type, at, widget->mapToGlobal(at.toPoint()), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Moves to the point before pressing, as a real pointer would, so hover handling has run by the
// time of the press.
void click(QWidget *widget, const QPointF &at)
{
    send(widget, QEvent::MouseMove, at);
    send(widget, QEvent::MouseButtonPress, at);
    send(widget, QEvent::MouseButtonRelease, at);
}

// The real ECG in a chart view of a form, at 50 mm/s and 10 mm/mV, time 0 at
// the left edge, with one measuring tool active.
struct EcgBench
{
    // The order of the members matters: they are destroyed from the last to the first, so the view
    // goes before the form and model it was given, and the model before the handle and object its
    // waveform comes from.
    std::unique_ptr<DicomObject> object;
    PixelDataHandle handle;
    std::unique_ptr<DicomMultiEcgModel> model;
    ToolForm form;
    MultiElectrocardiogramView view;

    // A dpi of 0 keeps the view's own resolution. Tests that expect fixed pixel positions pass
    // one.
    explicit EcgBench(BaseControllerTool *tool, int dpi = 0)
    {
        object = recordFor(original());
        object->setKind(5);
        handle = object->lockWaveformData();
        model = modelOver(waveformOf(handle));
        if (dpi)
            view.setDpiOverride(dpi, dpi);
        view.resize(1200, 1300);
        view.setForm(&form);
        view.setModel(model.get());
        model->setTapeSpeed(50);
        for (EcgModel *chart : model->charts())
            chart->setMmPerMv(10);
        // As a tool action does it: activated first, then its paint tool installed.
        form.setActiveTool(tool);
        view.addPaintTool(tool->createPaintTool());
    }
    // Runs while form and tool both still exist, so the form is not left pointing at a tool that
    // belongs to the test.
    ~EcgBench() { form.setActiveTool(nullptr); }

    // The stored value, not yet scaled by the sensitivity. The block starts at time 0, so index is
    // the sample number in the record and must lie within its 10000 samples.
    double rawSample(int chart, int index) const
    {
        BaseEcgSamples *block = model->chart(chart)->samples(0, 20000000000ULL);
        const double value = block->value(index);
        delete block;
        return value;
    }
    // The y at which the trace draws a sample. Widget y grows downwards, so positive values are
    // subtracted from the level: 910 units of 0.00125 mV at 10 mm/mV are 11.375 mm, about 43 px
    // above the level at 96 dpi.
    double lineAt(int chart, int index) const
    {
        return model->chart(chart)->level() - rawSample(chart, index) * view.pixelScale(*model->chart(chart)->source());
    }
};

// Built from the code point U+00B5, the micro sign, so the comparison does not depend on the
// encoding of the source or on the look-alike Greek letter.
const QString kMicro = QString(QChar(0x00B5)) + QLatin1Char('V');

} // namespace

// Sets the bounds in nanoseconds without the mouse, so no pixel rounding enters: 560 - 485 ms must
// read exactly 0.075 s. The last row gives the bounds in reverse; label and bounds() must come out
// as if they were in order.
TEST(EcgIntervalTool, LabelsOfExactBounds)
{
    IntervalTool tool;
    tool.setLabelMode(1);
    EcgBench bench(&tool);
    auto *painter = static_cast<IntervalPaintTool *>(tool.currentPaintTool());
    const struct { qint64 from, to; const char *label; } cases[] = {
        {485000000, 560000000, "0.075 s"},     {485000000, 853000000, "0.368 s"},
        {324000000, 485000000, "0.161 s"},     {2506000000, 3488000000, "0.982 s"},
        {1000000000, 1800000000, "0.800 s"},   {1800000000, 1000000000, "0.800 s"},
    };
    for (const auto &c : cases) {
        painter->setFirstBound(c.from);
        painter->setSecondBound(c.to);
        painter->setState(4);
        EXPECT_EQ(painter->labelText(), QString::fromLatin1(c.label)) << c.label;
        qint64 from = 0, to = 0;
        ASSERT_TRUE(painter->bounds(&from, &to));
        EXPECT_EQ(from, std::min(c.from, c.to));
    }
    // In state 0 there is nothing measured, so bounds() fails although both bounds were set for
    // the last case.
    painter->setState(0);
    qint64 from = 0, to = 0;
    EXPECT_FALSE(painter->bounds(&from, &to));
}

// By mouse: two clicks at the nearest whole pixels; the stored difference is
// within one pixel's duration. Dragging between the bounds moves both.
TEST(EcgIntervalTool, MeasuredByMouse)
{
    IntervalTool tool;
    tool.setLabelMode(1);
    EcgBench bench(&tool);
    auto *painter = static_cast<IntervalPaintTool *>(tool.currentPaintTool());
    QSignalSpy selected(&tool, &IntervalTool::intervalSelected);
    const ViewportInfo info = bench.view.viewportInfo();
    // Nanoseconds per pixel at 50 mm/s: at 96 dpi a second is 189 px, so a pixel is about 5.29 ms.
    // Rounding shifts a click by up to half a pixel, two clicks by up to one.
    const double pixelTicks = 1e9 / (50 * info.dpiX() / 25.4);
    const struct { qint64 from, to; } cases[] = {
        {485000000, 560000000}, {485000000, 853000000}, {324000000, 485000000}, {2506000000, 3488000000},
    };
    for (const auto &c : cases) {
        // Drops the previous measurement. In state 4 a click would act on the finished one, or on
        // the paper, instead of setting a first bound.
        painter->setState(0);
        click(&bench.view, QPointF(std::round(bench.view.xAtTime(info, c.from)), 600));
        EXPECT_EQ(painter->state(), 2);
        click(&bench.view, QPointF(std::round(bench.view.xAtTime(info, c.to)), 600));
        EXPECT_EQ(painter->state(), 4);
        qint64 from = 0, to = 0;
        ASSERT_TRUE(painter->bounds(&from, &to));
        EXPECT_NEAR(double(to - from), double(c.to - c.from), pixelTicks) << c.from;
        EXPECT_EQ(painter->labelText(), bench.model->formatTime(to - from, 1, true));
    }
    // One signal for each finished measurement, none for a first click.
    EXPECT_EQ(selected.size(), 4);

    // Drag between the bounds: both move by the same ticks; released, selected again.
    qint64 from = 0, to = 0;
    painter->bounds(&from, &to);
    const double middle = (bench.view.xAtTime(info, from) + bench.view.xAtTime(info, to)) / 2;
    send(&bench.view, QEvent::MouseButtonPress, QPointF(middle, 600));
    EXPECT_EQ(painter->state(), 3);
    send(&bench.view, QEvent::MouseMove, QPointF(middle + 40, 600));
    send(&bench.view, QEvent::MouseButtonRelease, QPointF(middle + 40, 600));
    qint64 movedFrom = 0, movedTo = 0;
    painter->bounds(&movedFrom, &movedTo);
    // Exactly equal, because both bounds move by the same amount; only the distance moved is
    // subject to pixel rounding.
    EXPECT_EQ(movedTo - movedFrom, to - from);
    EXPECT_NEAR(double(movedFrom - from), 40 * pixelTicks, pixelTicks);
    EXPECT_EQ(selected.size(), 5);
    EXPECT_EQ(selected.last().at(0).toLongLong(), movedFrom);
    // The tool took the drag, so the paper did not move with it.
    EXPECT_EQ(bench.model->currentTimestamp(), 0u);

    // A press far from both in state 4 is the view's: a paper drag.
    send(&bench.view, QEvent::MouseButtonPress, QPointF(1100, 600));
    send(&bench.view, QEvent::MouseMove, QPointF(1000, 600));
    send(&bench.view, QEvent::MouseButtonRelease, QPointF(1000, 600));
    // The drag went left because that moves the time forward. To the right it would have stopped
    // at 0, the starting value, and shown nothing.
    EXPECT_GT(bench.model->currentTimestamp(), 0u);

    QSignalSpy deselected(&tool, &IntervalTool::intervalDeselected);
    bench.view.removePaintTool(IntervalTool::toolId());
    EXPECT_EQ(deselected.size(), 1);
    // Without its paint tool the tool handles nothing.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // Called on the tool directly, past the view, so the result is the tool's own answer.
    EXPECT_FALSE(tool.mousePressEvent(&bench.view, &press));
}

// Puts the lines at the exact heights of two samples, so the label is their difference: lead II
// between samples 527 and 485 is 1.1625 mV and reads 1.16 mV. Differences below 1 mV are expected
// in microvolts.
TEST(EcgHeightTool, LabelsOfExactLines)
{
    HeightTool tool;
    EcgBench bench(&tool);
    auto *painter = static_cast<HeightPaintTool *>(tool.currentPaintTool());
    const ViewportInfo info = bench.view.viewportInfo();
    const struct { int chart, a, b; QString label; } cases[] = {
        {1, 2505, 2465, "1.1 mV"}, {1, 527, 485, "1.16 mV"}, {0, 527, 485, "731 " + kMicro},
        {6, 495, 485, "75 " + kMicro},
    };
    // Doubling the scale doubles the distance between the lines, but the voltage and so the label
    // must stay the same.
    for (double mmPerMv : {10.0, 20.0}) {
        for (EcgModel *chart : bench.model->charts())
            chart->setMmPerMv(mmPerMv);
        for (const auto &c : cases) {
            SCOPED_TRACE(qPrintable(c.label));
            painter->setFirstLine(QPointF(0, bench.lineAt(c.chart, c.a)));
            painter->setSecondLine(QPointF(0, bench.lineAt(c.chart, c.b)));
            painter->setState(4);
            EXPECT_EQ(painter->labelText(info), c.label);
            // The lines in reverse order: the same band and label.
            painter->setFirstLine(QPointF(0, bench.lineAt(c.chart, c.b)));
            painter->setSecondLine(QPointF(0, bench.lineAt(c.chart, c.a)));
            EXPECT_EQ(painter->labelText(info), c.label);
        }
    }
}

// Works with plain pixel numbers, which hold because the bench is fixed at 96 dpi: 37.8 px are 10
// mm, or 1 mV at 10 mm/mV, and 18.9 px are half of that.
TEST(EcgHeightTool, MillimetreEdgesAndMixedScales)
{
    HeightTool tool;
    EcgBench bench(&tool, 96);
    auto *painter = static_cast<HeightPaintTool *>(tool.currentPaintTool());
    const ViewportInfo info = bench.view.viewportInfo();
    ASSERT_EQ(info.dpiY(), 96);
    painter->setState(4);
    painter->setFirstLine(QPointF(0, 100));
    painter->setSecondLine(QPointF(0, 137.8));
    EXPECT_EQ(painter->labelText(info), QStringLiteral("1 mV"));
    painter->setSecondLine(QPointF(0, 118.9));
    EXPECT_EQ(painter->labelText(info), QStringLiteral("500 ") + kMicro);
    double upper = 0, lower = 0;
    painter->bounds(&upper, &lower);
    EXPECT_EQ(upper, 100.0);
    EXPECT_EQ(lower, 118.9);
    // With lines at 100 and 118.9: 1 is near the first line, 2 near the second, 3 in the band
    // between them and 4 away from both.
    EXPECT_EQ(painter->hitTest(QPoint(50, 101)), 1);
    EXPECT_EQ(painter->hitTest(QPoint(50, 119)), 2);
    EXPECT_EQ(painter->hitTest(QPoint(50, 110)), 3);
    EXPECT_EQ(painter->hitTest(QPoint(50, 130)), 4);

    // Mixed scales and no current chart: lines and band, no label.
    bench.model->chart(1)->setMmPerMv(20);
    // One chart at 20 mm/mV among others at 10 leaves no single voltage for a given height.
    EXPECT_TRUE(painter->labelText(info).isEmpty());
    RecordingDevice device(1200, 1300);
    {
        // The inner block ends the painter before the recorded lines are read.
        QPainter p(&device);
        painter->paint(info, &p);
    }
    EXPECT_EQ(device.engine().m_lines.size(), 3);   // two lines and the connector
    EXPECT_TRUE(device.engine().m_texts.isEmpty());
    // With a current chart, its own scale reads.
    bench.model->onCurrentChartChanged(bench.model->chart(1));
    // The same 18.9 px, or 5 mm, at 20 mm/mV.
    EXPECT_EQ(painter->labelText(info), QStringLiteral("250 ") + kMicro);
    RecordingDevice labelled(1200, 1300);
    {
        QPainter p(&labelled);
        painter->paint(info, &p);
    }
    ASSERT_EQ(labelled.engine().m_texts.size(), 5);   // outline four times, then the text
    EXPECT_EQ(labelled.engine().m_texts.last().text, QStringLiteral("250 ") + kMicro);
}

// By mouse over lead II's first R wave: within one pixel of 1.1625 mV.
TEST(EcgHeightTool, MeasuredByMouse)
{
    HeightTool tool;
    EcgBench bench(&tool);
    auto *painter = static_cast<HeightPaintTool *>(tool.currentPaintTool());
    const ViewportInfo info = bench.view.viewportInfo();
    const double top = bench.lineAt(1, 527);
    const double bottom = bench.lineAt(1, 485);
    click(&bench.view, QPointF(200, std::round(top)));
    EXPECT_EQ(painter->state(), 2);
    click(&bench.view, QPointF(200, std::round(bottom)));
    EXPECT_EQ(painter->state(), 4);
    const QString label = painter->labelText(info);
    // The number is compared in mV below; a label in microvolts would be a thousand times larger.
    ASSERT_TRUE(label.endsWith(QStringLiteral(" mV"))) << qPrintable(label);
    // One pixel in mV at 10 mm/mV, about 0.026 at 96 dpi. The further 0.005 in the check allows
    // for the label's rounding to two decimals.
    const double pixelMv = 25.4 / info.dpiY() / 10.0;
    EXPECT_NEAR(label.section(' ', 0, 0).toDouble(), 1.1625, pixelMv + 0.005);

    // Dragging between the lines moves both.
    const double middle = (std::round(top) + std::round(bottom)) / 2;
    send(&bench.view, QEvent::MouseButtonPress, QPointF(300, middle));
    EXPECT_EQ(painter->state(), 3);
    send(&bench.view, QEvent::MouseMove, QPointF(300, middle + 20));
    send(&bench.view, QEvent::MouseButtonRelease, QPointF(300, middle + 20));
    // Both lines moved by the same 20 px, so their distance and the label are unchanged.
    EXPECT_EQ(painter->labelText(info), label);
    EXPECT_NEAR(painter->firstLine().y(), std::round(top) + 20, 1e-9);
}
