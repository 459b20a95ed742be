/*
 * Finds the viewer interface of a form by dynamic_cast, which needs the full definition of Form.
 */
#include "ImageViewerFormInterface.h"

#include "Form.h"

ImageViewerFormInterface *ImageViewerFormInterface::of(Form *form)
{
    return dynamic_cast<ImageViewerFormInterface *>(form);
}
