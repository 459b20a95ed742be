#include "EndoscopyRenderView.h"
#include "CinePlayerSteps.h"
#include "Halvex.h"
#include "VolumeModel.h"

#include <QElapsedTimer>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

namespace {

constexpr double LookAheadMm = 20.0;
constexpr int Attempts = 6;
constexpr double Shortening = 0.7;
// Degrees per second about each axis.
constexpr double TurnLimit = 15.0;
constexpr int GridSize = 19;
// The search's own degree factor, a little under pi / 180; the library's view
// rotation keeps its own.
constexpr double SearchRadians = 0.01745311111111111;

// The library's queries take voxel i as spanning i..i+1; model space has the
// voxel centres at the integers.
constexpr double QueryOffset = 0.5;

bool inverseModelView(HXContext *context, double out[16])
{
    return hxGetLayerModelViewMatrix(context, 0, out) == HXNoError && hxMatrixInvert(out) == HXNoError;
}

void transformPoint(const double m[16], const double in[3], double out[3])
{
    const double v[4] = {in[0], in[1], in[2], 1.0};
    double r[4];
    hxMatrixTransformVector(r, m, v);
    out[0] = r[0];
    out[1] = r[1];
    out[2] = r[2];
}

// The direction that becomes the viewing direction after turning by yaw about
// eye y and then by pitch about eye x.
void candidateDirection(double yaw, double pitch, double out[4])
{
    double ry[16], rx[16];
    hxMatrixRotation(ry, HXYAxis, yaw * SearchRadians);
    hxMatrixRotation(rx, HXXAxis, pitch * SearchRadians);
    hxMatrixInvert(ry);
    hxMatrixInvert(rx);
    const double forward[4] = {0.0, 0.0, 1.0, 0.0};
    double turned[4];
    hxMatrixTransformVector(turned, rx, forward);
    hxMatrixTransformVector(out, ry, turned);
}

// The first visible voxel on the model-space segment from a to b: true when
// the query answered and something visible lies on it.
bool segmentBlocked(HXContext *context, std::mutex &lock, const double a[3], const double b[3])
{
    const float section[6] = {float(a[0] + QueryOffset), float(a[1] + QueryOffset), float(a[2] + QueryOffset),
                              float(b[0] + QueryOffset), float(b[1] + QueryOffset), float(b[2] + QueryOffset)};
    float t = -1.0f;
    std::lock_guard<std::mutex> guard(lock);
    // A failed query is no evidence of an open way.
    if (hxIntersectSections(context, 1, section, &t) != HXNoError)
        return true;
    return t >= 0.0f;
}

} // namespace

bool EndoscopyRenderView::lookAheadPoint(double lookAhead, double yaw, double pitch, double out[3]) const
{
    double inverse[16];
    if (!m_context || !inverseModelView(m_context, inverse))
        return false;
    double direction[4];
    candidateDirection(yaw, pitch, direction);
    const double ahead[3] = {lookAhead * direction[0], lookAhead * direction[1], lookAhead * direction[2]};
    transformPoint(inverse, ahead, out);
    return true;
}

