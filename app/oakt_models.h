// The OAKT printer models and the names of what they take: the model rows,
// the media types with their keywords and the words the history page shows,
// and the mirror attribute with its saved default.  The driver and the job
// callbacks both read them; this file reads neither.
#ifndef VELDPRINT_APP_OAKT_MODELS_H
#define VELDPRINT_APP_OAKT_MODELS_H

#include <cstddef>
#include <cstdint>

#include <pappl/pappl.h>

#include "job_encoder.h"
#include "page_settings.h"

namespace veldapp {

// A printer model.
struct Model {
    const char *driver;          // PAPPL driver name (-m)
    const char *make_and_model;  // also the driver's description
    const char *device_id;       // IEEE-1284 device ID the printer reports
    veld::JobRule rule;          // how pages go out
    bool two_sided;              // has a duplex unit
};

// The printer models, one row each; the first is the one an unknown name
// or another printer that speaks the stream gets.
inline constexpr Model models[] = {
    {"oakt", "Veldran OAKT Printer", "MFG:Veldran;MDL:OAKT Printer;CMD:OAKT;", veld::JobRule::Streaming, false},
    {"oakt_duplex", "Veldran OAKT Duplex Printer", "MFG:Veldran;MDL:OAKT Duplex Printer;CMD:OAKT;",
     veld::JobRule::DuplexPairs, true},
};
inline constexpr size_t model_count = sizeof models / sizeof models[0];

// A media type: the media record's byte, its IPP keyword (a registered one
// where IPP has it) and the words the history page shows.
struct MediaType {
    int code;
    const char *keyword;
    const char *words;
};

// The media types the printer knows, in media-byte order; the first is a
// new printer's.
inline constexpr MediaType media_types[] = {
    {veld::PlainPaper, "stationery", "plain paper"},
    {veld::ThickPaper, "stationery-heavyweight", "thick paper"},
    {veld::EnvelopePaper, "envelope", "envelope"},
    {veld::LabelPaper, "labels", "labels"},
    {veld::TransparencyPaper, "transparency", "transparency"},
    {veld::RecycledPaper, "com.veldran.recycled", "recycled paper"},
    {veld::TracingPaper, "com.veldran.tracing", "tracing paper"},
    {veld::ThinPaper, "stationery-lightweight", "thin paper"},
};
inline constexpr int media_type_count = static_cast<int>(sizeof media_types / sizeof media_types[0]);

// What the printer takes, as a MIME type.
inline constexpr char printer_format[] = "application/vnd.veldprint-oakt";

// Mirror printing, a vendor attribute: mirror-image-supported and -default.
inline constexpr char mirror_attribute[] = "mirror-image";

// Mirror printing is off on a new printer.
inline constexpr bool new_printer_mirror = false;

// The model a printer was created with (the first one for an unknown name).
const Model &model_named(const char *driver);

// The media-type byte of a media-type keyword; plain paper when unknown.
int media_type_code(const char *keyword);

// The words for a media-type byte, for people to read.
const char *media_type_words(uint32_t code);

// The printer's saved mirror-image-default: PAPPL 1.3.1 passes vendor
// defaults to no job (num_vendor is 0).
bool saved_mirror_default(pappl_printer_t *printer);

}  // namespace veldapp

#endif
