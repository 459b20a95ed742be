#pragma once

// A second base of paint tools that draw into the OpenGL overlay of a volume
// view. The view calls it with its overlay context current, the model-view
// matrix of the first volume loaded (OpenGL coordinates are its voxel
// coordinates), depth testing on and the clipping box planes enabled when
// clipping is on; it composites the overlay only when some tool drew.
class BaseVolumeGLPaintTool
{
public:
    virtual ~BaseVolumeGLPaintTool() = default;

    // True when anything was drawn.
    virtual bool paintGL() = 0;
};
