// awk: the numeric functions (exp, log, sin, cos, atan2 and the power
// operator). The C library's versions carry tables of tens of KiB; these
// are the classic compact polynomial forms, accurate to about one unit in
// the last place. Integer powers are computed in double-double arithmetic
// and so come out correctly rounded.
#include "textproc/awk.h"

#include <cmath>
#include <cstring>

namespace {

uint64_t bits_of(double d)
{
    uint64_t u;
    memcpy(&u, &d, 8);
    return u;
}

double from_bits(uint64_t u)
{
    double d;
    memcpy(&d, &u, 8);
    return d;
}

int high_word(double d) { return int(bits_of(d) >> 32); }

// y * 2^k for any k.
double scale2(double y, int k)
{
    while (k > 1023) {
        y *= 0x1p1023;
        k -= 1023;
    }
    while (k < -1022) {
        y *= 0x1p-1022;
        k += 1022;
    }
    return y * from_bits(uint64_t(k + 1023) << 52);
}

// The nearest integer (ties away from zero do not matter here).
double round_nearest(double v) { return fabs(v) < 0x1p51 ? (v + 0x1.8p52) - 0x1.8p52 : v; }

const double ln2_hi = 6.93147180369123816490e-01, ln2_lo = 1.90821492927058770002e-10;

// x = y0 + y1 - n * pi/2 with |y0 + y1| <= pi/4, for |x| up to about 1.6e6.
int reduce_pio2(double x, double *y0, double *y1)
{
    const double invpio2 = 6.36619772367581382433e-01, pio2_1 = 1.57079632673412561417e+00,
                 pio2_1t = 6.07710050650619224932e-11, pio2_2 = 6.07710050630396597660e-11,
                 pio2_2t = 2.02226624879595063154e-21, pio2_3 = 2.02226624871116645580e-21,
                 pio2_3t = 8.47842766036889956997e-32;
    double fn = round_nearest(x * invpio2);
    double r = x - fn * pio2_1, w = fn * pio2_1t;
    int j = (high_word(x) >> 20) & 0x7ff;
    *y0 = r - w;
    if (j - ((high_word(*y0) >> 20) & 0x7ff) > 16) {
        double t = r;
        w = fn * pio2_2;
        r = t - w;
        w = fn * pio2_2t - ((t - r) - w);
        *y0 = r - w;
        if (j - ((high_word(*y0) >> 20) & 0x7ff) > 49) {
            t = r;
            w = fn * pio2_3;
            r = t - w;
            w = fn * pio2_3t - ((t - r) - w);
            *y0 = r - w;
        }
    }
    *y1 = (r - *y0) - w;
    return int(int64_t(fmod(fn, 4.0)) & 3);
}

double kernel_sin(double x, double y)
{
    const double S1 = -1.66666666666666324348e-01, S2 = 8.33333333332248946124e-03,
                 S3 = -1.98412698298579493134e-04, S4 = 2.75573137070700676789e-06,
                 S5 = -2.50507602534068634195e-08, S6 = 1.58969099521155010221e-10;
    double z = x * x, w = z * z, r = S2 + z * (S3 + z * S4) + z * w * (S5 + z * S6), v = z * x;
    return x - ((z * (0.5 * y - v * r) - y) - v * S1);
}

double kernel_cos(double x, double y)
{
    const double C1 = 4.16666666666666019037e-02, C2 = -1.38888888888741095749e-03,
                 C3 = 2.48015872894767294178e-05, C4 = -2.75573143513906633035e-07,
                 C5 = 2.08757232129817482790e-09, C6 = -1.13596475577881948265e-11;
    double z = x * x, w = z * z;
    double r = z * (C1 + z * (C2 + z * C3)) + w * w * (C4 + z * (C5 + z * C6));
    double hz = 0.5 * z;
    w = 1.0 - hz;
    return w + (((1.0 - w) - hz) + (z * r - x * y));
}

double sin_or_cos(double x, bool cosine)
{
    if (!std::isfinite(x))
        return x - x;
    if (fabs(x) > 0x1p20 * 1.5707963267948966) // beyond exact reduction: keep it in range
        x = fmod(x, 6.283185307179586477);
    double y0 = x, y1 = 0;
    int n = fabs(x) <= 0.785398163397448 ? 0 : reduce_pio2(x, &y0, &y1);
    n = (n + cosine) & 3;
    double r = n & 1 ? kernel_cos(y0, y1) : kernel_sin(y0, y1);
    return n & 2 ? -r : r;
}

double atan_of(double x)
{
    const double atanhi[] = {4.63647609000806093515e-01, 7.85398163397448278999e-01,
                             9.82793723247329054082e-01, 1.57079632679489655800e+00};
    const double atanlo[] = {2.26987774529616870924e-17, 3.06161699786838301793e-17,
                             1.39033110312309984516e-17, 6.12323399573676603587e-17};
    const double aT[] = {3.33333333333329318027e-01,  -1.99999999998764832476e-01,
                         1.42857142725034663711e-01,  -1.11111104054623557880e-01,
                         9.09088713343650656196e-02,  -7.69187620504482999495e-02,
                         6.66107313738753120669e-02,  -5.83357013379057348645e-02,
                         4.97687799461593236017e-02,  -3.65315727442169155270e-02,
                         1.62858201153657823623e-02};
    bool neg = x < 0;
    double a = fabs(x);
    if (a >= 0x1p66)
        return neg ? -(atanhi[3] + atanlo[3]) : atanhi[3] + atanlo[3];
    int id = -1;
    if (a >= 0.4375) {
        if (a < 1.1875) {
            if (a < 0.6875) {
                id = 0;
                a = (2.0 * a - 1.0) / (2.0 + a);
            } else {
                id = 1;
                a = (a - 1.0) / (a + 1.0);
            }
        } else if (a < 2.4375) {
            id = 2;
            a = (a - 1.5) / (1.0 + 1.5 * a);
        } else {
            id = 3;
            a = -1.0 / a;
        }
    } else {
        a = x;
    }
    double z = a * a, w = z * z;
    double s1 = z * (aT[0] + w * (aT[2] + w * (aT[4] + w * (aT[6] + w * (aT[8] + w * aT[10])))));
    double s2 = w * (aT[1] + w * (aT[3] + w * (aT[5] + w * (aT[7] + w * aT[9]))));
    if (id < 0)
        return a - a * (s1 + s2);
    z = atanhi[id] - ((a * (s1 + s2) - atanlo[id]) - a);
    return neg ? -z : z;
}

// The product of two doubles as an unevaluated sum p + e.
void two_product(double a, double b, double *p, double *e)
{
    *p = a * b;
    if (!(fabs(a) < 0x1p995 && fabs(b) < 0x1p995) || *p == 0) {
        *e = 0;
        return;
    }
    const double split = 134217729.0;
    double c = split * a, ah = c - (c - a), al = a - ah;
    c = split * b;
    double bh = c - (c - b), bl = b - bh;
    *e = ((ah * bh - *p) + ah * bl + al * bh) + al * bl;
}

// (h, l) *= (bh, bl) in double-double arithmetic.
void dd_multiply(double *h, double *l, double bh, double bl)
{
    double p, e;
    two_product(*h, bh, &p, &e);
    e += *h * bl + *l * bh;
    *h = p + e;
    *l = std::isfinite(*h) ? e - (*h - p) : 0;
}

// log(x) for finite x > 0 as an unevaluated sum h + l, good to about
// 2^-60 relative: x = 2^k m, log(m) = 2s + s R(s^2) with s = (m-1)/(m+1).
void log_dd(double x, double *h, double *l)
{
    const double Lg1 = 6.666666666666735130e-01, Lg2 = 3.999999999940941908e-01,
                 Lg3 = 2.857142874366239149e-01, Lg4 = 2.222219843214978396e-01,
                 Lg5 = 1.818357216161805012e-01, Lg6 = 1.531383769920937332e-01,
                 Lg7 = 1.479819860511658591e-01;
    int k = 0;
    if (x < 0x1p-1022) {
        x *= 0x1p54;
        k = -54;
    }
    uint64_t u = bits_of(x);
    k += int((u >> 52) & 0x7ff) - 1023;
    double m = from_bits((u & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);
    if (m > 1.41421356237309504880) {
        m *= 0.5;
        k++;
    }
    double f = m - 1.0, uh = 2.0 + f, ul = f - (uh - 2.0);
    double sh = f / uh, p, e;
    two_product(sh, uh, &p, &e);
    double sl = (((f - p) - e) - sh * ul) / uh;
    double z = sh * sh, w = z * z;
    double R = z * (Lg1 + w * (Lg3 + w * (Lg5 + w * Lg7))) + w * (Lg2 + w * (Lg4 + w * Lg6));
    double lh = 2 * sh, ll = 2 * sl + sh * R;
    // k log 2 + (lh + ll); k * ln2_hi is exact.
    double kh = k * ln2_hi, sum = kh + lh;
    double err = fabs(kh) >= fabs(lh) ? lh - (sum - kh) : kh - (sum - lh);
    *h = sum;
    *l = err + ll + k * ln2_lo;
}

} // namespace

double awk_exp(double x)
{
    const double P1 = 1.66666666666666019037e-01, P2 = -2.77777777770155933842e-03,
                 P3 = 6.61375632143793436117e-05, P4 = -1.65339022054652515390e-06,
                 P5 = 4.13813679705723846039e-08;
    if (x != x)
        return x;
    if (x > 7.09782712893383973096e+02)
        return HUGE_VAL;
    if (x < -7.45133219101941108420e+02)
        return 0;
    double k = round_nearest(x * 1.44269504088896338700e+00);
    double hi = x - k * ln2_hi, lo = k * ln2_lo;
    double r = hi - lo, t = r * r;
    double c = r - t * (P1 + t * (P2 + t * (P3 + t * (P4 + t * P5))));
    double y = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
    return scale2(y, int(k));
}

double awk_log(double x)
{
    const double Lg1 = 6.666666666666735130e-01, Lg2 = 3.999999999940941908e-01,
                 Lg3 = 2.857142874366239149e-01, Lg4 = 2.222219843214978396e-01,
                 Lg5 = 1.818357216161805012e-01, Lg6 = 1.531383769920937332e-01,
                 Lg7 = 1.479819860511658591e-01;
    if (x != x || x == HUGE_VAL)
        return x;
    if (x < 0)
        return (x - x) / 0.0;
    if (x == 0)
        return -HUGE_VAL;
    int k = 0;
    if (x < 0x1p-1022) { // subnormal
        x *= 0x1p54;
        k = -54;
    }
    uint64_t u = bits_of(x);
    int e = int((u >> 52) & 0x7ff) - 1023;
    double m = from_bits((u & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL); // [1, 2)
    if (m > 1.41421356237309504880) {
        m *= 0.5;
        e++;
    }
    k += e;
    double f = m - 1.0, s = f / (2.0 + f), z = s * s, w = z * z;
    double t1 = w * (Lg2 + w * (Lg4 + w * Lg6)), t2 = z * (Lg1 + w * (Lg3 + w * (Lg5 + w * Lg7)));
    double R = t2 + t1, hfsq = 0.5 * f * f, dk = k;
    if (!k)
        return f - (hfsq - s * (hfsq + R));
    return dk * ln2_hi - ((hfsq - (s * (hfsq + R) + dk * ln2_lo)) - f);
}

double awk_sin(double x) { return sin_or_cos(x, false); }
double awk_cos(double x) { return sin_or_cos(x, true); }

double awk_atan2(double y, double x)
{
    const double pi = 3.1415926535897931160E+00, pi_lo = 1.2246467991473531772E-16;
    if (x != x || y != y)
        return x + y;
    if (x == 1.0)
        return atan_of(y);
    int m = (std::signbit(y) ? 1 : 0) | (std::signbit(x) ? 2 : 0);
    if (y == 0)
        return m < 2 ? y : m == 2 ? pi : -pi;
    if (x == 0)
        return y < 0 ? -pi / 2 : pi / 2;
    if (std::isinf(x)) {
        if (std::isinf(y)) {
            const double v[] = {pi / 4, -pi / 4, 3 * pi / 4, -3 * pi / 4};
            return v[m];
        }
        const double v[] = {0.0, -0.0, pi, -pi};
        return v[m];
    }
    if (std::isinf(y))
        return y < 0 ? -pi / 2 : pi / 2;
    int k = ((high_word(y) >> 20) & 0x7ff) - ((high_word(x) >> 20) & 0x7ff);
    double z;
    if (k > 60) {
        z = pi / 2 + 0.5 * pi_lo;
        m &= 1;
    } else if (x < 0 && k < -60) {
        z = 0.0;
    } else {
        z = atan_of(fabs(y / x));
    }
    switch (m) {
    case 0: return z;
    case 1: return -z;
    case 2: return pi - (z - pi_lo);
    }
    return (z - pi_lo) - pi;
}

double awk_pow(double x, double y)
{
    if (y == 0 || x == 1)
        return 1;
    if (x != x || y != y)
        return x + y;
    bool odd = fabs(y) < 0x1p53 && fmod(y, 2.0) != 0;
    if (x == 0)
        return y > 0 ? (odd ? x : 0.0) : (odd ? 1 / x : HUGE_VAL);
    if (fabs(y) < 2147483648.0 && y == trunc(y) && std::isfinite(x)) {
        // x^n by squaring, in double-double arithmetic.
        int64_t n = int64_t(fabs(y));
        double rh = 1, rl = 0, bh = x, bl = 0;
        for (;;) {
            if (n & 1)
                dd_multiply(&rh, &rl, bh, bl);
            n >>= 1;
            if (!n)
                break;
            dd_multiply(&bh, &bl, bh, bl);
        }
        if (y > 0)
            return rh + rl;
        if (rh == 0 || !std::isfinite(rh))
            return 1 / rh;
        double q = 1 / rh, p, e;
        two_product(rh, q, &p, &e);
        return q + q * ((1 - p) - e - rl * q);
    }
    if (std::isinf(y)) {
        double a = fabs(x);
        if (a == 1)
            return 1;
        return (a > 1) == (y > 0) ? HUGE_VAL : 0;
    }
    if (x < 0)
        return (x - x) / 0.0;
    if (std::isinf(x))
        return y > 0 ? HUGE_VAL : 0;
    if (y == 0.5)
        return sqrt(x);
    // exp(y log x) with y log x in double-double.
    double lh, ll, th, tl;
    log_dd(x, &lh, &ll);
    two_product(y, lh, &th, &tl);
    tl += y * ll;
    double t = th + tl;
    if (t > 709.8)
        return HUGE_VAL;
    if (t < -745.2)
        return 0;
    tl -= t - th;
    double r = awk_exp(t);
    return r + r * tl;
}
