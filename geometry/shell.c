/* Shell triangles, vertex numbering and surfaces. */
#include "shell.h"

#include "bitrange.h"
#include "log.h"
#include "rankmap.h"

#include <stdlib.h>
#include <string.h>

#define TRIANGLES_PER_BLOCK 10000
#define MAX_JOBS 256

/* Starts an empty shell with a triangle pool of three 32-bit corners per entry. The map is
   borrowed: freeShellMesh leaves it alone, and it must outlive the shell. */
ShellMesh *createShellMesh(VoxelMap *map)
{
    ShellMesh *shell = calloc(1, sizeof *shell);
    if (!shell)
        return NULL;
    shell->map = map;
    if (!initBlockPool(&shell->pool, 3 * (int32_t)sizeof(int32_t), TRIANGLES_PER_BLOCK)) {
        free(shell);
        return NULL;
    }
    return shell;
}

/* The pointers are reset after the free, so indexShellVertices can rebuild the index and
   freeShellMesh can follow a failed rebuild without freeing twice. */
static void freeVertexIndex(ShellMesh *shell)
{
    free(shell->vertexFlags);
    free(shell->vertexVoxels);
    free(shell->vertexTriangleCounts);
    free(shell->vertexFirst);
    free(shell->vertexTriangles);
    shell->vertexFlags = NULL;
    shell->vertexVoxels = shell->vertexTriangleCounts = shell->vertexFirst = shell->vertexTriangles = NULL;
}

void freeShellMesh(ShellMesh *shell)
{
    if (!shell)
        return;
    freeVertexIndex(shell);
    free(shell->triangles);
    free(shell->links);
    free(shell->edgeMarks);
    releaseBlockPool(&shell->pool);
    free(shell);
}

/* One worker's share: a range of layers, zLast included, and a pool of its own, so jobs running at
   once share no output. buildShellTriangles reads count and failed only after all jobs have
   finished. */
typedef struct {
    const VoxelMap *map;
    BlockPool pool;
    int64_t count;
    int32_t zFirst, zLast;   /* cube layers, relative to zMin */
    int failed;
} ShellJob;

/* The triangles of the cubes of layers zFirst..zLast. Only cubes whose eight
 * corners are not all alike are looked at: the rows are combined a word at
 * a time, so long uniform stretches cost nothing. */
