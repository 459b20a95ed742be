/*
 * Checks the small ECG widgets on their own, without a form or registry: the value switcher, the
 * go-to-time fields and the channel dialog. The widgets are driven by clicks, keys and setters,
 * and signal spies or the returned values show what a panel would receive. The dialog tests pass
 * sources from a model into the dialog and its selection back into the model.
 */
#include "EcgViewFixtures.h"
#include "EditEcgDialog.h"
#include "GoToTheSetTimeWidget.h"
#include "SwitcherWidget.h"

#include <QButtonGroup>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

// Mode 0 shows one radio button per value. Setting a value from code moves the selection without a
// signal; only a click emits stepChanged.
TEST(EcgSwitcher, RadioButtons)
{
    SwitcherWidget switcher(nullptr, 0, QStringLiteral("ECG tape speed (mm/s):"), {25, 50});
    QSignalSpy steps(&switcher, &SwitcherWidget::stepChanged);
    const QList<QAbstractButton *> buttons = switcher.buttonGroup()->buttons();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("25"));
    EXPECT_EQ(buttons[1]->text(), QStringLiteral("50"));

    // Starts as true, so the false expected below must have been written by the call. With nothing
    // selected the returned 0 is no step, and only the flag tells.
    bool ok = true;
    EXPECT_EQ(switcher.currentValue(&ok), 0);
    EXPECT_FALSE(ok);
    switcher.setValue(50);
    EXPECT_EQ(steps.size(), 0);
    EXPECT_EQ(switcher.currentValue(&ok), 50);
    EXPECT_TRUE(ok);
    // 75 is not among the steps, so the selection stays at 50.
    switcher.setValue(75);
    EXPECT_EQ(switcher.currentValue(&ok), 50);

    buttons[0]->click();
    ASSERT_EQ(steps.size(), 1);
    EXPECT_EQ(steps[0][0].toInt(), 25);
    EXPECT_EQ(switcher.currentValue(&ok), 25);
}

// Mode 1 shows a slider with a value field. Unlike the radio buttons, it emits stepChanged when
// the value is set from code.
TEST(EcgSwitcher, SliderAndOtherModes)
{
    SwitcherWidget slider(nullptr, 1, QString(), {10, 20, 40});
    QSignalSpy steps(&slider, &SwitcherWidget::stepChanged);
    slider.setValue(40);
    ASSERT_EQ(steps.size(), 1);
    EXPECT_EQ(steps[0][0].toInt(), 40);
    EXPECT_EQ(slider.valueField()->text(), QStringLiteral("40"));
    bool ok = false;
    EXPECT_EQ(slider.currentValue(&ok), 40);
    EXPECT_TRUE(ok);
    slider.setValue(99);   // absent: the slider's first position
    EXPECT_EQ(slider.currentValue(&ok), 10);

    // A mode with neither buttons nor slider ignores setValue and reports 0 with the flag off,
    // even for a value in its list.
    SwitcherWidget none(nullptr, 7, QStringLiteral("Title"), {1});
    none.setValue(1);
    EXPECT_EQ(none.currentValue(&ok), 0);
    EXPECT_FALSE(ok);
}

