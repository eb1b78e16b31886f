#version 330
#pragma parameter GAIN "Gain" 0.5 0.0 1.0 0.05
#include "common.inc"
#if defined(VERTEX)
void main() {}
#endif
