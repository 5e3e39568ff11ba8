// The painting curves in the curve editor: the tone curve of paint mode 2 and the stylus
// pressure response curve; 1 when a curve was taken.
#pragma once

int paint_tone_curve_dialog();
int paint_pressure_curve_dialog();
