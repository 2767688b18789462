#pragma once
// The codec's own MDCT of one block length, computed through a complex FFT of a quarter of the
// length. Immutable after construction: transforms may run on several threads at once.
#include "core/Types.h"

class dct
{
public:
    // blockSize must be even (asserted); transforms need a multiple of 4.
    explicit dct(u32 blockSize);
    ~dct();
    dct(const dct&) = delete;
    dct& operator=(const dct&) = delete;

    u32 GetBlockSize() const { return m_blockSize; }
    // N/2 floats: sines of the quarter-length angles, then their cosines.
    const f32* GetTwiddles() const { return m_twiddles; }

    // N samples to N/2 coefficients: out[k] = 1/sqrt(N) * sum in[n] cos(pi/(2N) (2n+1+N/2)(2k+1)).
    // False (outputs untouched) when the length is unusable or its FFT unsupported.
    bool Forward(const f32* in, f32* out) const;
    // N/2 coefficients to N samples: out[n] = 4/sqrt(N) * sum in[k] cos(pi/(2N) (2n+1+N/2)(2k+1)).
    // (The pair's product, 4/N, gives sine-windowed overlap-add unit gain.)
    bool Inverse(const f32* in, f32* out) const;

    // Complex FFT of length n, exp(-2 pi i jk / n), unscaled; the inputs are left unchanged and may
    // not overlap the outputs. False, with a warning and the outputs untouched, for n = 0 or a
    // length with a prime factor above MaxPrimeFactor.
    static bool FFT(u32 n, const f32* xRe, const f32* xIm, f32* yRe, f32* yIm);
    // The radices of FFT(n)'s stages in order; false for an unsupported length.
    static bool FFTFactors(u32 n, u32* factors, u32& count);
    static constexpr u32 MaxPrimeFactor = 37;
    static constexpr u32 MaxFactors = 40;

    // The three codec objects (512, 256, 128), built once; null for any other length.
    static const dct* Get(u32 blockSize);

private:
    u32 m_blockSize;
    u32 m_half;
    f32* m_twiddles;
};
