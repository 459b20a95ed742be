/*
 * Answers which corners a box face touches by following the face's edges to their end points.
 */
#include "UnitBox.h"

namespace UnitBox {

bool faceHasCorner(int face, int corner)
{
    if (face < 0 || face >= FaceCount)
        return false;
    for (int edge : Faces[face]) {
        if (Edges[edge][0] == corner || Edges[edge][1] == corner)
            return true;
    }
    return false;
}

int firstCorner(int face)
{
    // The face is not checked here, so it must be a valid index into Faces.
    return Edges[Faces[face][0]][0];
}

} // namespace UnitBox
