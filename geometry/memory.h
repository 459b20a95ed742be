/* Allocation services shared by the geometry library's modules. */
#ifndef GEOMETRY_MEMORY_H
#define GEOMETRY_MEMORY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Zero-filled memory for count elements of size bytes, or null. Either value
 * beyond 32 bits is refused before anything is allocated: sizes derived from
 * voxel counts and file contents must never wrap into a small allocation. */
void *checkedCalloc(uint64_t count, uint64_t size);

/* Memory of size bytes, or null; sizes beyond 32 bits are refused. */
void *checkedMalloc(uint64_t size);

#ifdef __cplusplus
}
#endif

#endif /* GEOMETRY_MEMORY_H */