// The button and the Return key follow different rules: the button counts an empty field as zero
// and sends the time, while Return in an empty field sends nothing.
TEST(EcgGoToTime, FieldsAndButton)
{
    GoToTheSetTimeWidget widget;
    QSignalSpy times(&widget, &GoToTheSetTimeWidget::timeChanged);
    QPushButton *go = widget.findChild<QPushButton *>();
    ASSERT_TRUE(go);
    go->click();
    ASSERT_EQ(times.size(), 1);
    EXPECT_EQ(times[0][0].toULongLong(), 0u);

    QTest::keyClick(widget.minutesField(), Qt::Key_Return);   // empty: not acceptable
    EXPECT_EQ(times.size(), 1);
    QTest::keyClicks(widget.minutesField(), QStringLiteral("5"));
    QTest::keyClick(widget.minutesField(), Qt::Key_Return);
    ASSERT_EQ(times.size(), 2);
    // The signal carries milliseconds: 5 minutes are 5 * 60000 = 300000.
    EXPECT_EQ(times[1][0].toULongLong(), 300000u);

    widget.minutesField()->setText(QStringLiteral("1"));
    widget.secondsField()->setText(QStringLiteral("30"));
    widget.millisecondsField()->setText(QStringLiteral("250"));
    go->click();
    // The three fields add up: 1 * 60000 + 30 * 1000 + 250 = 90250.
    EXPECT_EQ(times.last()[0].toULongLong(), 90250u);

    // The validators bound what can be typed and what Return accepts.
    const int before = times.size();
    // The count was taken beforehand, because Return on 75 seconds must add no signal.
    widget.secondsField()->clear();
    QTest::keyClicks(widget.secondsField(), QStringLiteral("75"));
    QTest::keyClick(widget.secondsField(), Qt::Key_Return);
    EXPECT_EQ(times.size(), before);
    widget.millisecondsField()->clear();
    QTest::keyClicks(widget.millisecondsField(), QStringLiteral("1234"));
    // The fourth digit is refused as it is typed, so 123 stays in the field.
    EXPECT_EQ(widget.millisecondsField()->text(), QStringLiteral("123"));
    // The largest minutes cannot overflow the milliseconds.
    widget.minutesField()->setText(QString::number(INT_MAX));
    widget.secondsField()->clear();
    widget.millisecondsField()->clear();
    go->click();
    // 2147483647 * 60000 is 128849018820000, far more than 32 bits hold, so the product has to be
    // formed in 64 bits.
    EXPECT_EQ(times.last()[0].toULongLong(), quint64(INT_MAX) * 60000u);
}

// Minutes as the locale writes them ("1,000", its own digits) go to that time.
TEST(EcgGoToTime, FieldsAsTheLocaleWritesThem)
{
    // Both the group separator and the digits depend on the locale. 1,000 in en_US and 1.000 in
    // de_DE are a thousand minutes, 1000 * 60000 + 5 = 60000005 ms. The Arabic digits read 2
    // minutes and 50 ms, 2 * 60000 + 50 = 120050.
    const struct { const char *locale; const char *minutes; const char *ms; quint64 time; } cases[] = {
        {"en_US", "1,000", "5", 60000005u}, {"de_DE", "1.000", "5", 60000005u},
        {"ar_EG", "\u0662", "\u0665\u0660", 120050u},
    };
    // The default locale is shared by the whole process, so it is kept here and put back after the
    // loop.
    const QLocale before;
    for (const auto &c : cases) {
        // Set before the widget is constructed, because Qt widgets and validators pick up the
        // default locale when they are created.
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        GoToTheSetTimeWidget widget;
        QSignalSpy times(&widget, &GoToTheSetTimeWidget::timeChanged);
        widget.minutesField()->setText(QString::fromUtf8(c.minutes));
        widget.millisecondsField()->setText(QString::fromUtf8(c.ms));
        EXPECT_TRUE(widget.minutesField()->hasAcceptableInput()) << c.locale;
        widget.findChild<QPushButton *>()->click();
        ASSERT_EQ(times.size(), 1);
        EXPECT_EQ(times[0][0].toULongLong(), c.time) << c.locale;
    }
    QLocale::setDefault(before);
}

namespace {

const QStringList kTwelve = {"I (Einthoven)", "II", "III", "aVR", "aVL", "aVF",
                             "V1", "V2", "V3", "V4", "V5", "V6"};

QTreeWidgetItem *itemOf(EditEcgDialog &dialog, const QString &label)
{
    const QList<QTreeWidgetItem *> found = dialog.tree()->findItems(label, Qt::MatchExactly, 0);
    return found.isEmpty() ? nullptr : found.first();
}

// Keeps the order of the sources, which the tests below compare.
QStringList names(const QList<EcgSource *> &sources)
{
    QStringList list;
    for (const EcgSource *source : sources)
        list << source->name();
    return list;
}

} // namespace

