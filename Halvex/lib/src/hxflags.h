/* Bits of a context's flags word. The device programs test these bits, so
 * they are part of the format shared with device code; plain C that an
 * OpenCL C compiler accepts. */
#ifndef HXFLAGS_H
#define HXFLAGS_H

#define HX_FLAG_MPR_RENDER 0x10u
#define HX_FLAG_CLIP_BY_SCREEN 0x20u
#define HX_FLAG_CURVED_RENDER 0x40u
#define HX_FLAG_BACKGROUND_IMAGE 0x80u
#define HX_FLAG_MIP_RENDER 0x100u
#define HX_FLAG_MINIP_RENDER 0x200u
#define HX_FLAG_AIP_RENDER 0x400u
#define HX_FLAG_DISABLE_OCTREE 0x10000u

/* At most one of these is set at a time. */
#define HX_FLAG_PROJECTIONS (HX_FLAG_MIP_RENDER | HX_FLAG_MINIP_RENDER | HX_FLAG_AIP_RENDER)

/* The bit of a flag id (HXFlagClipByScreen ... HXFlagDisableOctree), 0 for
 * anything else. */
#define HX_FLAG_BIT(id) \
    ((id) == 1501 ? HX_FLAG_CLIP_BY_SCREEN : \
     (id) == 1502 ? HX_FLAG_MIP_RENDER : \
     (id) == 1503 ? HX_FLAG_MPR_RENDER : \
     (id) == 1504 ? HX_FLAG_CURVED_RENDER : \
     (id) == 1505 ? HX_FLAG_BACKGROUND_IMAGE : \
     (id) == 1506 ? HX_FLAG_MINIP_RENDER : \
     (id) == 1507 ? HX_FLAG_AIP_RENDER : \
     (id) == 1601 ? HX_FLAG_DISABLE_OCTREE : 0u)

#endif /* HXFLAGS_H */
