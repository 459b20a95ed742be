/* How CUDA devices are accepted and rated. Plain inline helpers, so that the
 * figures can be checked on machines without a GPU. */
#ifndef HXCUDA_RATING_H
#define HXCUDA_RATING_H

#ifdef __CUDACC__
#define HX_HOST_DEVICE __host__ __device__
#else
#define HX_HOST_DEVICE
#endif

/* The backend carries code for compute capability 7.5 and up only: an older
 * device would be listed and then fail every launch. */
#define HX_CUDA_MIN_MAJOR 7
#define HX_CUDA_MIN_MINOR 5

static inline HX_HOST_DEVICE int hxCudaCapabilityUsable(int major, int minor)
{
    return major > HX_CUDA_MIN_MAJOR || (major == HX_CUDA_MIN_MAJOR && minor >= HX_CUDA_MIN_MINOR);
}

/* Looked up by 16 * major + minor in table order; unknown capabilities take
 * the last row's count. */
static inline HX_HOST_DEVICE int hxCudaCoresPerSM(int major, int minor)
{
    static const int table[][2] = {
        { 0x10, 8 },   { 0x11, 8 },   { 0x12, 8 },   { 0x13, 8 },   { 0x20, 32 },  { 0x21, 48 },
        { 0x30, 192 }, { 0x32, 192 }, { 0x35, 192 }, { 0x37, 192 }, { 0x50, 128 }, { 0x52, 128 },
    };
    const int rows = (int)(sizeof table / sizeof table[0]);
    const int key = 16 * major + minor;
    for (int i = 0; i < rows; ++i) {
        if (table[i][0] == key)
            return table[i][1];
    }
    return table[rows - 1][1];
}

/* The raw speed figure: multiprocessors x factor x cores x kHz x 1000. The
 * emulation device (9999.9999) counts one core at full factor. */
static inline double hxCudaSpeed(int major, int minor, int multiprocessors, int clockKHz)
{
    int cores = 1;
    double factor = 1.0;
    if (!(major == 9999 && minor == 9999)) {
        cores = hxCudaCoresPerSM(major, minor);
        factor = major == 3 ? 0.5 : 1.0;
    }
    return multiprocessors * factor * cores * (double)clockKHz * 1000.0;
}

#endif /* HXCUDA_RATING_H */
