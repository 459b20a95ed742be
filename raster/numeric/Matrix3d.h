#pragma once

class Matrix4d;

// A 3x3 matrix of doubles, row-major (row r, column c at index 3r + c).
class Matrix3d
{
public:
    Matrix3d(const double *row0, double m10, double m11, double m12, const double *row2);

    Matrix4d toMatrix4d() const;

    const double *data() const { return m_values; }
    double *data() { return m_values; }

private:
    double m_values[9];
};

// Rows a, b, d: two unit vectors perpendicular to the direction d and d itself
// (not normalised). A zero-length vector is left at zero instead of divided.
Matrix3d frameBasis(const double *direction);
