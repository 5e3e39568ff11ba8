// Built-in printer drivers with their option lists and presets, and the model templates.
#include "varonte/printing/printer_list.h"
#include "libs/base/bytes.h"

#include <cstring>

// A preset: gamma, contrast and ink limit, then quality, dithering and dot size indices.
#define P(name, g, c, i, q, d, dot) {name, g, c, i, {q, d, 0, dot}}
// Expands to a whole preset list holding one neutral entry. It uses P, so both macros have to stay
// defined until the driver table ends.
#define DEFAULT_PRESET {P("Default", 100, 100, 100, 0, 0, 0)}

// Rows are positional, and an empty {} keeps the later lists in their place. The preset numbers
// are positions in the same row's option lists: in HP-RTL, "Draft, Error diffusion" has quality 0
// ("Draft") and dithering 1 ("Error diffusion"). Adding, removing or reordering an option
// therefore means renumbering that row's presets. The third of the four stored indices is fixed at
// 0 by P.
const PrinterDriverDesc prt_driver_table[PRT_DRIVER_COUNT] = {
    {"PostScript", 6, 300, {"L1 Mono", "L1 Color", "L2 Mono", "L2 Color"}, {}, {}, {}, {}, {}, DEFAULT_PRESET},
    {"HP-RTL", 6, 300, {"Mono", "Standard", "Model 5xxx"}, {"Draft", "Standard", "High"},
     {"Square matrix", "Error diffusion", "HW dithering", "Fine dithering"}, {}, {}, {},
     {P("Draft, Square matrix", 170, 150, 100, 0, 0, 0),
      P("Standard quality, Square matrix", 170, 150, 100, 1, 0, 0),
      P("High quality, Square matrix", 170, 150, 100, 2, 0, 0),
      P("Draft, Error diffusion", 220, 150, 100, 0, 1, 0),
      P("Standard quality, Error diffusion", 220, 150, 100, 1, 1, 0),
      P("High quality, Error diffusion", 220, 150, 100, 2, 1, 0),
      P("Draft, HW dithering", 220, 150, 100, 0, 2, 0),
      P("Standard quality, HW dithering", 220, 150, 100, 1, 2, 0),
      P("High quality, HW dithering", 220, 150, 100, 2, 2, 0),
      P("Draft, Fine dithering", 220, 150, 100, 0, 3, 0),
      P("Standard quality, Fine dithering", 220, 150, 100, 1, 3, 0),
      P("High quality, Fine dithering", 220, 150, 100, 2, 3, 0)}},
    {"HP-PCL5", 6, 300, {"Mono", "Color"}, {}, {"Square matrix", "Error diffusion", "Fine dithering"}, {}, {}, {},
     {P("Normal quality, Square matrix", 170, 150, 100, 1, 0, 0),
      P("Normal quality, Error diffusion", 220, 150, 100, 1, 1, 0),
      P("Normal quality, Fine dithering", 170, 150, 100, 1, 2, 0)}},
    {"EN-RTL", 6, 300, {}, {"Production", "Photo", "Enhanced"},
     {"Square matrix", "Error diffusion", "HW dithering", "Fine dithering"}, {}, {}, {},
     {P("Production, Square matrix", 170, 150, 100, 0, 0, 0),
      P("Photo, Square matrix", 170, 150, 100, 1, 0, 0),
      P("Enhanced, Square matrix", 170, 150, 100, 2, 0, 0),
      P("Production, Error diffusion", 220, 150, 100, 0, 1, 0),
      P("Photo, Error diffusion", 220, 150, 100, 1, 1, 0),
      P("Enhanced, Error diffusion", 220, 150, 100, 2, 1, 0),
      P("Production, HW dithering", 220, 150, 100, 0, 2, 0),
      P("Photo, HW dithering", 220, 150, 100, 1, 2, 0),
      P("Enhanced, HW dithering", 220, 150, 100, 2, 2, 0),
      P("Production, Fine dithering", 220, 150, 100, 0, 3, 0),
      P("Photo, Fine dithering", 220, 150, 100, 1, 3, 0),
      P("Enhanced, Fine dithering", 220, 150, 100, 2, 3, 0)}},
    {"Epson ESC/P2", 6, 360,
     {"Standard", "PhotoEX", "Model 3000", "Model 5000", "Model 9000", "Model 9500", "Model 9600"},
     {"Standard (360 dpi)", "High (720 dpi)"}, {"Error diffusion", "Fine dithering"}, {"Unidirection", "Bidirection"},
     {"Default", "Micro", "Normal", "NormalX2"}, {"Simple", "FOL", "4pass", "FOL2"},
     {P("360 dpi, Error diffusion, Special paper", 180, 150, 100, 0, 0, 1),
      P("360 dpi, Error diffusion, Normal paper", 180, 150, 100, 0, 0, 0),
      P("360 dpi, Fine dithering, Special paper", 180, 150, 100, 0, 1, 1),
      P("360 dpi, Fine dithering, Normal paper", 180, 150, 100, 0, 1, 0),
      P("720 dpi, Error diffusion, Special paper", 260, 150, 67, 1, 0, 1),
      P("720 dpi, Error diffusion, Normal paper", 260, 150, 100, 1, 0, 1),
      P("720 dpi, Fine dithering, Special paper", 260, 150, 67, 1, 1, 1),
      P("720 dpi, Fine dithering, Normal paper", 260, 150, 100, 1, 1, 1)}},
    {"Canon BJ", 0, 400, {}, {}, {}, {}, {}, {}, DEFAULT_PRESET},
    {"Canon BJC", 6, 360, {}, {"Draft", "Standard", "High"}, {"Error diffusion", "Fine dithering"}, {}, {}, {},
     {P("Draft, Error diffusion", 180, 150, 100, 0, 0, 0),
      P("Standard, Error diffusion", 180, 150, 100, 1, 0, 0),
      P("High, Error diffusion", 180, 150, 100, 2, 0, 0),
      P("Draft, Fine dithering", 180, 150, 100, 0, 1, 0),
      P("Standard, Fine dithering", 180, 150, 100, 1, 1, 0),
      P("High, Fine dithering", 180, 150, 100, 2, 1, 0)}},
    {"Canon CLC", 0, 400, {}, {}, {}, {}, {}, {}, DEFAULT_PRESET},
    {"ColorPass", 6, 400, {"Standard", "Direct"}, {}, {}, {}, {}, {}, DEFAULT_PRESET},
    {"TekPhaser", 4, 300, {}, {"Standard", "Enhanced"}, {}, {}, {}, {},
     {P("Standard", 100, 100, 100, 0, 0, 0), P("Enhanced", 100, 100, 100, 0, 0, 0)}},
    {"IRIS SmartJet", 0, 300, {}, {"Standard", "High", "Highest", "Draft"}, {}, {}, {}, {},
     {P("Standard", 100, 100, 100, 0, 0, 0), P("High", 100, 100, 100, 0, 0, 0),
      P("Highest", 100, 100, 100, 0, 0, 0), P("Draft", 100, 100, 100, 0, 0, 0)}},
    {"IRIS Realist", 0, 300, {}, {"Standard", "Draft", "Highest"}, {}, {}, {}, {},
     {P("Standard", 100, 100, 100, 0, 0, 0), P("Draft", 100, 100, 100, 0, 0, 0),
      P("Highest", 100, 100, 100, 0, 0, 0)}},
    {"Image File", 1, 300, {"tif", "jpg", "eps", "tga"}, {}, {}, {}, {}, {}, DEFAULT_PRESET},
    {"MacOSX", 0, 300, {}, {}, {}, {}, {}, {}, {}},
    {"Windows", 0, 300, {}, {}, {}, {}, {}, {}, {}},
};

