// Look-ups in the model and media-type tables; the tables are constant, so
// any number of printers read them at once.
#include "oakt_models.h"

#include <cstring>

namespace veldapp {

const Model &model_named(const char *driver)
{
    for (const Model &m : models)
        if (driver && strcmp(driver, m.driver) == 0)
            return m;
    return models[0];
}

int media_type_code(const char *keyword)
{
    for (const MediaType &t : media_types)
        if (keyword && strcmp(keyword, t.keyword) == 0)
            return t.code;
    return veld::PlainPaper;
}

const char *media_type_words(uint32_t code)
{
    for (const MediaType &t : media_types)
        if (static_cast<uint32_t>(t.code) == code)
            return t.words;
    return "not a type the printer knows";
}

bool saved_mirror_default(pappl_printer_t *printer)
{
    bool mirror = new_printer_mirror;
    if (ipp_t *attrs = papplPrinterGetDriverAttributes(printer)) {
        if (ipp_attribute_t *attr = ippFindAttribute(attrs, "mirror-image-default", IPP_TAG_BOOLEAN))
            mirror = ippGetBoolean(attr, 0);
        ippDelete(attrs);
    }
    return mirror;
}

}  // namespace veldapp
