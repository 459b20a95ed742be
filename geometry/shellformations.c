/* The table of 2x2x2 cube formations of the voxel shell. */
#include "shell.h"

#include <pthread.h>
#include <string.h>

/* Bit k of formation means that cube corner k is a set voxel. A count of 0 is a defined formation
   without triangles, unlike the -1 of an undefined table entry. */
typedef struct {
    int formation;
    int count;
    int8_t triangles[6][3];
} BaseFormation;

/* Triangle corners are always empty voxels; formation 1 gives (1, 2, 4),
 * whose normal (1, 1, 1) points away from the set corner. */
static const BaseFormation bases[] = {
    { 0, 0, { { 0 } } },
    { 233, 0, { { 0 } } },
    { 255, 0, { { 0 } } },
    { 243, 0, { { 0 } } },
    { 249, 0, { { 0 } } },
    { 254, 0, { { 0 } } },
    { 126, 0, { { 0 } } },
    { 185, 0, { { 0 } } },
    { 217, 0, { { 0 } } },
    { 150, 0, { { 0 } } },
    { 153, 0, { { 0 } } },
    { 1, 1, { { 1, 2, 4 } } },
    { 3, 2, { { 2, 4, 3 }, { 3, 4, 5 } } },
    { 6, 2, { { 0, 5, 6 }, { 3, 6, 5 } } },
    { 7, 2, { { 3, 4, 5 }, { 4, 3, 6 } } },
    { 15, 2, { { 4, 5, 6 }, { 6, 5, 7 } } },
    { 89, 1, { { 1, 7, 5 } } },
    { 97, 1, { { 1, 2, 7 } } },
    { 113, 1, { { 1, 2, 7 } } },
    { 129, 6, { { 1, 3, 5 }, { 3, 2, 6 }, { 1, 2, 3 }, { 1, 5, 4 }, { 4, 5, 6 }, { 4, 6, 2 } } },
    { 145, 3, { { 1, 3, 5 }, { 3, 2, 6 }, { 1, 2, 3 } } },
    { 177, 2, { { 1, 2, 6 }, { 3, 1, 6 } } },
    { 209, 2, { { 1, 2, 5 }, { 2, 3, 5 } } },
    { 241, 1, { { 1, 2, 3 } } },
};

/* Quarter turns about z, x and y as corner permutations. */
static const int turnZ[8] = { 1, 3, 0, 2, 5, 7, 4, 6 };
static const int turnX[8] = { 4, 5, 0, 1, 6, 7, 2, 3 };
static const int turnY[8] = { 1, 5, 3, 7, 0, 4, 2, 6 };

static ShellFormation table[256];
static pthread_once_t tableOnce = PTHREAD_ONCE_INIT;

/* Moves the set corners and the triangle corners by the same permutation p. Turning formation 1
   with (1, 2, 4) about z gives formation 2 with (3, 0, 5). A rotation is no mirroring, so the
   winding still faces away from the set voxels; source is copied along and keeps naming the base. */
static void rotate(const ShellFormation *from, int fromFormation, const int *p, ShellFormation *to, int *toFormation)
{
    int formation = 0;
    for (int k = 0; k < 8; ++k)
        if (fromFormation & (1 << k))
            formation |= 1 << p[k];
    *to = *from;
    for (int t = 0; t < from->triangleCount; ++t)
        for (int c = 0; c < 3; ++c)
            to->triangles[t][c] = (int8_t)p[from->triangles[t][c]];
    *toFormation = formation;
}

/* The first writer wins, so the order of the bases decides which one supplies a formation that
   several can reach. */
static void derive(const ShellFormation *entry, int formation)
{
    if (table[formation].triangleCount == -1)
        table[formation] = *entry;
}

/* f, then A, A^2, A^3 of it, each written when still undefined. */
static void deriveTurnsAboutZ(ShellFormation entry, int formation, int includeSelf)
{
    if (includeSelf)
        derive(&entry, formation);
    for (int i = 0; i < 3; ++i) {
        /* entry is a copy of the caller's, so stepping it forward here leaves the caller's own
           rotation sequence intact. */
        ShellFormation next;
        int nextFormation;
        rotate(&entry, formation, turnZ, &next, &nextFormation);
        derive(&next, nextFormation);
        entry = next;
        formation = nextFormation;
    }
}

static void buildTable(void)
{
    for (int f = 0; f < 256; ++f) {
        memset(&table[f], 0, sizeof table[f]);
        table[f].triangleCount = -1;
    }
    for (size_t b = 0; b < sizeof bases / sizeof bases[0]; ++b) {
        ShellFormation base;
        memset(&base, 0, sizeof base);
        base.triangleCount = bases[b].count;
        base.source = bases[b].formation;
        memcpy(base.triangles, bases[b].triangles, sizeof bases[b].triangles);
        /* Written without the undefined check: a base replaces whatever an earlier base's rotation
           left in its own slot. */
        table[bases[b].formation] = base;
        deriveTurnsAboutZ(base, bases[b].formation, 0);
        const int *axes[2] = { turnX, turnY };
        /* Three turns about x and three about y, each followed by all four positions about z, make
           24 results, and the base with its z turns makes 4 more. Four of the 28 repeat, because
           half turns about x and y differ by a half turn about z, which leaves the 24 rotations of
           a cube. */
        for (int a = 0; a < 2; ++a) {
            ShellFormation entry = base;
            int formation = bases[b].formation;
            for (int i = 0; i < 3; ++i) {
                ShellFormation next;
                int nextFormation;
                rotate(&entry, formation, axes[a], &next, &nextFormation);
                deriveTurnsAboutZ(next, nextFormation, 1);
                entry = next;
                formation = nextFormation;
            }
        }
    }
}

const ShellFormation *getShellFormationTable(void)
{
    /* Concurrent first callers wait here until the table is complete; after that it is only read,
       so no lock is needed. */
    pthread_once(&tableOnce, buildTable);
    return table;
}