static void buildShell(void *argument)
{
    ShellJob *job = argument;
    const VoxelMap *map = job->map;
    const ShellFormation *table = getShellFormationTable();
    const uint64_t sx = (uint64_t)map->sizeX, sy = (uint64_t)map->sizeY;
    const uint64_t slice = sx * sy;
    /* Two words more than the whole ones: one for a partial last word, and one so that reading
       word w + 1 below stays inside the row. */
    const uint64_t words = sx / 32 + 2;
    uint32_t *rows = calloc(5 * words, sizeof *rows);
    if (!rows) {
        job->failed = 1;
        return;
    }
    uint32_t *r[4] = { rows, rows + words, rows + 2 * words, rows + 3 * words };
    uint32_t *interesting = rows + 4 * words;
    /* Index distance of each cube corner from the lowest one: bit 0 of the corner number steps in
       x, bit 1 in y, bit 2 in z. With sx 10 and slice 200, corner 5 lies 201 further on. */
    const int32_t offsets[8] = { 0, 1, (int32_t)sx, (int32_t)sx + 1, (int32_t)slice, (int32_t)slice + 1,
                                 (int32_t)(slice + sx), (int32_t)(slice + sx) + 1 };
    for (int32_t z = job->zFirst; z <= job->zLast && !job->failed; ++z)
        for (uint64_t y = 0; y + 1 < sy && !job->failed; ++y) {
            const uint64_t base = ((uint64_t)z * sy + y) * sx;
            const uint64_t starts[4] = { base, base + sx, base + slice, base + slice + sx };
            for (int i = 0; i < 4; ++i) {
                extractBits(r[i], map->bits, starts[i], sx);
                r[i][sx / 32 + 1] = 0;
            }
            /* Cube x is worth a look unless bits x and x + 1 are set in all
             * four rows, or clear in all four. */
            const uint64_t used = (sx + 31) / 32;
            for (uint64_t w = 0; w < used; ++w) {
                const uint32_t all = r[0][w] & r[1][w] & r[2][w] & r[3][w];
                const uint32_t any = r[0][w] | r[1][w] | r[2][w] | r[3][w];
                const uint32_t allNext = r[0][w + 1] & r[1][w + 1] & r[2][w + 1] & r[3][w + 1];
                const uint32_t anyNext = r[0][w + 1] | r[1][w + 1] | r[2][w + 1] | r[3][w + 1];
                /* Bit x of the pair masks covers columns x and x + 1. Bit 31 takes its neighbour
                   from bit 0 of the next word; without that, surface would be missed or falsely
                   marked at word borders. */
                const uint32_t allPair = all & ((all >> 1) | (allNext << 31));
                const uint32_t anyPair = any | (any >> 1) | (anyNext << 31);
                interesting[w] = anyPair & ~allPair;
            }
            for (uint64_t w = 0; w < used && !job->failed; ++w) {
                uint32_t bits = interesting[w];
                while (bits) {
                    const uint64_t x = (w << 5) + (uint64_t)__builtin_ctz(bits);
                    bits &= bits - 1;
                    /* The last column has no right neighbour and so no cube, though its bit can be
                       marked when a set voxel there meets a clear bit beyond the row. */
                    if (x + 1 >= sx)
                        break;
                    /* Bit n of formation stands for corner n of offsets: row i supplies bits 2i
                       and 2i + 1. If only corners 0 and 5 are set, formation is 1 + 32 = 33. */
                    int formation = 0;
                    for (int i = 0; i < 4; ++i) {
                        formation |= (int)((r[i][x >> 5] >> (x & 31)) & 1u) << (2 * i);
                        formation |= (int)((r[i][(x + 1) >> 5] >> ((x + 1) & 31)) & 1u) << (2 * i + 1);
                    }
                    const ShellFormation *entry = &table[formation];
                    if (entry->triangleCount < 0) {
                        logProgress("ERROR: buildShell() - unknown cube formation #%d(0x%02x)\n", formation,
                                    formation);
                        /* The break leaves only the loop over this word; the tests of failed in
                           the outer loops end the job, and buildShellTriangles then discards the
                           triangles of all jobs. */
                        job->failed = 1;
                        break;
                    }
                    /* Fits 32 bits because buildShellTriangles refuses maps of more than INT32_MAX
                       voxels. Corners are stored as voxel indices until indexShellVertices
                       renumbers them. */
                    const int32_t corner = (int32_t)(base + x);
                    for (int t = 0; t < entry->triangleCount; ++t) {
                        int32_t *triangle = allocBlockPoolEntry(&job->pool);
                        if (!triangle) {
                            job->failed = 1;
                            break;
                        }
                        for (int c = 0; c < 3; ++c)
                            triangle[c] = corner + offsets[entry->triangles[t][c]];
                        ++job->count;
                    }
                }
            }
        }
    free(rows);
}

/* Copies a job's triangles, block by block in allocation order. */
static int32_t *copyJobTriangles(ShellJob *job, int32_t *out)
{
    int blocks = 0;
    for (BlockPoolBlock *b = job->pool.first; b; b = b->next)
        ++blocks;
    BlockPoolBlock **order = malloc((size_t)(blocks > 0 ? blocks : 1) * sizeof *order);
    if (!order)
        return NULL;
    int i = blocks;
    /* The pool's list starts with the newest block, so filling the array from the back restores
       the order of allocation. */
    for (BlockPoolBlock *b = job->pool.first; b; b = b->next)
        order[--i] = b;
    int64_t left = job->count;
    for (i = 0; i < blocks && left > 0; ++i) {
        /* A block's used entries are its capacity less what remains: with 6000 of 10000 remaining,
           4000 triangles are copied. They start right behind the block header, hence order[i] + 1. */
        const int64_t inBlock = job->pool.entriesPerBlock - order[i]->remaining;
        const int64_t take = inBlock < left ? inBlock : left;
        memcpy(out, order[i] + 1, (size_t)take * 3 * sizeof(int32_t));
        out += 3 * take;
        left -= take;
    }
    free(order);
    return out;
}

