#pragma once

#include "WindowLevel.h"

class Form;
class ImageView;

// What the views and the 2-D tools ask of the image viewer form. The form
// lives in a module above this library, so they reach it through this
// interface (a dynamic_cast of the view's form) instead of its header.
class ImageViewerFormInterface
{
public:
    virtual ~ImageViewerFormInterface() = default;

    // The image viewer behind a form; null for any other form.
    static ImageViewerFormInterface *of(Form *form);

    // The window/level shown in the view's series: its initial one while the
    // current one is not valid; (0, 0, 0) for a view outside an image series.
    virtual WindowLevel windowLevelOf(ImageView *view) const = 0;
    // Applies the window/level to the view's series alone when that series is
    // outside the user's selection, else to the whole selection and its
    // selector.
    virtual void setWindowLevel(ImageView *view, const WindowLevel &windowLevel) = 0;
    // Turns the images of the selection by the angle, in degrees.
    virtual void rotateImages(double angle) = 0;
};
