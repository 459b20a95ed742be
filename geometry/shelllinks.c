/* Linking the shell's triangles edge to edge, with the clean-up of
 * duplicates, closed tetrahedra and edges of more than two triangles. */
#include "shell.h"

#include "log.h"

#include <stdlib.h>
#include <string.h>

/* The run's valid length is vertexTriangleCounts[vertex], which shrinks with removals while the
   start stays fixed. */
static int32_t *run(const ShellMesh *shell, int32_t vertex)
{
    return shell->vertexTriangles + shell->vertexFirst[vertex];
}

static int holds(const int32_t *triangle, int32_t vertex)
{
    return triangle[0] == vertex || triangle[1] == vertex || triangle[2] == vertex;
}

/* Closes the gap, which keeps the run ascending and leaves a spare slot at its end. A triangle not
   in the run changes nothing. */
static void removeFromRun(ShellMesh *shell, int32_t vertex, int32_t triangle)
{
    int32_t *entries = run(shell, vertex);
    int32_t *count = &shell->vertexTriangleCounts[vertex];
    for (int32_t i = 0; i < *count; ++i)
        if (entries[i] == triangle) {
            memmove(entries + i, entries + i + 1, (size_t)(*count - i - 1) * sizeof *entries);
            --*count;
            return;
        }
}

/* Shifts larger entries up to keep the run ascending. There is no capacity check: the caller must
   have freed a slot in this run first, as removeShellTriangle does. */
static void insertIntoRun(ShellMesh *shell, int32_t vertex, int32_t triangle)
{
    int32_t *entries = run(shell, vertex);
    int32_t *count = &shell->vertexTriangleCounts[vertex];
    int32_t i = *count;
    while (i > 0 && entries[i - 1] > triangle) {
        entries[i] = entries[i - 1];
        --i;
    }
    entries[i] = triangle;
    ++*count;
}

/* Keeps the triangles dense by moving the last one into the freed slot: removing 4 of 10 renumbers
   triangle 9 to 4. Callers holding triangle numbers must allow for that. Links are not adjusted,
   so removals belong before linkShellTriangles. */
void removeShellTriangle(ShellMesh *shell, int32_t t)
{
    for (int c = 0; c < 3; ++c)
        removeFromRun(shell, shell->triangles[3 * t + c], t);
    const int32_t last = --shell->triangleCount;
    if (last == t)
        return;
    /* The moved triangle leaves its runs under the old number and re-enters under the new one,
       because the smaller number belongs at another place in the ascending order. */
    for (int c = 0; c < 3; ++c)
        removeFromRun(shell, shell->triangles[3 * last + c], last);
    memcpy(&shell->triangles[3 * t], &shell->triangles[3 * last], 3 * sizeof(int32_t));
    if (shell->edgeMarks)
        shell->edgeMarks[t] = shell->edgeMarks[last];
    for (int c = 0; c < 3; ++c)
        insertIntoRun(shell, shell->triangles[3 * t + c], t);
}

/* Searches the run of a alone. A triangle stored as (b, c, a) matches, while (b, a, c) has the
   opposite winding and does not. */
int32_t findShellTriangle(const ShellMesh *shell, int32_t a, int32_t b, int32_t c)
{
    const int32_t *entries = run(shell, a);
    for (int32_t i = 0; i < shell->vertexTriangleCounts[a]; ++i) {
        const int32_t *t = &shell->triangles[3 * entries[i]];
        for (int k = 0; k < 3; ++k)
            if (t[k] == a && t[(k + 1) % 3] == b && t[(k + 2) % 3] == c)
                return entries[i];
    }
    return -1;
}

static void flagVertices(ShellMesh *shell, const int32_t *vertices, int count)
{
    for (int i = 0; i < count; ++i)
        shell->vertexFlags[vertices[i]] |= 1;
}

/* Triangles count as duplicates when they share all three corners, whatever their winding. No copy
   survives: three equal triangles add 3 to the result, and their corners are flagged. */
int32_t removeDuplicateTriangles(ShellMesh *shell)
{
    int32_t removed = 0;
    int32_t t = 0;
    while (t < shell->triangleCount) {
        /* Copied by value, since removals overwrite triangle slots while the corners are still
           needed. */
        const int32_t corners[3] = { shell->triangles[3 * t], shell->triangles[3 * t + 1],
                                     shell->triangles[3 * t + 2] };
        int any = 0;
        for (;;) {
            /* The search restarts after each removal because the run has shifted and numbers may
               have changed. */
            int32_t duplicate = -1;
            const int32_t *entries = run(shell, corners[0]);
            for (int32_t i = 0; i < shell->vertexTriangleCounts[corners[0]] && duplicate < 0; ++i) {
                const int32_t u = entries[i];
                if (u != t && holds(&shell->triangles[3 * u], corners[1])
                    && holds(&shell->triangles[3 * u], corners[2]))
                    duplicate = u;
            }
            if (duplicate < 0)
                break;
            /* The last triangle moves into the removed slot: t may be it. */
            const int32_t last = shell->triangleCount - 1;
            removeShellTriangle(shell, duplicate);
            if (t == last)
                t = duplicate;
            ++removed;
            any = 1;
        }
        if (!any) {
            ++t;
            continue;
        }
        /* t is not advanced afterwards: its slot now holds the former last triangle, which still
           has to be examined. */
        removeShellTriangle(shell, t);
        ++removed;
        flagVertices(shell, corners, 3);
    }
    return removed;
}