/* Splits the cube layers among jobs, waits for them and joins their triangles in order of k. As
   the ranges ascend in z, the triangles come out in the same order for any number of threads. Zero
   triangles still count as success here; indexShellVertices then refuses the shell. */
int buildShellTriangles(ShellMesh *shell)
{
    const VoxelMap *map = shell->map;
    if (map->voxelCount > INT32_MAX || map->sizeZ < 2)
        return 0;
    const VoxelJobPool *pool = map->pool;
    const int32_t layers = map->sizeZ - 1;
    int jobs = pool ? pool->threadCount : 1;
    if (jobs > MAX_JOBS)
        jobs = MAX_JOBS;
    if (jobs > layers)
        jobs = layers;
    if (jobs < 1)
        jobs = 1;
    /* The formation table is ready before any job reads it. */
    getShellFormationTable();

    ShellJob *job = calloc((size_t)jobs, sizeof *job);
    if (!job)
        return 0;
    int ok = 1, started = 0;
    const int32_t step = layers / jobs;
    for (int k = 0; k < jobs; ++k) {
        job[k].map = map;
        job[k].zFirst = k * step;
        /* The last job takes the remainder: 10 layers in 4 jobs give step 2 and the ranges 0-1,
           2-3, 4-5 and 6-9. */
        job[k].zLast = k == jobs - 1 ? layers - 1 : (k + 1) * step - 1;
        if (!initBlockPool(&job[k].pool, 3 * (int32_t)sizeof(int32_t), TRIANGLES_PER_BLOCK)) {
            ok = 0;
            break;
        }
        ++started;
        if (jobs < 2 || !pool)
            buildShell(&job[k]);
        else
            pool->submit(pool->context, buildShell, &job[k]);
    }
    /* Also needed when a later job could not be set up: those already submitted still use the job
       array, which is freed below. */
    if (jobs >= 2 && pool && started > 0)
        pool->wait(pool->context);

    int64_t total = 0;
    for (int k = 0; k < started; ++k) {
        ok = ok && !job[k].failed;
        total += job[k].count;
    }
    /* Keeps 3 * triangleCount within 32 bits, since later code computes corner positions such as 3
       * t + c in int32_t. */
    if (ok && total > INT32_MAX / 3)
        ok = 0;
    if (ok) {
        free(shell->triangles);
        shell->triangles = malloc((size_t)(total > 0 ? total : 1) * 3 * sizeof(int32_t));
        ok = shell->triangles != NULL;
        int32_t *out = shell->triangles;
        for (int k = 0; ok && k < started; ++k)
            ok = (out = copyJobTriangles(&job[k], out)) != NULL;
        shell->triangleCount = ok ? (int32_t)total : 0;
    }
    for (int k = 0; k < started; ++k)
        releaseBlockPool(&job[k].pool);
    free(job);
    if (ok)
        logProgress("%d triangles created\n", (int)total);
    return ok;
}

/* Turns the corners from voxel indices into dense vertex numbers, in place, and builds the tables
   between vertices and triangles. Numbers follow voxel order: corners 50, 7 and 90 alone become 1,
   0 and 2. The corners must be voxel indices on entry, so a second call needs them converted back
   first, as selectMaxShell does. */
