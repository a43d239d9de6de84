/*
 * Small value types for vectors, colours and 2D affine transforms, passed by value and compared
 * exactly, with no tolerance.
 */
#pragma once
#include <cmath>
#include <string_view>

namespace km {

struct Vec2 {
    float x = 0, y = 0;
    friend Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
    friend Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
    friend Vec2 operator*(Vec2 a, float s) { return {a.x * s, a.y * s}; }
    friend bool operator==(Vec2 a, Vec2 b) { return a.x == b.x && a.y == b.y; }
    float length() const { return std::sqrt(x * x + y * y); }
};

struct Vec3 {
    float x = 0, y = 0, z = 0;
    friend bool operator==(Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
};

// RGBA, each 0..1.
struct Color {
    float r = 1, g = 1, b = 1, a = 1;
    friend bool operator==(Color x, Color y) { return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a; }
    Color withAlpha(float alpha) const { return {r, g, b, alpha}; }
    static Color white() { return {1, 1, 1, 1}; }
    static Color clear() { return {0, 0, 0, 0}; }
    // "#RGB", "#RGBA", "#RRGGBB" or "#RRGGBBAA". On failure `out` is left as it was.
    static bool parseHtml(std::string_view text, Color& out);
};

// `t` is not clamped, so values outside 0..1 extrapolate.
inline float lerp(float a, float b, float t) {
    return a + (b - a) * t;
}

// 2D affine transform: x' = a*x + c*y + tx, y' = b*x + d*y + ty.
struct Affine {
    float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    Vec2 apply(Vec2 p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // Leaves out the translation, as suits directions and lengths such as a radius.
    Vec2 applyVector(Vec2 v) const { return {a * v.x + c * v.y, b * v.x + d * v.y}; }
    // The product applies `n` first and then `m`, so a world matrix is the parent's world times
    // the child's local.
    friend Affine operator*(const Affine& m, const Affine& n) {
        return {m.a * n.a + m.c * n.b, m.b * n.a + m.d * n.b,          m.a * n.c + m.c * n.d,
                m.b * n.c + m.d * n.d, m.a * n.tx + m.c * n.ty + m.tx, m.b * n.tx + m.d * n.ty + m.ty};
    }
    Affine inverse() const {
        float det = a * d - b * c;
        // A transform with a zero scale has no inverse; the identity is returned instead of
        // dividing by zero.
        if (det == 0) return {};
        float ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
        return {ia, ib, ic, id, -(ia * tx + ic * ty), -(ib * tx + id * ty)};
    }
    // Scales first, then rotates, then moves. At 90 degrees with scale 1 and no offset, (1, 0)
    // goes to about (0, 1).
    static Affine trs(Vec2 t, float degrees, Vec2 s) {
        // Unrotated transforms skip the trigonometry and keep exact zeros off the diagonal.
        if (degrees == 0) return {s.x, 0, 0, s.y, t.x, t.y};
        float rad = degrees * 3.14159265358979f / 180.0f;
        float cs = std::cos(rad), sn = std::sin(rad);
        return {cs * s.x, sn * s.x, -sn * s.y, cs * s.y, t.x, t.y};
    }
};

} // namespace km