/* Looks across each edge for a neighbour and tests whether the two belong to a closed tetrahedron.
   One tetrahedron counts as 2, for two pairs of triangles. Returns -1 when the marks cannot be
   allocated. */
int32_t removeDuplicateTrianglePairs(ShellMesh *shell)
{
    free(shell->edgeMarks);
    shell->edgeMarks = calloc((size_t)(shell->triangleCount > 0 ? shell->triangleCount : 1), 1);
    if (!shell->edgeMarks)
        return -1;
    int32_t removed = 0;
    int32_t t = 0;
    while (t < shell->triangleCount) {
        int gone = 0;
        for (int k = 0; k < 3 && !gone; ++k) {
            /* Bit k is set once edge k has been matched from the triangle on its other side, so
               the same pair is not tested twice. */
            if (shell->edgeMarks[t] & (1 << k))
                continue;
            const int32_t a = shell->triangles[3 * t + k];
            const int32_t b = shell->triangles[3 * t + (k + 1) % 3];
            const int32_t c = shell->triangles[3 * t + (k + 2) % 3];
            const int32_t *entries = run(shell, a);
            for (int32_t i = 0; i < shell->vertexTriangleCounts[a] && !gone; ++i) {
                const int32_t u = entries[i];
                if (u == t)
                    continue;
                const int32_t *other = &shell->triangles[3 * u];
                int j = -1;
                for (int m = 0; m < 3; ++m)
                    if (other[m] == b && other[(m + 1) % 3] == a)
                        j = m;
                if (j < 0)
                    continue;
                shell->edgeMarks[u] |= (uint8_t)(1 << j);
                /* d is the neighbour's corner off the shared edge. With (a, b, c) and the
                   neighbour on b, a, d, the missing faces are (a, c, d) and (c, b, d); in these
                   four every edge occurs once in each direction. */
                const int32_t d = other[(j + 2) % 3];
                const int32_t first = findShellTriangle(shell, a, c, d);
                const int32_t second = findShellTriangle(shell, c, b, d);
                if (first < 0 || second < 0)
                    continue;
                /* Four triangles close a tetrahedron: all go, the others in
                 * descending order so no slot moves under a later removal. */
                int32_t others[3] = { u, first, second };
                sortThreeInts(others);
                const int32_t vertices[4] = { a, b, c, d };
                /* self follows t when t is the last triangle and gets moved. With 12 triangles, t
                   = 11 and others 3, 5 and 8, removing 8 puts t into slot 8, where it stays until
                   its own removal. */
                int32_t self = t;
                for (int m = 2; m >= 0; --m) {
                    const int32_t last = shell->triangleCount - 1;
                    removeShellTriangle(shell, others[m]);
                    if (self == last)
                        self = others[m];
                }
                removeShellTriangle(shell, self);
                flagVertices(shell, vertices, 4);
                removed += 2;
                gone = 1;
            }
        }
        if (!gone)
            ++t;
    }
    free(shell->edgeMarks);
    shell->edgeMarks = NULL;
    return removed;
}

/* Of exactly three candidates, the first that holds b -> a still unlinked. */
static int32_t selectShellEdgeLink(const ShellMesh *shell, const int32_t *candidates, int count, int32_t a,
                                   int32_t b)
{
    /* Three candidates plus the asking triangle make four on the edge, which can be split into two
       pairs. Other counts yield -1, and linking then fails. */
    if (count != 3)
        return -1;
    /* Candidates come from an ascending run, so the lowest suitable triangle number wins. */
    for (int i = 0; i < count; ++i) {
        const int32_t *u = &shell->triangles[3 * candidates[i]];
        for (int j = 0; j < 3; ++j)
            if (u[j] == b && u[(j + 1) % 3] == a && shell->links[3 * candidates[i] + j] == -1)
                return candidates[i];
    }
    return -1;
}

/* Fills both sides of an edge at once, so links are mutual. It needs final triangle numbers and
   runs. On failure the partly filled links stay allocated in the shell. */