#undef P
#undef DEFAULT_PRESET

// Compares names exactly, case included, in table order. The result points into the constant
// table, so the caller must not free it. An unknown name gives null, which has to be checked
// before the result goes to prt_driver_preset_count. The name itself must not be null, since
// strcmp reads it.
const PrinterDriverDesc *prt_driver_find(const char *name)
{
    for (const PrinterDriverDesc &d : prt_driver_table)
        if (strcmp(d.name, name) == 0)
            return &d;
    return nullptr;
}

// Counts the presets up to the first one with an empty name, so a gap in a row would hide the
// presets behind it. HP-RTL gives 12, Epson ESC/P2 gives 8. The driver pointer must not be null.
int prt_driver_preset_count(const PrinterDriverDesc *d)
{
    int n = 0;
    // The bound is tested before the name is read, so slot 15 is not touched even when the first
    // fifteen are in use.
    while (n < 15 && d->presets[n].name[0])
        n++;
    return n;
}

namespace {

// One paper size in millimetres. A null name marks an unused slot and so ends a template's paper
// list.
struct PaperDesc {
    const char *name;
    uint16_t width, height;
};
// Source row for one model template. The driver text has to match a name in prt_driver_table, and
// a model text that is not empty has to match one of that driver's models, because the link is
// made by text and the compiler does not check it.
struct TemplateDesc {
    const char *name, *driver, *model;
    uint16_t dpi;
    // Slots a row leaves out are zero-initialised, and the null name this gives them is what stops
    // the copy loop in Templates.
    PaperDesc papers[8];
};

// Rolls are entered with a height of 3500 mm.
#define ROLL36 {"Roll 36\" (900)", 900, 3500}
// The width is a little under the nominal roll: 42 inches are 1066.8 mm, entered as 1050. The
// number in the name repeats the width, so change both together.
#define ROLL42 {"Roll 42\" (1050)", 1050, 3500}
#define ROLL44 {"Roll 44\" (1110)", 1110, 3500}
#define ROLL54 {"Roll 54\" (1360)", 1360, 3500}
#define ROLL60 {"Roll 60\" (1500)", 1500, 3500}
// As wide as the 36 inch roll, but cut at 1350 mm, and larger than the 840 x 1188 A0 of the
// generic file template.
#define A0PLUS {"A0+", 900, 1350}
// Expands to three papers without outer braces, so that a row can add its own after them, as the
// Epson Stylus 3000 does with A2. The sizes are smaller than the full sheets: A4 is 200 x 275
// here, against 210 x 297.
#define EPSON_A4_A3 {"A4", 200, 275}, {"A3", 289, 394}, {"A3S", 327, 455}

// The row order is the index order of the array that prt_model_templates returns. Change
// PRT_MODEL_TEMPLATE_COUNT along with the rows: too many rows do not compile, and too few leave
// rows whose null names would go to copy_text.
const TemplateDesc template_descs[PRT_MODEL_TEMPLATE_COUNT] = {
    {"Generic File Output", "Image File", "tif", 254,
     {{"A4", 210, 297}, {"A3", 297, 420}, {"A2", 420, 594}, {"A1", 594, 840}, {"A0", 840, 1188}}},
    {"Generic PostScript", "PostScript", "", 300, {{"A4", 210, 297}}},
    {"Canon BJC-4000", "Canon BJC", "", 360, {{"A4", 203, 280}}},
    {"Canon BJC-4550", "Canon BJC", "", 360, {{"A4", 203, 280}, {"A3", 290, 382}}},
    {"Canon CLC-700", "ColorPass", "Standard", 400, {{"A3", 284, 407}, {"A4", 194, 280}}},
    {"Canon CLC-900", "ColorPass", "Standard", 400, {{"A3", 284, 407}, {"A4", 194, 280}}},
    {"Canon CLC-1130", "ColorPass", "Standard", 400, {{"A3", 284, 407}, {"A4", 194, 280}}},
    {"Encad NovaJet 850", "EN-RTL", "", 600, {A0PLUS, ROLL36, ROLL42, ROLL54, ROLL60}},
    {"Epson Stylus Pro XL", "Epson ESC/P2", "Standard", 360, {EPSON_A4_A3}},
    {"Epson Stylus 3000", "Epson ESC/P2", "Model 3000", 360, {EPSON_A4_A3, {"A2", 420, 577}}},
    {"Epson Stylus Pro 5000", "Epson ESC/P2", "Model 5000", 360, {EPSON_A4_A3}},
    {"Epson Stylus Pro 7500", "Epson ESC/P2", "Standard", 360, {ROLL36}},
    {"Epson Stylus Pro 9500", "Epson ESC/P2", "Model 9500", 360, {A0PLUS, ROLL36, ROLL44}},
    {"Epson Stylus Pro 9600", "Epson ESC/P2", "Model 9600", 360, {A0PLUS, ROLL36, ROLL44}},
    {"Epson Stylus Pro 9800", "Epson ESC/P2", "Model 9600", 360, {A0PLUS, ROLL36, ROLL44}},
    {"HP DesignJet 650C", "HP-RTL", "Standard", 300, {A0PLUS, ROLL36}},
    {"HP DesignJet 750C", "HP-RTL", "Standard", 300, {A0PLUS, ROLL36}},
    {"HP DesignJet 2000", "HP-RTL", "Standard", 600, {A0PLUS, ROLL36}},
    {"HP DesignJet 3000", "HP-RTL", "Standard", 600, {A0PLUS, ROLL36}},
    {"HP DesignJet 5000", "HP-RTL", "Model 5xxx", 600, {A0PLUS, ROLL36, ROLL42, ROLL54, ROLL60}},
    {"HP DesignJet 500", "HP-RTL", "Standard", 600, {A0PLUS, ROLL36}},
    {"HP LaserJet 5", "HP-PCL5", "", 600, {{"A4", 203, 287}}},
    {"Tektronix Phaser600", "TekPhaser", "", 300, {{"A0", 900, 1200}}},
};

// Turns the compact rows into full PrinterRecord entries inside a constructor, so that one static
// object can do the work once.
struct Templates {
    PrinterRecord list[PRT_MODEL_TEMPLATE_COUNT];
    Templates()
    {
        // Clears the whole array first, so fields and paper slots that the loop does not fill read
        // as zero.
        memset(list, 0, sizeof list);
        for (int i = 0; i < PRT_MODEL_TEMPLATE_COUNT; i++) {
            const TemplateDesc &t = template_descs[i];
            PrinterRecord &r = list[i];
            // The sizes come from the destination arrays themselves, so a changed field length
            // needs no edit here.
            copy_text(r.name, sizeof r.name, t.name);
            copy_text(r.driver, sizeof r.driver, t.driver);
            copy_text(r.model, sizeof r.model, t.model);
            r.dpi = t.dpi;
            // Stops at the first null name or after eight papers, testing the index before the
            // slot is read. The Epson Stylus Pro 7500 row copies one paper and leaves the rest
            // zeroed.
            for (int p = 0; p < 8 && t.papers[p].name; p++) {
                copy_text(r.papers[p].name, sizeof r.papers[p].name, t.papers[p].name);
                r.papers[p].width = t.papers[p].width;
                r.papers[p].height = t.papers[p].height;
            }
        }
    }
};

} // namespace

const PrinterRecord *prt_model_templates()
{
    // Built on the first call, and C++ makes that initialisation happen once even when threads
    // call together. Later calls return the same array, which callers neither change nor free.
    static const Templates templates;
    return templates.list;
}
