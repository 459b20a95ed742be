#pragma once

struct VoxelMap;
class VolumeRenderView;

// The object under widget position (x, y) of the view: the six-connected set
// of visible voxels of layer 0 that the view ray meets first. The map spans
// layer 0's volume with rows rounded up to whole 32-bit words; its main bit
// array holds the visible voxels, work3 the object. Null when there is no
// object there. The caller frees the map (freeVoxelMap).
VoxelMap *objectCutMask(VolumeRenderView *view, int x, int y);