int32_t linkShellTriangles(ShellMesh *shell)
{
    const int32_t n = shell->triangleCount;
    free(shell->links);
    shell->links = malloc((size_t)(n > 0 ? n : 1) * 3 * sizeof(int32_t));
    if (!shell->links)
        return -1;
    /* All bytes 0xFF make each int32_t -1, the mark of an unlinked edge. */
    memset(shell->links, 0xFF, (size_t)n * 3 * sizeof(int32_t));
    int32_t conflicts = 0;
    for (int32_t t = 0; t < n; ++t)
        for (int k = 0; k < 3; ++k) {
            if (shell->links[3 * t + k] != -1)
                continue;
            const int32_t a = shell->triangles[3 * t + k];
            const int32_t b = shell->triangles[3 * t + (k + 1) % 3];
            int32_t candidates[8];
            int count = 0;
            const int32_t *entries = run(shell, a);
            for (int32_t i = 0; i < shell->vertexTriangleCounts[a]; ++i) {
                const int32_t u = entries[i];
                if (u != t && holds(&shell->triangles[3 * u], b)) {
                    /* Counting continues past the eight stored candidates; such a count is
                       rejected later, so slots that were never filled are not read. */
                    if (count < 8)
                        candidates[count] = u;
                    ++count;
                }
            }
            int32_t chosen;
            if (count == 0) {
                logProgress("ERROR: shell mesh triangle #%d edge {%d,%d} has no links!\n", (int)t, (int)a, (int)b);
                return -1;
            } else if (count == 1) {
                chosen = candidates[0];
            } else {
                shell->vertexFlags[a] |= 1;
                shell->vertexFlags[b] |= 1;
                chosen = selectShellEdgeLink(shell, candidates, count, a, b);
                if (chosen < 0) {
                    logProgress("ERROR: shell mesh triangle #%d edge {%d,%d} has %d links!\n", (int)t, (int)a,
                                (int)b, count);
                    return -1;
                }
                ++conflicts;
            }
            const int32_t *u = &shell->triangles[3 * chosen];
            /* A neighbour with matching winding runs the shared edge from b to a, so the position
               of b is its edge number. For edge 1-2 of (1, 2, 3) and the neighbour (2, 1, 5), j is
               0. */
            const int j = u[0] == b ? 0 : (u[1] == b ? 1 : (u[2] == b ? 2 : -1));
            /* An entry already taken means a third triangle claims this edge, and overwriting it
               would break the mutual links. */
            if (j < 0 || shell->links[3 * chosen + j] != -1) {
                logProgress("buildShellMeshLinks(): something wrong\n");
                return -1;
            }
            shell->links[3 * t + k] = chosen;
            shell->links[3 * chosen + j] = t;
        }
    return conflicts;
}

/* Both clean-ups come before linking because they renumber triangles. Duplicates go first, so the
   tetrahedron search meets no two triangles on the same three corners. */
int buildShellMeshLinks(ShellMesh *shell, int flags)
{
    const int32_t duplicates = removeDuplicateTriangles(shell);
    logProgress("buildShellMeshLinks(): %d duplicate triangles removed(%d triangles left)\n", (int)duplicates,
                (int)shell->triangleCount);
    const int32_t pairs = removeDuplicateTrianglePairs(shell);
    if (pairs < 0)
        return 0;
    logProgress("buildShellMeshLinks(): %d duplicate triangles pairs removed(%d triangles left)\n", (int)pairs,
                (int)shell->triangleCount);
    int result = duplicates || pairs ? 2 : 1;
    const int32_t linkConflicts = linkShellTriangles(shell);
    if (linkConflicts < 0)
        return 0;
    if (linkConflicts > 0)
        result = 2;

    int32_t fanConflicts = 0;
    /* The walk relies on unambiguous links, so it is skipped when any edge had to be resolved. */
    if (linkConflicts == 0 && (flags & ShellFanCheck)) {
        /* A vertex whose fan closes before it has met all its triangles has
         * more than one fan. */
        for (int32_t v = 0; v < shell->vertexCount; ++v) {
            const int32_t count = shell->vertexTriangleCounts[v];
            /* A vertex can lose all its triangles in the clean-up and then has no fan to walk. */
            if (count < 1)
                continue;
            const int32_t first = run(shell, v)[0];
            int32_t current = first, visited = 0;
            do {
                ++visited;
                const int32_t *t = &shell->triangles[3 * current];
                /* Crossing the edge that starts at v leads to the next triangle around v. The
                   limit on visited ends a walk that never returns to first. */
                const int k = t[0] == v ? 0 : (t[1] == v ? 1 : 2);
                current = shell->links[3 * current + k];
            } while (current >= 0 && current != first && visited <= count);
            /* If two cones of four triangles touch at v, count is 8 but the walk closes after 4,
               so v is flagged. */
            if (current == first && visited < count) {
                shell->vertexFlags[v] |= 1;
                fanConflicts += 2;
            }
        }
        if (fanConflicts)
            result = 2;
    }
    /* Each such vertex added 2 to fanConflicts, so the halved value is the number of flagged
       vertices. */
    logProgress("buildShellMeshLinks(): %d conflictsResolved\n",
                (int)(linkConflicts > 0 ? linkConflicts : fanConflicts / 2));
    return result;
}
