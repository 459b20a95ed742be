#include "Halvex.h"

#include <math.h>
#include <string.h>

/* Rows or pivots whose magnitude falls below this count as zero. */
static const double kSingularLimit = 1e-11;

void hxMatrixIdentity(double *m)
{
    for (int i = 0; i < 16; ++i)
        m[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

HXError hxMatrixInvert(double *m)
{
    double scale[4];
    for (int i = 0; i < 4; ++i) {
        double largest = 0.0;
        for (int j = 0; j < 4; ++j) {
            const double magnitude = fabs(m[4 * i + j]);
            if (magnitude > largest)
                largest = magnitude;
        }
        /* Also true for a row of NaNs, which never compare larger. */
        if (!(largest >= kSingularLimit))
            return HXErrorBadMatrix;
        scale[i] = 1.0 / largest;
    }

    double inverse[16];
    hxMatrixIdentity(inverse);
    int used[4] = { 0, 0, 0, 0 };
    int pivotRow[4] = { 0, 0, 0, 0 };

    for (int k = 0; k < 4; ++k) {
        int r = -1;
        double best = 0.0;
        for (int i = 0; i < 4; ++i) {
            if (used[i])
                continue;
            const double candidate = fabs(m[4 * i + k]) * scale[i];
            if (r < 0 || candidate > best) {
                r = i;
                best = candidate;
            }
        }
        if (!(best >= kSingularLimit))
            return HXErrorBadMatrix;
        used[r] = 1;
        pivotRow[k] = r;

        const double reciprocal = 1.0 / m[4 * r + k];
        for (int j = k + 1; j < 4; ++j)
            m[4 * r + j] *= reciprocal;
        for (int j = 0; j < 4; ++j)
            inverse[4 * r + j] *= reciprocal;

        for (int q = 0; q < 4; ++q) {
            if (q == r)
                continue;
            const double f = m[4 * q + k];
            for (int j = k + 1; j < 4; ++j)
                m[4 * q + j] -= f * m[4 * r + j];
            for (int j = 0; j < 4; ++j)
                inverse[4 * q + j] -= f * inverse[4 * r + j];
        }
    }

    for (int k = 0; k < 4; ++k)
        memcpy(m + 4 * k, inverse + 4 * pivotRow[k], 4 * sizeof(double));
    return HXNoError;
}

void hxMatrixMultiply(double *out, const double *a, const double *b)
{
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            out[4 * i + j] = a[4 * i] * b[j] + a[4 * i + 1] * b[4 + j]
                + a[4 * i + 2] * b[8 + j] + a[4 * i + 3] * b[12 + j];
        }
    }
}

void hxMatrixTransformVector(double *out, const double *m, const double *v)
{
    for (int i = 0; i < 4; ++i)
        out[i] = m[4 * i] * v[0] + m[4 * i + 1] * v[1] + m[4 * i + 2] * v[2] + m[4 * i + 3] * v[3];
}

HXError hxMatrixRotation(double *m, HXEnum axis, double angle)
{
    hxMatrixIdentity(m);
    const double c = cos(angle);
    const double s = sin(angle);
    switch (axis) {
    case HXXAxis:
        m[5] = c;  m[6] = s;
        m[9] = -s; m[10] = c;
        return HXNoError;
    case HXYAxis:
        m[0] = c; m[2] = -s;
        m[8] = s; m[10] = c;
        return HXNoError;
    case HXZAxis:
        m[0] = c;  m[1] = s;
        m[4] = -s; m[5] = c;
        return HXNoError;
    default:
        return HXErrorBadValue;
    }
}

void hxMatrixTranslation(double *m, double dx, double dy, double dz)
{
    hxMatrixIdentity(m);
    m[3] = dx;
    m[7] = dy;
    m[11] = dz;
}