// Three dialogs work on one model in turn. Each goes out of scope before the next opens, and the
// next starts from the sources the model still holds, so a selection has to survive its dialog.
TEST(EcgEditDialog, ChannelSelection)
{
    SyntheticWaveform record(kTwelve, 10, [](int, int) { return 0.0; });
    auto model = modelOver(&record.waveform);
    {
        EditEcgDialog dialog(&record.waveform);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Edit ECG"));
        EXPECT_EQ(dialog.tree()->headerItem()->text(0), QStringLiteral("Channel"));
        EXPECT_EQ(dialog.tree()->headerItem()->text(1), QStringLiteral("Visible"));
        dialog.setSources(model->sources());
        ASSERT_EQ(dialog.tree()->topLevelItemCount(), 12);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(dialog.tree()->topLevelItem(i)->checkState(1), Qt::Checked) << i;
        model->setSources(dialog.selectedSources());
        EXPECT_EQ(model->chartCount(), 12);
    }
    {
        EditEcgDialog dialog(&record.waveform);
        dialog.setSources(model->sources());
        itemOf(dialog, "II")->setCheckState(1, Qt::Unchecked);
        itemOf(dialog, "V6")->setCheckState(1, Qt::Unchecked);
        itemOf(dialog, "V1")->setCheckState(1, Qt::Unchecked);
        model->setSources(dialog.selectedSources());
        // Twelve channels less the three unchecked leave nine.
        EXPECT_EQ(model->chartCount(), 9);
        EXPECT_FALSE(model->findChart(DicomEcgSource("II")));
    }
    {
        EditEcgDialog dialog(&record.waveform);
        dialog.setSources(model->sources());
        EXPECT_EQ(itemOf(dialog, "II")->checkState(1), Qt::Unchecked);
        // Checked, unchecked and checked again: added once; then V6 before V1.
        itemOf(dialog, "II")->setCheckState(1, Qt::Checked);
        itemOf(dialog, "II")->setCheckState(1, Qt::Unchecked);
        itemOf(dialog, "II")->setCheckState(1, Qt::Checked);
        itemOf(dialog, "V6")->setCheckState(1, Qt::Checked);
        itemOf(dialog, "V1")->setCheckState(1, Qt::Checked);
        // The first nine are the channels that stayed checked. Those checked again follow in the
        // order of checking, not of the recording, so V6 comes before V1, and II appears once
        // despite being toggled.
        EXPECT_EQ(names(dialog.selectedSources()).mid(9), QStringList({"II", "V6", "V1"}));
        model->setSources(dialog.selectedSources());
        EXPECT_EQ(names(model->sources()).mid(9), QStringList({"II", "V6", "V1"}));
    }
}

// A header that declares more channels than it defines: only those that exist.
TEST(EcgEditDialog, ListsOnlyExistingChannels)
{
    // Three channels exist, two of them with the same name, while the count set below claims 13.
    // The dialog has to list three rows.
    SyntheticWaveform record({"I", "I", "V1"}, 10, [](int, int) { return 0.0; });
    record.waveform.setChannelCount(13);
    EditEcgDialog dialog(&record.waveform);
    ASSERT_EQ(dialog.tree()->topLevelItemCount(), 3);
    DicomEcgSource one(QStringLiteral("I"));
    dialog.setSources({&one});
    EXPECT_EQ(dialog.tree()->topLevelItem(0)->checkState(1), Qt::Checked);
    EXPECT_EQ(dialog.tree()->topLevelItem(1)->checkState(1), Qt::Checked);
    dialog.tree()->topLevelItem(1)->setCheckState(1, Qt::Unchecked);
    EXPECT_TRUE(dialog.selectedSources().isEmpty());
}
