#ifndef TAVELO_NO_FUSED_MULTIPLY_ADD_H
#define TAVELO_NO_FUSED_MULTIPLY_ADD_H

// Gene arithmetic such as (max - min) * u + min must round after the product
// and again after the sum, exactly as R computes it, on every compiler and
// processor: a fused multiply-add would round once and change the last bit.
// Include this first in every source file that does gene arithmetic.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#endif
