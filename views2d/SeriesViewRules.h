#pragma once

#include "WindowLevel.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <Qt>

// The arithmetic of the image series view and the study view, kept apart
// from the widgets so that each rule is tested on its own: paging, the wheel,
// the initial windows of the display modes, the DSA mask and ADC partners,
// the grid counts read from the settings and the study title.
namespace SeriesViewRules {

// Display modes of a series view.
enum DisplayMode { NormalMode = 0, DsaMode = 1, AdcMode = 2 };
// Wheel operations.
enum WheelOperation { NoWheelOperation = 0, WheelImages = 1, WheelFrames = 2 };

// Images a click or a page key moves by: one, or a whole page.
int scrollStep(bool scrollOneImage, int rows, int columns);
// Index of the last position of the image scroll bar; 0 for an empty
// sequence or an empty grid.
int lastPageIndex(int imageCount, int rows, int columns, bool scrollOneImage);
// The start image after moving by delta: past the end wraps to 0; a page
// lying wholly before the first image becomes the last full page.
int scrollTarget(int start, int delta, int imageCount, int imagesPerPage);
// Scroll bar position that shows the start image.
int scrollBarValue(int start, int imageCount, int rows, int columns, bool scrollOneImage);

// Operation to modifiers, from the two wheel settings (0 none, 1 images,
// 2 frames); the Alt entry wins when both name one operation.
QMap<int, int> wheelOperations(int plainOperation, int altOperation);
// What a wheel turn does: images when there is nothing else to step, frames
// when there is one page, else the operation whose modifiers match exactly.
int wheelOperation(int frameSliderPositions, int imageSliderPositions,
                   const QMap<int, int> &operations, Qt::KeyboardModifiers modifiers);
// Positions of a slider: (maximum - minimum + single step) / single step.
int sliderPositions(int minimum, int maximum, int singleStep);
// Ctrl+wheel zoom: 1.05 per notch of 120, fractional notches from touch-pads
// included.
double wheelZoom(double baseZoom, int angleDelta);

// Initial windows of the three modes from the series' default window
// ((0, 0, 0) when it has none) and the two stored DSA settings (invalid
// QVariants when not stored): normal and ADC take the series' window, DSA
// its width with the centre at -width/3 unless the settings say otherwise.
void initialWindowLevels(const WindowLevel &seriesDefault, const QVariant &dsaCenterSetting,
                         const QVariant &dsaWidthSetting, WindowLevel out[3]);
// The user's window of a mode when valid, else the initial one.
WindowLevel effectiveWindowLevel(const WindowLevel &user, const WindowLevel &initial);

// Where the DSA mask of a shown image lies.
struct FrameLocation
{
    int image = 0;
    int group = 0;
    int frame = 0;
};
// A multi-frame image subtracts its own frame maskIndex; a series of several
// groups the same image in group maskIndex; otherwise image maskIndex.
FrameLocation dsaMaskLocation(int image, int phase, int maskIndex, int objectFrameCount,
                              int groupCount);
// The other phase of an ADC pair; -1 unless the sequence has exactly two.
int adcPartnerGroup(int phase, int groupCount);

// Grid counts read from the settings, bounded to what the settings page
// offers: images 1..10 per side; series 0..10, where one side 0 means the
// automatic arrangement for both.
int imageGridCount(const QVariant &setting);
void seriesGridCounts(const QVariant &rowsSetting, const QVariant &columnsSetting, int &rows,
                      int &columns);

// The non-empty parts joined with ", ".
QString joinTitle(const QStringList &parts);

} // namespace SeriesViewRules
