// One-pole low-pass filter.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// alpha * prev_output + (1 - alpha) * input, in single precision.
float dsp_low_pass(float input, float prev_output, float alpha);

#ifdef __cplusplus
}
#endif