int indexShellVertices(ShellMesh *shell)
{
    VoxelMap *map = shell->map;
    const int32_t triangles = shell->triangleCount;
    if (triangles < 1 || !map->work3)
        return 0;
    int64_t distinct = 0;
    for (int64_t i = 0; i < 3 * (int64_t)triangles; ++i) {
        const uint32_t v = (uint32_t)shell->triangles[i];
        /* work3 must be clear on entry: a bit left over from before would be missing from
           distinct, yet the rank map would number it. */
        uint32_t *word = &map->work3[v >> 5];
        if (!(*word & (1u << (v & 31)))) {
            *word |= 1u << (v & 31);
            ++distinct;
        }
    }
    VoxelRankMap *ranks = createVoxelRankMap(map->work3, map->voxelCount, (uint64_t)distinct);
    freeVertexIndex(shell);
    const int32_t n = (int32_t)distinct;
    shell->vertexFlags = calloc((size_t)n, 1);
    shell->vertexVoxels = malloc((size_t)n * sizeof(int32_t));
    shell->vertexTriangleCounts = calloc((size_t)n, sizeof(int32_t));
    shell->vertexFirst = malloc(((size_t)n + 1) * sizeof(int32_t));
    shell->vertexTriangles = malloc((size_t)triangles * 3 * sizeof(int32_t));
    const int ok = ranks && shell->vertexFlags && shell->vertexVoxels && shell->vertexTriangleCounts
                   && shell->vertexFirst && shell->vertexTriangles;
    if (ok) {
        for (int64_t i = 0; i < 3 * (int64_t)triangles; ++i) {
            const int32_t voxel = shell->triangles[i];
            const int32_t vertex = (int32_t)lookupVoxelRank(ranks, (uint64_t)voxel);
            shell->vertexVoxels[vertex] = voxel;
            shell->triangles[i] = vertex;
            ++shell->vertexTriangleCounts[vertex];
        }
        /* Running sums of the counts: 2, 3, 1 give 0, 2, 5, 6. The triangles of vertex v stand
           from vertexFirst[v] up to but not including vertexFirst[v + 1]. */
        shell->vertexFirst[0] = 0;
        for (int32_t v = 0; v < n; ++v)
            shell->vertexFirst[v + 1] = shell->vertexFirst[v] + shell->vertexTriangleCounts[v];
        int32_t *fill = calloc((size_t)(n > 0 ? n : 1), sizeof *fill);
        if (fill) {
            for (int32_t t = 0; t < triangles; ++t)
                for (int c = 0; c < 3; ++c) {
                    const int32_t v = shell->triangles[3 * t + c];
                    shell->vertexTriangles[shell->vertexFirst[v] + fill[v]++] = t;
                }
            free(fill);
        }
        shell->vertexCount = n;
        freeVoxelRankMap(ranks);
        clearVoxelMapBits(map, map->work3);
        return fill != NULL;
    }
    freeVoxelRankMap(ranks);
    /* The triangles may be half renumbered: the voxels stay marked for no
     * one, so the marks go and the shell is of no further use. */
    clearVoxelMapBits(map, map->work3);
    freeVertexIndex(shell);
    return 0;
}

/* Keeps the largest piece of triangles joined through links, found by flood fill from each
   unlabelled triangle, and drops the others. Ties go to the piece found first. When there is more
   than one piece, indexShellVertices runs again, so vertex numbers can change and the vertex flags
   start at zero. */
