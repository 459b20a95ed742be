#pragma once

// Registers the study list's images (flags, previews, icons) once per
// process; safe from any thread. The module, the tiles and the thumbnail
// loader call it, so that the study list's classes work without the module.
void ensureStudyListResources();
