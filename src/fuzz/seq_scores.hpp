// The fuzzy ratios of two converted sequences: what each fuzz_* function
// returns once missing values, the processor and conversion are behind it.
// Batch matching scores the choices that its byte routines do not cover
// with these, so that both give the public functions' values.
#pragma once

#include "fuzz/inputs.hpp"
#include "types/seq.hpp"

namespace vantomir::fuzz {

// Each ends with the cutoff rule.
double ratio_of(const types::Seq& a, const types::Seq& b, Cutoff cutoff);
double partial_ratio_of(const types::Seq& a, const types::Seq& b, Cutoff cutoff);
double token_sort_ratio_of(const types::Seq& a, const types::Seq& b, Cutoff cutoff);
double token_set_ratio_of(const types::Seq& a, const types::Seq& b, Cutoff cutoff);
double token_ratio_of(const types::Seq& a, const types::Seq& b, Cutoff cutoff);
double partial_token_sort_ratio_of(const types::Seq& a, const types::Seq& b, Cutoff cutoff);
double partial_token_set_ratio_of(const types::Seq& a, const types::Seq& b, Cutoff cutoff);
double partial_token_ratio_of(const types::Seq& a, const types::Seq& b, Cutoff cutoff);
// WRatio and QRatio: wratio() and qratio() of wratio.hpp.

}  // namespace vantomir::fuzz
