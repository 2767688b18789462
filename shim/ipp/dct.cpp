/*
 * Computes forward and inverse MDCTs of a block of N samples by way of a complex FFT of length
 * N/4. Each transform folds its input into N/4 complex values, rotates them by the object's
 * twiddles, runs the FFT, rotates again and unfolds the result. The FFT splits its length into
 * small radices, copies the input in digit-reversed order, then combines ever longer partial
 * transforms in place, one radix a stage. The twiddles are written only by the constructor, and
 * work arrays belong to each call, so the shared objects can serve several threads.
 */
#include "ipp/dct.h"

#include "core/Debug.h"

#include <cmath>
#include <memory>

namespace
{
constexpr f64 TwoPi = 6.283185307179586;

// In-place DFT butterflies of one radix, exp(-2 pi i jk / r).
void Radix2(f32* re, f32* im)
{
    // Input 0 is saved because its slot is overwritten before the difference is taken.
    const f32 r0 = re[0], i0 = im[0];
    re[0] = r0 + re[1];
    im[0] = i0 + im[1];
    re[1] = r0 - re[1];
    im[1] = i0 - im[1];
}

void Radix3(f32* re, f32* im)
{
    const f32 tr = re[1] + re[2], ti = im[1] + im[2];
    const f32 dr = re[1] - re[2], di = im[1] - im[2];
    const f32 r0 = re[0], i0 = im[0];
    re[0] = r0 + tr;
    im[0] = i0 + ti;
    // re[0] already contains tr, so adding -1.5 * tr leaves r0 - tr / 2; the cosine of 120 degrees
    // is -1/2.
    const f32 mr = re[0] + -1.5f * tr, mi = im[0] + -1.5f * ti;
    const f32 sr = 0.8660254f * di, si = -0.8660254f * dr;
    re[1] = mr + sr;
    im[1] = mi + si;
    re[2] = mr - sr;
    im[2] = mi - si;
}

void Radix4(f32* re, f32* im)
{
    const f32 ar = re[0] + re[2], ai = im[0] + im[2];
    const f32 br = re[0] - re[2], bi = im[0] - im[2];
    const f32 cr = re[1] + re[3], ci = im[1] + im[3];
    const f32 dr = re[1] - re[3], di = im[1] - im[3];
    re[0] = ar + cr;
    im[0] = ai + ci;
    re[2] = ar - cr;
    im[2] = ai - ci;
    // -i (a1 - a3) and +i (a1 - a3)
    re[1] = br + di;
    im[1] = bi - dr;
    re[3] = br - di;
    im[3] = bi + dr;
}

void Radix5(f32* re, f32* im)
{
    // Cosines and sines of 72 and 144 degrees. Inputs 1 and 4, and 2 and 3, have conjugate
    // factors, so their sums take the cosines and their differences the sines. For output 2, input
    // 2 turns by 288 degrees, whose cosine is that of 72: hence c1 and c2 trade places in m2r.
    const f32 c1 = 0.309017f, c2 = -0.809017f, s1 = 0.95105654f, s2 = 0.58778525f;
    const f32 t1r = re[1] + re[4], t1i = im[1] + im[4];
    const f32 t2r = re[2] + re[3], t2i = im[2] + im[3];
    const f32 d1r = re[1] - re[4], d1i = im[1] - im[4];
    const f32 d2r = re[2] - re[3], d2i = im[2] - im[3];
    const f32 r0 = re[0], i0 = im[0];
    re[0] = r0 + t1r + t2r;
    im[0] = i0 + t1i + t2i;
    const f32 m1r = r0 + c1 * t1r + c2 * t2r, m1i = i0 + c1 * t1i + c2 * t2i;
    const f32 m2r = r0 + c2 * t1r + c1 * t2r, m2i = i0 + c2 * t1i + c1 * t2i;
    // -i times (s1 d1 + s2 d2) and (s2 d1 - s1 d2)
    const f32 n1r = s1 * d1i + s2 * d2i, n1i = -(s1 * d1r + s2 * d2r);
    const f32 n2r = s2 * d1i - s1 * d2i, n2i = -(s2 * d1r - s1 * d2r);
    re[1] = m1r + n1r;
    im[1] = m1i + n1i;
    re[4] = m1r - n1r;
    im[4] = m1i - n1i;
    re[2] = m2r + n2r;
    im[2] = m2i + n2i;
    re[3] = m2r - n2r;
    im[3] = m2i - n2i;
}

// Two half-length butterflies over the even and odd inputs, joined with the twiddles of r.
template <u32 R, void (*Half)(f32*, f32*)> void RadixSplit(f32* re, f32* im, const f32* wr, const f32* wi)
{
    constexpr u32 H = R / 2;
    f32 er[H], ei[H], orr[H], oi[H];
    for (u32 k = 0; k < H; ++k)
    {
        er[k] = re[2 * k];
        ei[k] = im[2 * k];
        orr[k] = re[2 * k + 1];
        oi[k] = im[2 * k + 1];
    }
    Half(er, ei);
    Half(orr, oi);
    for (u32 k = 0; k < H; ++k)
    {
        const f32 tr = orr[k] * wr[k] - oi[k] * wi[k];
        const f32 ti = orr[k] * wi[k] + oi[k] * wr[k];
        re[k] = er[k] + tr;
        im[k] = ei[k] + ti;
        // The twiddle of k + H is that of k negated, so one product serves both outputs.
        re[k + H] = er[k] - tr;
        im[k + H] = ei[k] - ti;
    }
}

void Radix8(f32* re, f32* im)
{
    static const f32 wr[4] = {1.0f, 0.70710677f, 0.0f, -0.70710677f};
    static const f32 wi[4] = {0.0f, -0.70710677f, -1.0f, -0.70710677f};
    RadixSplit<8, Radix4>(re, im, wr, wi);
}

void Radix10(f32* re, f32* im)
{
    static const f32 wr[5] = {1.0f, 0.809017f, 0.309017f, -0.309017f, -0.809017f};
    static const f32 wi[5] = {0.0f, -0.58778525f, -0.95105654f, -0.95105654f, -0.58778525f};
    RadixSplit<10, Radix5>(re, im, wr, wi);
}

// Any other odd radix, straight from its trigonometric table.
void RadixGeneral(u32 r, f32* re, f32* im, const f32* cosTable, const f32* sinTable)
{
    // Every output needs all the inputs, so results are kept apart until the last one is done.
    f32 outR[dct::MaxPrimeFactor], outI[dct::MaxPrimeFactor];
    for (u32 k = 0; k < r; ++k)
    {
        f32 sr = 0.0f, si = 0.0f;
        u32 index = 0; // j * k mod r
        for (u32 j = 0; j < r; ++j)
        {
            sr += re[j] * cosTable[index] - im[j] * sinTable[index];
            si += re[j] * sinTable[index] + im[j] * cosTable[index];
            // index and k are both below r, so one subtraction is enough to wrap. With r = 7 and k
            // = 3 the indices run 0, 3, 6, 2, 5, 1, 4.
            index += k;
            if (index >= r)
                index -= r;
        }
        outR[k] = sr;
        outI[k] = si;
    }
    for (u32 k = 0; k < r; ++k)
    {
        re[k] = outR[k];
        im[k] = outI[k];
    }
}

// Work arrays of the transforms: on the stack up to the codec's largest block.
class WorkBuffer
{
public:
    // The contents start uninitialised. m_data points into the object itself unless the count
    // exceeds Inline, so the object must stay where it was built. A transform asks for 2N floats:
    // 1024 for a block of 512, well within the 2560 held inline.
    explicit WorkBuffer(u32 count)
    {
        if (count > Inline)
        {
            m_heap.reset(new f32[count]);
            m_data = m_heap.get();
        }
    }
    f32* Get() { return m_data; }

private:
    static constexpr u32 Inline = 5 * 512;
    f32 m_inline[Inline];
    std::unique_ptr<f32[]> m_heap;
    f32* m_data = m_inline;
};
} // namespace