int selectMaxShell(ShellMesh *shell)
{
    const int32_t n = shell->triangleCount;
    int32_t *label = calloc((size_t)(n > 0 ? n : 1), sizeof *label);
    int32_t *queue = malloc((size_t)(n > 0 ? n : 1) * sizeof *queue);
    int32_t *sizes = calloc((size_t)n + 2, sizeof *sizes);
    int32_t *renumber = malloc((size_t)(n > 0 ? n : 1) * sizeof *renumber);
    if (!label || !queue || !sizes || !renumber) {
        free(label);
        free(queue);
        free(sizes);
        free(renumber);
        return 0;
    }
    int32_t pieces = 0;
    for (int32_t seed = 0; seed < n; ++seed) {
        if (label[seed])
            continue;
        const int32_t current = ++pieces;
        int32_t head = 0, tail = 0;
        queue[tail++] = seed;
        label[seed] = current;
        while (head < tail) {
            const int32_t t = queue[head++];
            for (int k = 0; k < 3; ++k) {
                const int32_t u = shell->links ? shell->links[3 * t + k] : -1;
                if (u < 0 || u >= n || label[u])
                    continue;
                /* Labelled when queued, not when taken out, so a triangle enters the queue once
                   and n entries are enough. */
                label[u] = current;
                queue[tail++] = u;
            }
        }
        sizes[current] = tail;
    }
    int ok = 1;
    if (pieces >= 2) {
        int32_t best = 1;
        for (int32_t l = 2; l <= pieces; ++l)
            if (sizes[l] > sizes[best])
                best = l;
        int32_t kept = 0;
        /* Labels 1, 2, 2, 1, 2 with piece 2 the largest give -1, 0, 1, -1, 2. A new number never
           exceeds the old one, so the move below works in place without overwriting a triangle
           still to be read. */
        for (int32_t t = 0; t < n; ++t)
            renumber[t] = label[t] == best ? kept++ : -1;
        for (int32_t t = 0; t < n; ++t) {
            if (renumber[t] < 0)
                continue;
            const int32_t to = renumber[t];
            for (int k = 0; k < 3; ++k) {
                /* Back to voxel indices for the renumbering below. */
                shell->triangles[3 * to + k] = shell->vertexVoxels[shell->triangles[3 * t + k]];
                if (shell->links) {
                    const int32_t u = shell->links[3 * t + k];
                    shell->links[3 * to + k] = u >= 0 && u < n ? renumber[u] : -1;
                }
            }
        }
        shell->triangleCount = kept;
        ok = indexShellVertices(shell);
    }
    if (ok)
        logProgress("selectMaxShell(): %d triangles left\n", (int)shell->triangleCount);
    free(label);
    free(queue);
    free(sizes);
    free(renumber);
    return ok;
}

/* Builds, numbers and links the shell, starting afresh until a round repairs nothing. Repairs set
   bits in the caller's map and stay there, even when a later round fails. Returns null on failure,
   which includes a map that yields no triangles. */
ShellMesh *buildShellMesh(VoxelMap *map, int flags)
{
    if (!map->work3 || map->voxelCount > INT32_MAX)
        return NULL;
    for (;;) {
        ShellMesh *shell = calloc(1, sizeof *shell);
        if (!shell)
            return NULL;
        shell->map = map;
        int result = 0;
        if (buildShellTriangles(shell) && indexShellVertices(shell))
            result = buildShellMeshLinks(shell, flags);
        if (!result) {
            freeShellMesh(shell);
            return NULL;
        }
        int repaired = 0;
        /* Result 2 asks for repair. With ShellNoRepair, or when no vertex has flag bit 1, the
           shell is kept as it is. */
        if (!(flags & ShellNoRepair) && result == 2 && shell->vertexCount > 0) {
            /* The flagged vertices join the object, and the shell is built
             * again round the enlarged map. */
            for (int32_t v = 0; v < shell->vertexCount; ++v) {
                if (!(shell->vertexFlags[v] & 1))
                    continue;
                const uint32_t voxel = (uint32_t)shell->vertexVoxels[v];
                map->bits[voxel >> 5] |= 1u << (voxel & 31);
                ++map->setCount;
                ++repaired;
            }
        }
        if (repaired) {
            freeShellMesh(shell);
            continue;
        }
        if (!(flags & ShellKeepAllPieces) && !selectMaxShell(shell)) {
            freeShellMesh(shell);
            return NULL;
        }
        return shell;
    }
}

