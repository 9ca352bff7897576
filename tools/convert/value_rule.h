// The dimension rule and the prior weight, both ways. Expanding is what tamrill does to
// a decoder-style cell: a stored mean m becomes m x (-0.5), a stored variance v becomes
// -(1 / v), each rounded to float32, and a stored prior p becomes exp(p / 2) in double
// precision rounded to float32. Storing finds the float32 value that expands back to a
// given one: exactly its bits whenever such a value exists, else the nearest one.
#pragma once

float ExpandMean(float stored);
float ExpandVar(float stored);
float ExpandPrior(float stored);

float StoredMean(float mean);
float StoredVar(float var);
float StoredPrior(float weight);

// Whether two floats have the same bits.
bool SameBits(float a, float b);