dct::dct(u32 blockSize) : m_blockSize(blockSize), m_half(blockSize / 2), m_twiddles(nullptr)
{
    dbAssert(m_blockSize % 2 == 0);
    m_twiddles = new f32[m_half > 0 ? m_half : 1];
    const u32 q = m_blockSize / 4;
    for (u32 i = 0; i < q; ++i)
    {
        // The angle is 2 pi (i + 1/8) / N; the eighth comes from the half-sample and
        // half-coefficient offsets of the MDCT's cosine. Sines fill the first N/4 slots and
        // cosines the next N/4.
        const f32 angle = (f32(i) + 0.125f) * 6.2831855f * (1.0f / f32(m_blockSize));
        m_twiddles[i] = std::sin(angle);
        m_twiddles[q + i] = std::cos(angle);
    }
}

dct::~dct()
{
    delete[] m_twiddles;
}

const dct* dct::Get(u32 blockSize)
{
    // The first call builds all three, whichever length it asks for, and C++ guarantees that
    // concurrent first calls construct each one once. They live until program exit and callers
    // must not delete them.
    static const dct s_512(512);
    static const dct s_256(256);
    static const dct s_128(128);
    switch (blockSize)
    {
    case 512:
        return &s_512;
    case 256:
        return &s_256;
    case 128:
        return &s_128;
    default:
        return nullptr;
    }
}

