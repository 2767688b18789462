#pragma once
// The block transforms of the codec. A block of N samples (128, 256 or 512; size codes 3, 2 and
// anything else) gives two frames of N/2 MDCT coefficients: frame a over the half blocks either
// side of the block's start, frame b over the block. Synthesis overlap-adds with the sine window
// w[i] = sin(i pi / N) and lags one block: the samples out are those of the block before.
#include "core/Types.h"
#include "sound/FDACoefPair.h"

// Builds the three windows and the six MDCT engines; FDATransformShutdown frees the engines.
// The transforms below return false until it has run.
void FDATransformInit();
void FDATransformShutdown();
// N floats, or null for another length or before FDATransformInit.
const f32* FDAGetWindow(u32 n);
// 128 for code 3, 256 for code 2, 512 for any other.
u32 FDABlockSizeForCode(u32 code);
u32 FDACodeForBlockSize(u32 n);

// Analysis of block `cur` after block `prev` (N floats each; prev becomes a copy of cur) into
// outA and outB (N/2 coefficients each, scaled by 1/32). False for another N.
bool FDAForwardBlock(f32* prev, const f32* cur, f32* outA, f32* outB, const f32* window, u32 n);
bool FDAForwardByCode(f32* prev, const f32* cur, FDACoefPair& pair, u32 code);
bool FDAForwardByCode(f32* prev, const f32* cur, f32* outA, f32* outB, u32 code);

// Synthesis with overlap-add: out (at least 512 floats) receives the N samples of the block
// before; state (at least 512 floats, zero at the start) carries the overlap. False for another N.
bool FDAInverseBlock(const f32* coefA, const f32* coefB, f32* out, f32* state, const f32* window, u32 n);
// Synthesis at the source block size, repeating samples up to the target size.
bool FDAInverseByCode(const FDACoefPair& pair, f32* out, f32* state, u32 sourceCode, u32 targetCode);
bool FDAInverseByCode(const f32* coefA, const f32* coefB, f32* out, f32* state, u32 sourceCode,
                      u32 targetCode);

// Float frames into interleaved 16-bit stereo across two regions (count1 and count2 16-bit words,
// two per frame; a null region or a count below 2 is skipped); right repeats left for one
// channel. Values are rounded and clamped. False once the frame index passes 512.
bool FDAFloatToPCM16(const f32* left, const f32* right, u32 channels, s16* out1, u32 count1, s16* out2,
                     u32 count2);
// Nearest integer (ties to even), through 1.5 x 2^52 in double precision.
s32 FDARound(f32 value);
