// The printing system of this machine, as the printer list and the print daemon see it:
// system printers with their resolutions, papers and an opaque settings blob. One driver
// table is current; the default driver knows no printers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SpoolerPrinter {
    std::string name;    // full name as the printing system knows it
    std::string server;  // host of a printer shared by another machine, else empty
    std::string printer; // the printer part of the name
};

struct SpoolerResolution {
    int x, y;            // dots per inch
};

struct SpoolerPaper {
    std::string name;
    int code;            // the printing system's paper code
    int phys_width;      // tenths of a millimetre
    int phys_height;
    int area_width;      // printable area, millimetres
    int area_height;
};

struct SpoolerDriver {
    const char *name;
    void *data;
    // Every function returns -1 when the printing system cannot answer.
    int (*printers)(void *data, std::vector<SpoolerPrinter> *out);
    int (*resolutions)(void *data, const char *printer, std::vector<SpoolerResolution> *out);
    int (*device_dpi)(void *data, const char *printer); // the resolution a page is drawn at
    int (*papers)(void *data, const char *printer, std::vector<SpoolerPaper> *out);
    // The printer's current settings; 0 and an empty blob when it has none.
    int (*settings)(void *data, const char *printer, std::vector<uint8_t> *out);
};

// Makes a driver current (null: the default one); the previous one.
const SpoolerDriver *spooler_set_driver(const SpoolerDriver *d);
const SpoolerDriver *spooler_driver();

int spooler_printers(std::vector<SpoolerPrinter> *out);
int spooler_resolutions(const char *printer, std::vector<SpoolerResolution> *out);
int spooler_device_dpi(const char *printer);
int spooler_papers(const char *printer, std::vector<SpoolerPaper> *out);
int spooler_settings(const char *printer, std::vector<uint8_t> *out);