bool dct::FFTFactors(u32 n, u32* factors, u32& count)
{
    count = 0;
    if (n == 0)
        return false;
    if (n == 1)
    {
        factors[count++] = 1;
        return true;
    }
    // Each entry is at least 2 and their product divides n, so a 32-bit length yields at most 31
    // entries, within MaxFactors.
    u32 found[MaxFactors];
    u32 numFound = 0;
    u32 rest = n;
    static const u32 s_radices[] = {10, 8, 5, 4, 3, 2};
    for (u32 radix : s_radices)
        while (rest % radix == 0)
        {
            found[numFound++] = radix;
            rest /= radix;
        }
    // 8 x 2 becomes 4 x 4, so that powers of two avoid the radix-2 butterfly.
    if (numFound >= 2 && found[numFound - 1] == 2)
        for (u32 i = numFound - 1; i-- > 0;)
            if (found[i] == 8)
            {
                // A length of 128 is first found as 8, 8, 2 and becomes 8, 4, 4 here; the product
                // is unchanged.
                found[i] = 4;
                found[numFound - 1] = 4;
                break;
            }
    // Trial division for what the table leaves. The bound is recomputed as rest shrinks, and
    // whatever remains above 1 is prime. For 77, j = 7 divides and leaves 11; the bound falls to
    // 4, the loop ends, and 11 is appended below.
    for (u32 j = 2; rest > 1 && j < u32(std::sqrt(f64(rest))) + 1; ++j)
        while (rest % j == 0)
        {
            found[numFound++] = j;
            rest /= j;
        }
    if (rest > 1)
        found[numFound++] = rest;
    u32 largest = 0;
    for (u32 i = 0; i < numFound; ++i)
        largest = found[i] > largest ? found[i] : largest;
    if (largest > MaxPrimeFactor)
    {
        dbWarningf("Prime factor of FFT length too large : %6u", largest);
        return false;
    }
    // Stages run in the reverse of the order found: 128 gives 4, 4, 8. The caller's array is
    // written only on success.
    for (u32 i = 0; i < numFound; ++i)
        factors[i] = found[numFound - 1 - i];
    count = numFound;
    return true;
}

