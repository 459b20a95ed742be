#pragma once

#include "FormThread.h"
#include "PixelDataHandle.h"
#include "RenderConfig.h"
#include "SurfaceParams.h"
#include "WindowLevel.h"

#include <QSharedPointer>
#include <QString>
#include <QVector>

struct IndexedSurface;
struct TriangleOctree;

// One corner of an STL triangle on its way to a shared vertex.
struct StlVertexRecord
{
    float x;
    float y;
    float z;
    // 3 * triangle + corner number.
    int corner;
    // The sorted position of the record that stands for this one's vertex.
    int representative;
    int vertexIndex;
};

// One surface request of the volume form: build the surface of what the
// render configuration shows, write it to a file, or read one from a binary
// STL file. The form fills it through the setters, starts it and reads the
// results once it has finished.
class SurfaceServiceThread : public FormThread
{
    Q_OBJECT

public:
    enum Operation { NoOperation = 0, CreateOperation = 1, ExportOperation = 2, ImportOperation = 3 };
    enum ExportFormat { StlFormat = 0, PlyFormat = 1, ObjFormat = 2 };

    SurfaceServiceThread();
    ~SurfaceServiceThread() override;

    void setOperation(int operation) { m_operation = operation; }
    void setExportFormat(int format) { m_exportFormat = format; }
    void setFileName(const QString &fileName) { m_fileName = fileName; }
    void setSurface(const QSharedPointer<IndexedSurface> &surface) { m_surface = surface; }
    // 0xAARRGGBB, one per vertex, or none.
    void setColors(const QVector<quint32> &colors) { m_colors = colors; }
    void setVolumeModel(const PixelDataHandle &model) { m_volumeModel = model; }
    void setRenderConfig(const RenderConfig &config) { m_renderConfig = config; }
    void setWindowLevel(const WindowLevel &windowLevel) { m_windowLevel = windowLevel; }
    void setSurfaceParams(const SurfaceParams &params) { m_params = params; }

    int operation() const { return m_operation; }
    QString errorText() const { return m_errorText; }
    QSharedPointer<IndexedSurface> surface() const { return m_surface; }
    QSharedPointer<TriangleOctree> octree() const { return m_octree; }
    // 0xAARRGGBB, as setColors takes them.
    QVector<quint32> colors() const { return m_colors; }
    void surfaceMatrix(double out[16]) const;

    // From the name's last extension, in any case: ply, obj, else STL.
    static int exportFormatForFileName(const QString &fileName);

    // The file writers and the reader; each returns false or null and sets
    // *errorText to the message on failure.
    static bool writeStl(const QString &fileName, const IndexedSurface *surface, QString *errorText);
    static bool writePly(const QString &fileName, const IndexedSurface *surface, const QVector<quint32> &colors,
                         QString *errorText);
    static bool writeObj(const QString &fileName, const IndexedSurface *surface, QString *errorText);
    static QSharedPointer<IndexedSurface> readStl(const QString &fileName, QString *errorText);
    // Welds records that lie within 1e-8 of the box size of each other;
    // the number of distinct vertices.
    static int mergeVertices(StlVertexRecord *records, int count);
    // Null with *errorText set when memory runs out.
    static QSharedPointer<TriangleOctree> buildOctree(const IndexedSurface *surface, QString *errorText);

protected:
    void run() override;

private:
    void buildSurface();
    void writeSurface();
    void importSurface();
    void traceColors(const class VolumeModel *model, double scale);
    void resetSurfaceMatrix(double scale);

    int m_operation = NoOperation;
    QString m_errorText;
    QString m_fileName;
    int m_exportFormat = StlFormat;
    PixelDataHandle m_volumeModel;
    RenderConfig m_renderConfig;
    WindowLevel m_windowLevel;
    SurfaceParams m_params;
    QSharedPointer<IndexedSurface> m_surface;
    QSharedPointer<TriangleOctree> m_octree;
    QVector<quint32> m_colors;
    double m_surfaceMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