void EndoscopyRenderView::searchDirection(double lookAhead, double yawCentre, double pitchCentre,
                                          double halfRange)
{
    m_pathFound = false;
    double inverse[16];
    if (!m_context || !inverseModelView(m_context, inverse))
        return;
    const double step = halfRange * 2.0 / 18.0;
    std::array<double, GridSize> yaws, pitches;
    for (int i = 0; i < GridSize; ++i) {
        yaws[i] = yawCentre - halfRange + i * step;
        pitches[i] = pitchCentre - halfRange + i * step;
    }
    // Directions indexed pitch-major, yaw inner.
    constexpr int Count = GridSize * GridSize;
    std::vector<double> directions(size_t(Count) * 3);
    for (int j = 0; j < GridSize; ++j)
        for (int i = 0; i < GridSize; ++i) {
            double d[4];
            candidateDirection(yaws[i], pitches[j], d);
            double *target = &directions[size_t(j * GridSize + i) * 3];
            target[0] = d[0];
            target[1] = d[1];
            target[2] = d[2];
        }
    const double origin[3] = {0.0, 0.0, 0.0};
    double eye[3];
    transformPoint(inverse, origin, eye);

    std::vector<float> points(size_t(Count) * 3);
    std::vector<float> distances(Count);
    std::vector<double> modelPoints(size_t(Count) * 3);
    double length = lookAhead;
    for (int attempt = 0; attempt < Attempts; ++attempt, length *= Shortening) {
        for (int k = 0; k < Count; ++k) {
            const double ahead[3] = {length * directions[size_t(k) * 3], length * directions[size_t(k) * 3 + 1],
                                     length * directions[size_t(k) * 3 + 2]};
            double *p = &modelPoints[size_t(k) * 3];
            transformPoint(inverse, ahead, p);
            for (int c = 0; c < 3; ++c)
                points[size_t(k) * 3 + c] = float(p[c] + QueryOffset);
        }
        std::fill(distances.begin(), distances.end(), -1.0f);
        HXError error;
        {
            std::lock_guard<std::mutex> guard(m_renderMutex);
            error = hxFindNearestVisibleVoxels(m_context, Count, points.data(), nullptr, distances.data());
        }
        // Without an answer (no classified octree, no memory) there is no direction.
        if (error != HXNoError)
            return;
        int best = -1;
        float bestDistance = 0.0f;
        for (int k = 0; k < Count; ++k) {
            const float d = distances[k];
            // A NaN is never the farthest.
            if (!(d >= 0.0f))
                continue;
            if (best < 0 || d > bestDistance) {
                best = k;
                bestDistance = d;
                m_steerYaw = yaws[k % GridSize];
                m_steerPitch = pitches[k / GridSize];
            }
        }
        if (best >= 0 && !segmentBlocked(m_context, m_renderMutex, eye, &modelPoints[size_t(best) * 3])) {
            m_pathFound = true;
            return;
        }
    }
}

bool EndoscopyRenderView::findDirection(double lookAhead)
{
    QElapsedTimer clock;
    clock.start();
    searchDirection(lookAhead, 0.0, 0.0, 45.0);
    if (m_pathFound)
        searchDirection(lookAhead, m_steerYaw, m_steerPitch, 7.0);
    if (m_pathFound)
        searchDirection(lookAhead, m_steerYaw, m_steerPitch, 1.0);
    m_searchTime = clock.elapsed() * 0.001;
    return m_pathFound;
}

void EndoscopyRenderView::flightStep()
{
    // A flight started before a volume is shown waits for one.
    VolumeModel *model = volumeCount() > 0 ? volumeModel(0) : nullptr;
    const double extent = model ? model->extent() : 0.0;
    if (!m_context || !(extent > 0.0))
        return;
    const qint64 now = CinePlayerSteps::now();
    const double dt = double(now - m_lastStepTime) / 1000.0;
    const double move = m_speed * dt / extent;
    const double lookAhead = LookAheadMm / extent;

    bool blocked = false;
    bool moved = false;
    // A zero move would read as blocked: the library answers 0 for an empty segment.
    if (m_pathFound && move != 0.0) {
        double inverse[16];
        double eye[3] = {0.0, 0.0, 0.0}, ahead[3] = {0.0, 0.0, move};
        if (inverseModelView(m_context, inverse)) {
            const double origin[3] = {0.0, 0.0, 0.0}, forward[3] = {0.0, 0.0, move};
            transformPoint(inverse, origin, eye);
            transformPoint(inverse, forward, ahead);
            blocked = segmentBlocked(m_context, m_renderMutex, eye, ahead);
        } else {
            blocked = true;
        }
        if (!blocked) {
            hxTranslateView(m_context, 0.0, 0.0, -move);
            moved = true;
        }
    }
    if (!blocked) {
        if (m_mouseSteering) {
            m_pathFound = true;
            m_steerYaw = m_steerPitch = 0.0;
            emit modelMatrixChanged();
        } else if (findDirection(lookAhead)) {
            const double limit = TurnLimit * dt;
            m_steerYaw = std::max(-limit, std::min(limit, m_steerYaw));
            m_steerPitch = std::max(-limit, std::min(limit, m_steerPitch));
            hxRotateView(m_context, 0.0, 0.0, 0.0, HXYAxis, m_steerYaw);
            hxRotateView(m_context, 0.0, 0.0, 0.0, HXXAxis, m_steerPitch);
            emit modelMatrixChanged();
        } else {
            blocked = true;
        }
    }
    if (blocked) {
        // The eye may have moved before the search found no way on.
        if (moved)
            emit modelMatrixChanged();
        // While the user steers the flight only waits.
        if (!m_mouseSteering) {
            if (m_flightTimerId != -1)
                killTimer(m_flightTimerId);
            m_flightTimerId = -1;
            m_pathFound = false;
            emit cameraStopped();
        }
    }
    m_lastStepTime = now;
    m_embedded.renderRequested = true;
    repaint();
}