bool dct::FFT(u32 n, const f32* xRe, const f32* xIm, f32* yRe, f32* yIm)
{
    u32 factors[MaxFactors];
    u32 count = 0;
    // Nothing has been written yet, which is what keeps the outputs untouched on failure.
    if (!FFTFactors(n, factors, count))
        return false;
    if (n == 1)
    {
        yRe[0] = xRe[0];
        yIm[0] = xIm[0];
        return true;
    }

    // Digit-reversed copy: y[j] = x[sum digit_i * n / (f_1 ... f_i)], digits of j counted from f_1.
    u32 digits[MaxFactors] = {};
    u32 weights[MaxFactors];
    {
        // weights[i] is the input distance that one step of digit i covers. For n = 32 with
        // factors 4 and 8 the weights are 8 and 1, so the inputs are taken in the order 0, 8, 16,
        // 24, 1, 9 and so on.
        u32 span = n;
        for (u32 i = 0; i < count; ++i)
        {
            span /= factors[i];
            weights[i] = span;
        }
    }
    u32 source = 0;
    for (u32 j = 0; j < n; ++j)
    {
        yRe[j] = xRe[source];
        yIm[j] = xIm[source];
        for (u32 i = 0; i < count; ++i)
        {
            if (++digits[i] < factors[i])
            {
                source += weights[i];
                break;
            }
            // A carry: this digit returns to 0, its whole contribution is taken back from source,
            // and the loop moves on to the next digit.
            digits[i] = 0;
            source -= (factors[i] - 1) * weights[i];
        }
    }

    f32 gatherR[MaxPrimeFactor], gatherI[MaxPrimeFactor];
    f32 cosTable[MaxPrimeFactor], sinTable[MaxPrimeFactor];
    u32 sofar = 1;
    for (u32 stage = 0; stage < count; ++stage)
    {
        // On entry the arrays hold finished transforms of length sofar, one after another. The
        // stage joins each run of r neighbours into one of length span, so remain such groups
        // cover the array; after the last stage span equals n.
        const u32 r = factors[stage];
        const u32 span = sofar * r;
        const u32 remain = n / span;
        const bool general = r != 2 && r != 3 && r != 4 && r != 5 && r != 8 && r != 10;
        if (general)
        {
            // Entry k is exp(-2 pi i k / r), reached by repeated rotation. The recurrence runs in
            // double so that its rounding error stays below what the stored floats show.
            f64 c = 1.0, s = 0.0;
            const f64 stepC = std::cos(TwoPi / r), stepS = -std::sin(TwoPi / r);
            for (u32 k = 0; k < r; ++k)
            {
                cosTable[k] = f32(c);
                sinTable[k] = f32(s);
                const f64 nc = c * stepC - s * stepS;
                s = c * stepS + s * stepC;
                c = nc;
            }
        }
        const f64 baseC = std::cos(TwoPi / span), baseS = -std::sin(TwoPi / span);
        f64 wdC = 1.0, wdS = 0.0; // w^d
        for (u32 d = 0; d < sofar; ++d)
        {
            f32 twR[MaxPrimeFactor], twI[MaxPrimeFactor];
            // For d = 0 every factor is 1, so the multiplication is skipped; the first stage has
            // no other d.
            const bool twiddle = stage > 0 && d > 0;
            if (twiddle)
            {
                f64 c = 1.0, s = 0.0;
                for (u32 k = 0; k < r; ++k)
                {
                    twR[k] = f32(c);
                    twI[k] = f32(s);
                    const f64 nc = c * wdC - s * wdS;
                    s = c * wdS + s * wdC;
                    c = nc;
                }
            }
            for (u32 g = 0; g < remain; ++g)
            {
                // Element d of each of the r partial transforms lies sofar apart. The butterfly's
                // outputs go back to the same slots, which is why no second array is needed.
                const u32 base = g * span + d;
                for (u32 k = 0; k < r; ++k)
                {
                    const f32 vr = yRe[base + k * sofar], vi = yIm[base + k * sofar];
                    if (twiddle)
                    {
                        gatherR[k] = vr * twR[k] - vi * twI[k];
                        gatherI[k] = vr * twI[k] + vi * twR[k];
                    }
                    else
                    {
                        gatherR[k] = vr;
                        gatherI[k] = vi;
                    }
                }
                switch (r)
                {
                case 2:
                    Radix2(gatherR, gatherI);
                    break;
                case 3:
                    Radix3(gatherR, gatherI);
                    break;
                case 4:
                    Radix4(gatherR, gatherI);
                    break;
                case 5:
                    Radix5(gatherR, gatherI);
                    break;
                case 8:
                    Radix8(gatherR, gatherI);
                    break;
                case 10:
                    Radix10(gatherR, gatherI);
                    break;
                default:
                    RadixGeneral(r, gatherR, gatherI, cosTable, sinTable);
                    break;
                }
                for (u32 k = 0; k < r; ++k)
                {
                    yRe[base + k * sofar] = gatherR[k];
                    yIm[base + k * sofar] = gatherI[k];
                }
            }
            const f64 nc = wdC * baseC - wdS * baseS;
            wdS = wdC * baseS + wdS * baseC;
            wdC = nc;
        }
        sofar = span;
    }
    return true;
}

