/* Records local to the trace program. */
#ifndef OPENCL_TRACE_DEVICE_H
#define OPENCL_TRACE_DEVICE_H

/* The current sample point and the per-step increment, both in normalised
 * volume coordinates. */
typedef struct LAYER_TRACE_DATA {
    float3 p;
    float3 step;
} LAYER_TRACE_DATA;

/* The ray direction in scaled voxel units and the packed normal of the face
 * where the ray enters. */
typedef struct LAYER_FRAME_DATA {
    float3 ray;
    int normal;
} LAYER_FRAME_DATA;

typedef struct LAYER_FRAME_TRACE_DATA {
    LAYER_TRACE_DATA traceData;
    LAYER_FRAME_DATA frameData;
} LAYER_FRAME_TRACE_DATA;

typedef struct TRACE_LOCAL_DATA {
    LAYER_FRAME_TRACE_DATA frameTraceData;
    int nSteps;
    float lastStep;
} TRACE_LOCAL_DATA;

#endif /* OPENCL_TRACE_DEVICE_H */
