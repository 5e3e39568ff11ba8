// VaronteCalibrator: enters through the toolkit, as every windowed program of the suite.
#include "calibrator/calib.h"
#include "libs/xw/xw.h"

int main(int argc, char **argv)
{
    XwAppRun(argc, argv, calib_main);
}