bool dct::Forward(const f32* in, f32* out) const
{
    const u32 n = m_blockSize, h = n / 2, q = n / 4;
    if (n == 0 || n % 4 != 0)
        return false;
    const f32* s = m_twiddles;
    const f32* c = m_twiddles + q;
    // The folding below halves its differences, so 2 / sqrt(N) here yields the documented 1 /
    // sqrt(N).
    const f32 g = 2.0f / std::sqrt(f32(n));
    WorkBuffer work(n + 4 * q);
    f32* t = work.Get();
    f32* zr = t + n;
    f32* zi = zr + q;
    f32* yr = zi + q;
    f32* yi = yr + q;
    // Shifts the block by a quarter so that the N/2 term leaves the cosine's phase. The last
    // quarter wraps round to the front, and moving by N samples turns the cosine by an odd
    // multiple of pi, hence the minus sign. All of `in` is read before `out` is written, so the
    // two may overlap.
    for (u32 i = 0; i < q; ++i)
        t[i] = -in[3 * q + i];
    for (u32 i = q; i < n; ++i)
        t[i] = in[i - q];
    for (u32 k = 0; k < q; ++k)
    {
        // The cosine changes sign between i and N - 1 - i, so mirrored samples fold into one
        // difference and N reals become N/4 complex values.
        const f32 re = (t[2 * k] - t[n - 1 - 2 * k]) * 0.5f;
        const f32 im = (t[h + 2 * k] - t[h - 1 - 2 * k]) * -0.5f;
        // Multiplies by c - i s; the same rotation follows the FFT.
        zr[k] = re * c[k] + im * s[k];
        zi[k] = im * c[k] - re * s[k];
    }
    if (!FFT(q, zr, zi, yr, yi))
        return false;
    for (u32 k = 0; k < q; ++k)
    {
        const f32 ur = (yr[k] * c[k] + yi[k] * s[k]) * g;
        const f32 ui = (yi[k] * c[k] - yr[k] * s[k]) * g;
        // Even coefficients fill upwards and odd ones downwards. For N = 512, k = 0 writes out[0]
        // and out[255], and k = 127 writes out[254] and out[1].
        out[2 * k] = ur;
        out[h - 1 - 2 * k] = -ui;
    }
    return true;
}

bool dct::Inverse(const f32* in, f32* out) const
{
    const u32 n = m_blockSize, h = n / 2, q = n / 4;
    if (n == 0 || n % 4 != 0)
        return false;
    const f32* s = m_twiddles;
    const f32* c = m_twiddles + q;
    const f32 g = 8.0f / std::sqrt(f32(n));
    WorkBuffer work(n + 4 * q);
    f32* u = work.Get();
    f32* zr = u + n;
    f32* zi = zr + q;
    f32* yr = zi + q;
    f32* yi = yr + q;
    for (u32 k = 0; k < q; ++k)
    {
        // Pairs the coefficients exactly as Forward stores them; the halving here is covered by
        // the 8 in g.
        const f32 a = in[2 * k] * 0.5f;
        const f32 b = in[h - 1 - 2 * k] * 0.5f;
        zr[k] = a * c[k] + b * s[k];
        zi[k] = b * c[k] - a * s[k];
    }
    if (!FFT(q, zr, zi, yr, yi))
        return false;
    for (u32 k = 0; k < q; ++k)
    {
        u[2 * k] = (yr[k] * c[k] + yi[k] * s[k]) * g;
        u[h + 2 * k] = (yi[k] * c[k] - yr[k] * s[k]) * g;
    }
    // Only even positions are filled so far. N is even, so N - 1 - j is even for odd j, and the
    // antisymmetry that Forward folds away supplies the rest.
    for (u32 j = 1; j < n; j += 2)
        u[j] = -u[n - 1 - j];
    // Undoes Forward's quarter shift, with the wrapped quarter negated again.
    for (u32 i = 0; i < 3 * q; ++i)
        out[i] = u[q + i];
    for (u32 i = 3 * q; i < n; ++i)
        out[i] = -u[i - 3 * q];
    return true;
}
