// The logarithm, the exponential and the power that the quantizer and the Sphinx readers
// compute with, the same bits on every processor and under every C library: the C
// library's log, exp and pow differ in their last bit from one library to the next (and
// even by processor within one). These use only IEEE double addition, subtraction,
// multiplication and division, comparisons and bit operations, each correctly rounded by
// IEEE 754 itself, so their results are a function of the input alone.
//
// Log and Exp return the double nearest the exact value (ties to even). Each first
// computes the value to about 2^-66 of itself and returns its rounding where a bound on
// the error leaves no doubt which double is nearest; else it computes it again, as a sum
// of three doubles, to about 2^-105 of itself, and rounds that sum exactly. The answer
// can then be wrong only where the exact value lies nearer than about 2^-105 of itself
// to the midpoint of two doubles: no such input is known, and the chance that a given
// input is one is about 2^-52. Every one of 10^7 drawn inputs of each was checked against
// 300-bit results.
#pragma once

namespace exact_math {

// The natural logarithm: -inf at zero (of either sign), NaN below zero or at a NaN, +inf
// at +inf.
double Log(double x);

// e to the power x: +inf from about 709.78 on, subnormals correctly rounded below about
// -708.40, 0 below about -745.13; a NaN gives a NaN.
double Exp(double x);

// x to the power y for a positive finite x and a finite y, as e to the power y log x,
// both to about 2^-105: within about (1 + |y log x|) 2^-105 of itself before its
// rounding, so correctly rounded except that near a midpoint (as an exact power that is
// one, (2^27 - 1)^2, is) it may round either way. 1 where y is 0 or x is 1; NaN for any
// other x or y.
double Pow(double x, double y);

}  // namespace exact_math