IndexedSurface *buildShellSurface(VoxelMap *map, const double *origin, double spacing, int doublePrecision,
                                  int flags)
{
    ShellMesh *shell = buildShellMesh(map, flags);
    if (!shell)
        return NULL;
    const int32_t n = shell->vertexCount;
    const uint64_t sx = (uint64_t)map->sizeX, sy = (uint64_t)map->sizeY;
    void *vertices = malloc((size_t)(n > 0 ? n : 1) * 3 * (doublePrecision ? sizeof(double) : sizeof(float)));
    if (!vertices) {
        freeShellMesh(shell);
        return NULL;
    }
    for (int32_t v = 0; v < n; ++v) {
        /* With sx 10 and sy 20, index 1234 is x 4, y 3, z 6. With xMin -5, spacing 0.5 and origin
           10, x becomes 9.5 in the world. */
        const uint64_t i = (uint64_t)shell->vertexVoxels[v];
        const double p[3] = { (double)(int64_t)(i % sx) + map->xMin, (double)(int64_t)(i / sx % sy) + map->yMin,
                              (double)(int64_t)(i / (sx * sy)) + map->zMin };
        for (int k = 0; k < 3; ++k) {
            const double world = p[k] * spacing + origin[k];
            if (doublePrecision)
                ((double *)vertices)[3 * (size_t)v + k] = world;
            else
                ((float *)vertices)[3 * (size_t)v + k] = (float)world;
        }
    }
    const int precision = doublePrecision ? 1 : 0;
    IndexedSurface *surface = createIndexedSurface(precision, precision, vertices, n, shell->triangles,
                                                   shell->triangleCount, shell->links);
    if (!surface) {
        free(vertices);
        freeShellMesh(shell);
        return NULL;
    }
    /* The surface now holds these two arrays; the cleared pointers keep freeShellMesh from freeing
       them. */
    shell->triangles = NULL;
    shell->links = NULL;
    freeShellMesh(shell);
    return surface;
}

TriangleMesh *buildVoxelMapMesh(VoxelMap *map, const double *origin, double spacing, int flags)
{
    IndexedSurface *surface = buildShellSurface(map, origin, spacing, 1, flags);
    if (!surface)
        return NULL;
    TriangleMesh *mesh = createMeshFromSurface(surface, MeshLinkFaces | MeshBuildEdges | MeshStrictLinks);
    freeIndexedSurface(surface);
    return mesh;
}

/* Signed volume in voxel units; multiply by the cube of the spacing for world units. The arguments
   are vertex numbers, used without a range check, and indexShellVertices must have run. The map's
   minimum coordinates are left out because they cancel in the differences. */
double shellTetrahedronVolume(const ShellMesh *shell, int32_t a, int32_t b, int32_t c, int32_t d)
{
    const VoxelMap *map = shell->map;
    const uint64_t sx = (uint64_t)map->sizeX, sy = (uint64_t)map->sizeY;
    const int32_t vertices[4] = { a, b, c, d };
    double p[4][3];
    for (int k = 0; k < 4; ++k) {
        const uint64_t i = (uint64_t)shell->vertexVoxels[vertices[k]];
        p[k][0] = (double)(i % sx);
        p[k][1] = (double)(i / sx % sy);
        p[k][2] = (double)(i / (sx * sy));
    }
    double e[3][3];
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i)
            e[k][i] = p[k + 1][i] - p[0][i];
    /* Edges (1,0,0), (0,1,0) and (0,0,1) from a give det 1 and volume 1/6; swapping b and c gives
       -1/6. */
    const double det = e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1])
                       - e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0])
                       + e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
    return det / 6.0;
}

/* Sorts three values ascending in place and returns the middle one. The second comparison can
   bring the smallest value to the middle, so the first pair is compared again: 3, 2, 1 goes
   through 2, 3, 1 and 2, 1, 3 to 1, 2, 3. */
int32_t sortThreeInts(int32_t *values)
{
    int32_t swap;
    if (values[0] > values[1]) {
        swap = values[0];
        values[0] = values[1];
        values[1] = swap;
    }
    if (values[1] > values[2]) {
        swap = values[1];
        values[1] = values[2];
        values[2] = swap;
    }
    if (values[0] > values[1]) {
        swap = values[0];
        values[0] = values[1];
        values[1] = swap;
    }
    return values[1];
}
