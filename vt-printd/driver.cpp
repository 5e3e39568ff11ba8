// Driver lookup by the job's driver name.
#include "vt-printd/driver.h"
#include "vt-printd/drivers.h"
#include "vt-printd/lpr.h"
#include "vt-printd/outchan.h"
#include "vt-printd/printd.h"
#include "vt-printd/ras_colour.h"
#include "vt-printd/raster_stream.h"

#include <cstring>

DriverEntry driver_override = nullptr;

namespace {

struct DriverName {
    const char *name;
    DriverEntry entry;
};

const DriverName drivers[] = {
    {"HP-RTL", HPRTL_Driver},             {"HP-PCL5", HPPCL5_Driver},
    {"EN-RTL", ENRTL_Driver},       {"Canon BJ", CanonBJ_Driver},
    {"Canon BJC", CanonBJC_Driver},       {"Canon CLC", CanonCLC_Driver},
    {"Epson ESC/P2", ESCP2_Driver},       {"IRIS SmartJet", IrisSmartJet_Driver},
    {"IRIS Realist", IrisRealist_Driver}, {"PostScript", PostScript_Driver},
    {"ColorPass", ColorPass_Driver},      {"TekPhaser", TekPhaser_Driver},
    {"Image File", ImageFile_Driver},     {"MacOSX", MacOSX_Driver},
    {"Windows", Windows_Driver},
};

} // namespace

DriverEntry driver_find_name(const char *name)
{
    if (driver_override)
        return driver_override;
    for (const DriverName &d : drivers)
        if (strcmp(d.name, name) == 0)
            // A language whose driver is not written yet finds none: its jobs fail with
            // "Driver not found" instead of sending raw pixels to the printer.
            return d.entry == RowRecorder_Driver ? nullptr : d.entry;
    return nullptr;
}

DriverEntry driver_find()
{
    // The flags belong to the driver about to be set up.
    driver_size_known = lpr_control_file_wanted = lpr_pause_after_send = false;
    return driver_find_name(printd_job.driver);
}

int RowRecorder_Driver(int command)
{
    if (command == DRIVER_SETUP) {
        ras_set_color_mode(0, printd_settings.gamma, printd_settings.contrast, 0);
        return 0;
    }
    if (command != DRIVER_PRINT_PAGE && command != DRIVER_PRINT_DOCUMENT_PAGE)
        return 0;
    int w = raster_width, h = raster_height;
    for (int y = 0; y < h; y++) {
        if (printd_receive_row(y))
            return PRINTD_ROW_READ_ERROR;
        if (out_write(printd_row.data(), size_t(w) * 4))
            return PRINTD_ROW_WRITE_ERROR;
        printd_report_progress(nullptr, y, h);
        if (printd_job_cancelled())
            break;
    }
    return 0;
}
