#pragma once

// The unit cube [0, 1]^3 that a box matrix maps into model space: its corners,
// edges and faces, shared by the view that clips with the box and the tool
// that draws and edits it.
namespace UnitBox {

// Corner k has u = bit 0 of k, v = bit 1, w = bit 2.
constexpr int CornerCount = 8;
constexpr int EdgeCount = 12;
constexpr int FaceCount = 6;

constexpr double Corners[CornerCount][3] = {
    { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 },
    { 0, 0, 1 }, { 1, 0, 1 }, { 0, 1, 1 }, { 1, 1, 1 },
};

// Pairs of corners.
constexpr int Edges[EdgeCount][2] = {
    { 0, 1 }, { 1, 3 }, { 3, 2 }, { 2, 0 }, { 1, 5 }, { 3, 7 },
    { 2, 6 }, { 0, 4 }, { 4, 5 }, { 5, 7 }, { 7, 6 }, { 6, 4 },
};

// Four edges per face; face i is also clip plane i of the view.
constexpr int Faces[FaceCount][4] = {
    { 0, 1, 2, 3 },  // w = 0
    { 0, 4, 8, 7 },  // v = 0
    { 1, 5, 9, 4 },  // u = 1
    { 2, 6, 10, 5 }, // v = 1
    { 3, 7, 11, 6 }, // u = 0
    { 8, 11, 10, 9 }, // w = 1
};

constexpr double OutwardNormals[FaceCount][3] = {
    { 0, 0, -1 }, { 0, -1, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { -1, 0, 0 }, { 0, 0, 1 },
};

// Whether corner k lies on face f (ends one of its edges).
bool faceHasCorner(int face, int corner);
// The first corner of the face's first edge.
int firstCorner(int face);

} // namespace UnitBox
