#pragma once
// The signal-processing calls the sound codec makes: vector arithmetic on floats and bytes, and
// forward and inverse MDCT engines of lengths 128, 256 and 512, over our own FFT-based MDCT.
//
// MDCT scaling, for every length N: the forward transform gives the coefficients the 512-sample
// transform gives, y[k] = 512/N * sum x[n] cos(pi/(2N) (2n+1+N/2)(2k+1)), and the inverse is
// x[n] = 1/128 * sum y[k] cos(...). Their product, 4/N, makes sine-windowed overlap-add return a
// signal at unit gain, and a tone has the same coefficient whatever the block length, so blocks of
// sounds at 11025, 22050 and 44100 Hz add coefficient by coefficient and synthesise at one length.
#include "core/Types.h"

enum IppStatus : int
{
    ippStsNoErr = 0,
    ippStsNullPtrErr = -8,
    ippStsSizeErr = -6,
    ippStsMemAllocErr = -9,
};

// Starts the processor dispatch; nothing to choose here.
IppStatus ippInit();

IppStatus ippsZero_32f(f32* dst, int len);
IppStatus ippsZero_8u(u8* dst, int len);
IppStatus ippsSet_32f(f32 value, f32* dst, int len);
IppStatus ippsCopy_32f(const f32* src, f32* dst, int len);
// Overlap allowed.
IppStatus ippsMove_32f(const f32* src, f32* dst, int len);
IppStatus ippsAdd_32f(const f32* a, const f32* b, f32* dst, int len);
IppStatus ippsAdd_32f_I(const f32* src, f32* srcDst, int len);
IppStatus ippsSub_32f(const f32* subtrahend, const f32* minuend, f32* dst, int len); // minuend - subtrahend
IppStatus ippsMul_32f(const f32* a, const f32* b, f32* dst, int len);
IppStatus ippsMul_32f_I(const f32* src, f32* srcDst, int len);
IppStatus ippsMulC_32f(const f32* src, f32 value, f32* dst, int len);
IppStatus ippsMulC_32f_I(f32 value, f32* srcDst, int len);
IppStatus ippsAddProductC_32f(const f32* src, f32 value, f32* srcDst, int len); // srcDst += src * value
IppStatus ippsAbs_32f(const f32* src, f32* dst, int len);
// dst[i] = offset + slope * i
IppStatus ippsVectorRamp_32f(f32* dst, int len, f32 offset, f32 slope);

enum IppRoundMode : int
{
    ippRndZero = 0,
    ippRndNear = 1,
};
// dst[i] = src[i] * 2^-scaleFactor rounded as asked, saturated to the 32-bit range.
IppStatus ippsConvert_32f32s_Sfs(const f32* src, s32* dst, int len, IppRoundMode round, int scaleFactor);

struct IppsMDCTFwdSpec_32f;
struct IppsMDCTInvSpec_32f;

// len: 128, 256 or 512 (ippStsSizeErr otherwise).
IppStatus ippsMDCTFwdInitAlloc_32f(IppsMDCTFwdSpec_32f** plan, int len);
IppStatus ippsMDCTInvInitAlloc_32f(IppsMDCTInvSpec_32f** plan, int len);
IppStatus ippsMDCTFwdFree_32f(IppsMDCTFwdSpec_32f* plan);
IppStatus ippsMDCTInvFree_32f(IppsMDCTInvSpec_32f* plan);
// Bytes of work buffer a transform call needs (none here: the engine keeps its work on the stack).
IppStatus ippsMDCTFwdGetBufSize_32f(const IppsMDCTFwdSpec_32f* plan, int* size);
IppStatus ippsMDCTInvGetBufSize_32f(const IppsMDCTInvSpec_32f* plan, int* size);
// len samples to len/2 coefficients; buffer may be null.
IppStatus ippsMDCTFwd_32f(const f32* src, f32* dst, const IppsMDCTFwdSpec_32f* plan, u8* buffer);
// len/2 coefficients to len samples.
IppStatus ippsMDCTInv_32f(const f32* src, f32* dst, const IppsMDCTInvSpec_32f* plan, u8* buffer);
