// Double-precision vectors for the level compiler. Geometry is built in
// doubles and only rounded to the file's floats when the level is written,
// so long chains of plane clips do not drift.
#pragma once

#include <cmath>

struct vec3d_t {
    double v[3] = {0, 0, 0};

    vec3d_t() = default;
    constexpr vec3d_t(double x, double y, double z) : v{x, y, z} {}
    double &operator[](int i) { return v[i]; }
    double operator[](int i) const { return v[i]; }
};

inline vec3d_t operator+(const vec3d_t &a, const vec3d_t &b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
inline vec3d_t operator-(const vec3d_t &a, const vec3d_t &b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
inline vec3d_t operator-(const vec3d_t &a) {
    return {-a[0], -a[1], -a[2]};
}
inline vec3d_t operator*(const vec3d_t &a, double s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}
inline vec3d_t operator*(double s, const vec3d_t &a) {
    return a * s;
}

inline double Vec_Dot(const vec3d_t &a, const vec3d_t &b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline vec3d_t Vec_Cross(const vec3d_t &a, const vec3d_t &b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double Vec_Length(const vec3d_t &a) {
    return std::sqrt(Vec_Dot(a, a));
}
// Returns the length before normalising; a zero vector stays zero.
inline double Vec_Normalize(vec3d_t &a) {
    double len = Vec_Length(a);
    if (len > 0) {
        a[0] /= len;
        a[1] /= len;
        a[2] /= len;
    }
    return len;
}
inline vec3d_t Vec_Lerp(const vec3d_t &a, const vec3d_t &b, double t) {
    return a + (b - a) * t;
}

// An axis-aligned box that starts inverted, so the first point sets it.
struct bounds_t {
    vec3d_t mins{1e30, 1e30, 1e30};
    vec3d_t maxs{-1e30, -1e30, -1e30};

    bool empty() const { return mins[0] > maxs[0]; }
    void add(const vec3d_t &p) {
        for (int i = 0; i < 3; i++) {
            if (p[i] < mins[i])
                mins[i] = p[i];
            if (p[i] > maxs[i])
                maxs[i] = p[i];
        }
    }
    void add(const bounds_t &b) {
        if (!b.empty()) {
            add(b.mins);
            add(b.maxs);
        }
    }
};

// True when the boxes overlap by more than eps on every axis.
inline bool Bounds_Overlap(const bounds_t &a, const bounds_t &b, double eps) {
    for (int i = 0; i < 3; i++) {
        if (a.mins[i] >= b.maxs[i] - eps || b.mins[i] >= a.maxs[i] - eps)
            return false;
    }
    return true;
}
