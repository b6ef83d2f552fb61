/*
 * Builds and combines 4 by 4 matrices that act on row vectors, so translation sits in the fourth
 * row and the left factor of a product acts first. The make functions start from a default matrix
 * and set only the cells they need; the scale, translate and rotate functions put such a matrix in
 * front of an existing one through CATransform3DConcat.
 */
#include "Platform/UIKit/CATransform3D.h"

#include <cmath>

CATransform3D CATransform3DMakeScale(CGFloat sx, CGFloat sy, CGFloat sz) {
    // The cells not set here keep their defaults, which must be those of the identity for this to
    // be a pure scale.
    CATransform3D t;
    t.m11 = sx;
    t.m22 = sy;
    t.m33 = sz;
    return t;
}

CATransform3D CATransform3DMakeTranslation(CGFloat tx, CGFloat ty, CGFloat tz) {
    CATransform3D t;
    t.m41 = tx;
    t.m42 = ty;
    t.m43 = tz;
    return t;
}

CATransform3D CATransform3DMakeRotation(CGFloat angle, CGFloat x, CGFloat y, CGFloat z) {
    double len = std::sqrt(x * x + y * y + z * z);
    // An axis of no length has no direction and would divide by zero, so it gives no rotation.
    if (len == 0) return CATransform3DIdentity;
    x /= len;
    y /= len;
    z /= len;
    // A quarter turn about z has c = 0 and s = 1, so m12 = 1 and m21 = -1, and the point (1, 0)
    // goes to (0, 1).
    double c = std::cos(angle), s = std::sin(angle), k = 1 - c;
    CATransform3D t;
    t.m11 = c + x * x * k;
    t.m12 = x * y * k + z * s;
    t.m13 = x * z * k - y * s;
    t.m21 = x * y * k - z * s;
    t.m22 = c + y * y * k;
    t.m23 = y * z * k + x * s;
    t.m31 = x * z * k + y * s;
    t.m32 = y * z * k - x * s;
    t.m33 = c + z * z * k;
    return t;
}

// The result applies a first, then b; swapping them generally gives another transform.
CATransform3D CATransform3DConcat(const CATransform3D& a, const CATransform3D& b) {
    const CGFloat A[4][4] = {{a.m11, a.m12, a.m13, a.m14}, {a.m21, a.m22, a.m23, a.m24},
                             {a.m31, a.m32, a.m33, a.m34}, {a.m41, a.m42, a.m43, a.m44}};
    const CGFloat B[4][4] = {{b.m11, b.m12, b.m13, b.m14}, {b.m21, b.m22, b.m23, b.m24},
                             {b.m31, b.m32, b.m33, b.m34}, {b.m41, b.m42, b.m43, b.m44}};
    CGFloat R[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            R[i][j] = 0;
            for (int k = 0; k < 4; ++k) R[i][j] += A[i][k] * B[k][j];
        }
    return {R[0][0], R[0][1], R[0][2], R[0][3], R[1][0], R[1][1], R[1][2], R[1][3],
            R[2][0], R[2][1], R[2][2], R[2][3], R[3][0], R[3][1], R[3][2], R[3][3]};
}

CATransform3D CATransform3DScale(const CATransform3D& t, CGFloat sx, CGFloat sy, CGFloat sz) {
    // The scale acts before t: with t moving by 10 and a scale of 2, x = 1 becomes 2 and then 12.
    return CATransform3DConcat(CATransform3DMakeScale(sx, sy, sz), t);
}

CATransform3D CATransform3DTranslate(const CATransform3D& t, CGFloat tx, CGFloat ty, CGFloat tz) {
    return CATransform3DConcat(CATransform3DMakeTranslation(tx, ty, tz), t);
}

CATransform3D CATransform3DRotate(const CATransform3D& t, CGFloat angle, CGFloat x, CGFloat y, CGFloat z) {
    return CATransform3DConcat(CATransform3DMakeRotation(angle, x, y, z), t);
}

bool CATransform3DIsIdentity(const CATransform3D& t) { return t == CATransform3DIdentity; }

bool CATransform3DIsAffine(const CATransform3D& t) {
    // The comparison is exact, and depth counts too: a z scale of 2 or a z translation makes the
    // answer false.
    return t.m13 == 0 && t.m14 == 0 && t.m23 == 0 && t.m24 == 0 && t.m31 == 0 && t.m32 == 0 && t.m33 == 1 &&
           t.m34 == 0 && t.m43 == 0 && t.m44 == 1;
}

CGAffineTransform CATransform3DGetAffineTransform(const CATransform3D& t) {
    // The z and perspective cells are dropped without a check, so CATransform3DIsAffine has to be
    // asked first where they matter.
    return {t.m11, t.m12, t.m21, t.m22, t.m41, t.m42};
}

CATransform3D CATransform3DMakeAffineTransform(const CGAffineTransform& a) {
    CATransform3D t;
    t.m11 = a.a;
    t.m12 = a.b;
    t.m21 = a.c;
    t.m22 = a.d;
    t.m41 = a.tx;
    t.m42 = a.ty;
    return t;
}
